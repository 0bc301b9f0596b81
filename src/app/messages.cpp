#include "app/messages.h"

#include <cerrno>
#include <cstring>

#include "image/png_encoder.h"
#include "platform/diagnostics.h"
#include "platform/font.h"

namespace brimlet::app {
namespace {

constexpr const char* kHelpBody =
    "Converts collections of Japanese text art into PNG pictures, one directory per FILE.\n"
    "\n"
    "  -o DIR     the output root: an existing directory (default: the current directory)\n"
    "  -f FACE    the font family to draw with (default: MS PGothic, or Mona in its place)\n"
    "  -fs SIZE   the font height in pixels: negative for the character height, positive\n"
    "             for the height of the character cell (default: -16)\n"
    "  -j N       compress and write on N threads (default: as many as may run at once)\n"
    "  -q         quiet: nothing on standard error\n"
    "  --help     this summary\n"
    "  --version  the version of brimlet and of the libraries it uses\n"
    "\n"
    "An option word counts only when another argument follows it. Only -o takes its value\n"
    "away; the values of -f, -fs and -j are examined as input files too.\n"
    "\n"
    "The pictures of FILE go to DIR/NAME/00000.png, 00001.png and so on, NAME being FILE's\n"
    "name with every \".\" replaced by \"_\" (a.txt: DIR/a_txt/).\n"
    "\n"
    "More in the manual: man brimlet\n";

constexpr const char* kOptionList = "-o DIR, -f FACE, -fs SIZE, -j N, -q, --help, --version";

const char* outputRoot(const ConvertOptions& options) {
  return options.outputDirGiven ? options.outputDir.c_str() : "./";
}

void reportNote(const ConvertOptions& options, const ArgumentNote& note) {
  const char* arg = note.argument.empty() ? "''" : note.argument.c_str();
  switch (note.problem) {
    case ArgumentProblem::NotFound:
      platform::report("%s: %s; skipped", arg, std::strerror(note.errorNumber));
      break;
    case ArgumentProblem::Directory:
      platform::report("%s: %s; skipped", arg, std::strerror(EISDIR));
      break;
    case ArgumentProblem::UnknownOption:
      platform::report("%s: unknown option (options: %s); skipped", arg, kOptionList);
      break;
    case ArgumentProblem::MissingValue:
      platform::report("%s: an option counts only when another argument follows it; skipped", arg);
      break;
    case ArgumentProblem::FileAsRoot:
      platform::report("-o %s: not a directory, so not the output root; pictures go under %s", arg,
                       outputRoot(options));
      break;
    case ArgumentProblem::StandardInputAgain:
      platform::report("-: standard input is read only once; skipped");
      break;
    case ArgumentProblem::StandardInputClosed:
      platform::report("-: standard input is closed; skipped");
      break;
    case ArgumentProblem::EmptyRoot:
      platform::report("-o '': an empty path is not the output root; pictures go under %s",
                       outputRoot(options));
      break;
  }
}

}  // namespace

void printHelp(std::FILE* stream) {
  std::fprintf(stream, "%s\n%s", kSynopsis, kHelpBody);
}

void printVersion(std::FILE* stream) {
  std::fprintf(stream, "brimlet %s\nlibpng %s\nFreeType %s\nfontconfig %s\n", BRIMLET_VERSION,
               image::libpngVersion().c_str(), platform::freetypeVersion().c_str(),
               platform::fontconfigVersion().c_str());
}

void printSynopsis(std::FILE* stream) {
  std::fprintf(stream, "%s\nTry 'brimlet --help'.\n", kSynopsis);
}

void reportArgumentNotes(const ConvertOptions& options) {
  for (const ArgumentNote& note : options.notes)
    reportNote(options, note);
}

}  // namespace brimlet::app
