// How names and causes appear in the lines a run prints: a name exactly as its bytes are, unless
// it holds characters that would act on a terminal, and the system's error texts always in
// English (the C locale), so that standard error is UTF-8 whatever the user's locale. Plain
// functions over their arguments; nothing is printed here.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace brimlet::platform {

// The name as it is when it holds no control character (C0, DEL, or a C1 character in UTF-8);
// otherwise quoted as a shell reads it back: $'...' with \t, \n, \r, \\, \' and octal \NNN
// escapes, for example $'e\033[31mvil.txt'.
std::string quotedName(std::string_view name);

// strerror's text for the error number in the C locale, for example "No such file or
// directory". The text stays valid until the next call.
const char* errorText(int error);

// One named part of a message: "{name}" in a pattern stands for value.
struct MessageField {
  std::string_view name;
  std::string_view value;
};

// The pattern with every "{name}" of the fields replaced by its value, for the tables whose rows
// hold the text of a line: "{file}: {cause}; skipped". A brace that begins no field's name stays
// as it is.
std::string fillIn(std::string_view pattern, std::initializer_list<MessageField> fields);

}  // namespace brimlet::platform
