/*
 * Row by row checks of two helpers for message text: quotedName, which leaves a name alone unless
 * it holds a control character and then quotes the whole of it, and fillIn, which puts values in
 * place of the named fields of a pattern.
 */
#include "platform/message_text.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace brimlet::platform {
namespace {

using namespace std::string_view_literals;

TEST(QuotedName, ControlCharactersAreQuotedAsTheShellReadsThem) {
  struct Row {
    const char* what;
    std::string_view name;
    // C1 controls are U+0080 to U+009F, in UTF-8 the byte C2 and then 80 to 9F; such bytes without
    // C2 before them, as in the code page 932 row, stay as they are. Octal escapes have three
    // digits, so the 31m after \233 is still read as text.
    std::string_view shown;
  } rows[] = {
      {"plain ASCII", "out/a_txt//00003.png", "out/a_txt//00003.png"},
      {"empty", "", ""},
      {"quote and backslash alone", "it's a\\b", "it's a\\b"},
      {"UTF-8 Japanese", "猫/ねこ.txt", "猫/ねこ.txt"},
      {"code page 932 bytes", "\x8F\x9D\x82\xB1\x95\\.txt", "\x8F\x9D\x82\xB1\x95\\.txt"},
      {"invalid UTF-8", "\xFF\xFE\x80.txt", "\xFF\xFE\x80.txt"},
      {"escape", "e\x1B[31mvil.txt", "$'e\\033[31mvil.txt'"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "$'a\\tb\\nc\\rd'"},
      {"delete and bell", "\x7F\x07", "$'\\177\\007'"},
      {"NUL", "a\0b"sv, "$'a\\000b'"},
      {"C1 control in UTF-8",
       "\xC2\x9B"
       "31m",
       "$'\\302\\23331m'"},
      {"C2 before a character that is no C1 control", "\xC2\xA0x", "\xC2\xA0x"},
      {"quote and backslash beside a control", "'\\\x1B", "$'\\'\\\\\\033'"},
      {"a lone C2 at the end", "x\xC2", "x\xC2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(quotedName(row.name), row.shown);
  }
}

TEST(FillIn, EachNamedFieldTakesItsValueAndNothingElseChanges) {
  struct Row {
    const char* what;
    std::string_view pattern;
    std::string_view shown;
  } rows[] = {
      {"no field", "plain text; skipped", "plain text; skipped"},
      {"two fields", "{file}: {cause}; skipped", "a.txt: No such file; skipped"},
      {"a field twice", "{file} {file}", "a.txt a.txt"},
      {"a field at the very end", "x{cause}", "xNo such file"},
      {"a name that is no field", "{name}: {file}", "{name}: a.txt"},
      {"an unclosed brace", "{file", "{file"},
      {"a brace in a value stays a value", "{brace}{file}", "{file}a.txt"},
      {"empty braces", "{}", "{}"},
      {"a field name ending early", "{fil}", "{fil}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Values are put in as they are and not searched again: {brace} becomes the text {file}, and
    // only the pattern's own {file} turns into a.txt.
    EXPECT_EQ(
        fillIn(row.pattern, {{"file", "a.txt"}, {"cause", "No such file"}, {"brace", "{file}"}}),
        row.shown);
  }
}

}  // namespace
}  // namespace brimlet::platform
