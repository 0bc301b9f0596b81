/*
 * Turns the option table and the notes kept by the parser into text. Help, version and synopsis go
 * straight to the stream the caller passes, while notes go one line each through platform::report.
 * Both paths read the rows of optionTable(), so a new row shows up in the help, in the option list
 * and in the value rules without a change here. A note's wording comes from the row factsOf()
 * gives for its problem, and the code here only supplies the fields. Parsing must be finished
 * first, since the lines also draw on the final options.
 */
#include "app/messages.h"

#include <algorithm>
#include <cstring>

#include "image/png_encoder.h"
#include "platform/diagnostics.h"
#include "platform/font.h"
#include "platform/message_text.h"

namespace brimlet::app {
namespace {

constexpr const char* kHelpIntroduction =
    "Converts collections of Japanese text art into PNG pictures, one directory per\n"
    "FILE.\n";

constexpr const char* kHelpRules =
    "An option word counts only when another argument follows it. Only -o takes its\n"
    "value away; the values of -f, -fs and -j are examined as input files too. The\n"
    "options that begin with -- count anywhere and take their values away (--scale 2\n"
    "or --scale=2); -- alone ends the options: every argument after it is an input.\n"
    "\n"
    "The pictures of FILE go to DIR/NAME/00000.png, 00001.png and so on, NAME being\n"
    "FILE's name with every \".\" replaced by \"_\" (a.txt: DIR/a_txt/).\n"
    "\n"
    "FILE holds its pictures in one of seven layouts, told from its text: a board's\n"
    "thread log (one post a line, NAME<>MAIL<>DATE<>BODY<>TITLE: a picture of each\n"
    "post's body, named by its number and poster), [SPLIT] lines between pictures,\n"
    "[AA][name] headers, [MojieName=name] or [ListName=name] blocks closed by [END],\n"
    "pictures ended by two U+0002 and their name, or none: one picture of the file.\n"
    "\n"
    "Exit status: 0 when every input was converted and every picture written, 1 when\n"
    "an input, a picture or the font was lost (each says why on standard error), 2\n"
    "when nothing names an input or an option's value is not one it takes.\n"
    "\n"
    "More in the manual: man brimlet\n"
    "Report problems at " BRIMLET_REPORT_ADDRESS "\n";

// How an option is named in --help and the lists: its words and its value's name.
std::string optionLabel(const OptionRow& row) {
  std::string label;
  if (row.alias != nullptr) label = std::string(row.alias) + ", ";
  label += row.word;
  if (row.valueName != nullptr) label += std::string(" ") + row.valueName;
  return label;
}

// A word of the command line as the messages show it: '' for the empty string, quoted when it
// holds control characters.
std::string shown(const std::string& value) {
  return value.empty() ? "''" : platform::quotedName(value);
}

// The rule of an option word's value, for the messages about an invalid or missing value.
const char* valueRuleOf(const std::string& word) {
  // Compares only the row's main word, which suffices because the parser notes a long option under
  // that word even when its alias was typed. Notes about files or unknown words match no row and
  // get the empty string.
  for (const OptionRow& row : optionTable())
    if (word == row.word && row.valueRule != nullptr) return row.valueRule;
  return "";
}

// Reflects the options after the whole command line was read: for a rejected "-o" followed by an
// accepted one, the note about the first names the second's directory.
std::string outputRoot(const ConvertOptions& options) {
  return options.outputDirGiven ? platform::quotedName(options.outputDir) : "./";
}

// The note's line, as its problem's row words it.
void reportNote(const ConvertOptions& options, const ArgumentNote& note) {
  const ArgumentProblemFacts& facts = factsOf(note.problem);
  // Every field is computed for every note, whether or not its message uses it, so each must cope
  // with an unrelated argument. {attached} skips shown() so that "--mono=" is echoed as typed,
  // without '' after the sign.
  const std::string line = platform::fillIn(
      facts.message, {{"arg", shown(note.argument)},
                      {"value", shown(note.value)},
                      {"attached", platform::quotedName(note.value)},
                      {"cause", note.errorNumber != 0 ? platform::errorText(note.errorNumber) : ""},
                      {"options", optionList()},
                      {"root", outputRoot(options)},
                      {"read", std::to_string(parseDecimal(note.value.c_str()))},
                      {"rule", valueRuleOf(note.argument)}});
  // The line goes through "%s" because an argument may contain a percent sign.
  platform::report("%s", line.c_str());
}

}  // namespace

void printHelp(std::FILE* stream) {
  std::fprintf(stream, "%s\n%s\n", kSynopsis, kHelpIntroduction);
  // The help texts start in one column, two spaces after the longest label.
  std::size_t column = 0;
  for (const OptionRow& row : optionTable())
    if (row.help != nullptr) column = std::max(column, optionLabel(row).size());
  // Two columns of indent plus two of gap: with "--encoding NAME", 15 characters, as the longest
  // label, help starts after 19.
  column += 4;
  for (const OptionRow& row : optionTable()) {
    if (row.help == nullptr) continue;
    std::string text = "  " + optionLabel(row);
    const std::string help =
        platform::fillIn(row.help, {{"defaultSize", std::to_string(platform::kDefaultFontHeight)}});
    for (const char* line = help.c_str(); *line != '\0';) {
      const char* end = std::strchr(line, '\n');
      if (end == nullptr) end = line + std::strlen(line);
      // Pads the label on the first line and the emptied string on later ones. It never cuts a
      // label, as column exceeds the longest.
      text.resize(column, ' ');
      text.append(line, end);
      text += '\n';
      std::fputs(text.c_str(), stream);
      text.clear();
      line = *end == '\n' ? end + 1 : end;
    }
  }
  std::fprintf(stream, "\n%s", kHelpRules);
}

std::string optionList() {
  std::string list;
  for (const OptionRow& row : optionTable()) {
    // Rows without help, such as "-w" and "-h", are still parsed but not advertised.
    if (row.help == nullptr) continue;
    if (!list.empty()) list += ", ";
    list += optionLabel(row);
  }
  return list;
}

void printVersion(std::FILE* stream) {
  std::fprintf(stream, "brimlet %s\nlibdeflate %s\nzlib %s\nFreeType %s\nfontconfig %s\n%s\n%s\n",
               BRIMLET_VERSION, image::libdeflateVersion().c_str(),
               image::zlibVersionInUse().c_str(), platform::freetypeVersion().c_str(),
               platform::fontconfigVersion().c_str(), kCopyright, kLicence);
}

void printSynopsis(std::FILE* stream) {
  std::fprintf(stream, "%s\nTry 'brimlet --help'.\n", kSynopsis);
}

void reportArgumentNotes(const ConvertOptions& options) {
  for (const ArgumentNote& note : options.notes)
    reportNote(options, note);
}

void reportUnusableValues(const ConvertOptions& options) {
  // Uses the same flag as isUsable(), so a command line refused there gets at least one line here.
  for (const ArgumentNote& note : options.notes)
    if (factsOf(note.problem).unusable) reportNote(options, note);
}

}  // namespace brimlet::app
