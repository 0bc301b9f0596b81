/*
 * Turns raw names, error numbers and message patterns into text for output. controlLength serves
 * quotedName twice: it decides whether a name is quoted at all, then how many bytes become octal
 * escapes. fillIn copies its pattern in a single pass.
 */
#include "platform/message_text.h"

#include <cstdio>
#include <cstring>

#include <locale.h>

namespace brimlet::platform {
namespace {

// How many bytes at `at` form a control character: 1 for C0 and DEL, 2 for a C1 character in
// UTF-8 (C2 80 to C2 9F), 0 for anything else.
std::size_t controlLength(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

std::string quotedName(std::string_view name) {
  bool plain = true;
  for (std::size_t at = 0; at < name.size() && plain; ++at)
    plain = controlLength(name, at) == 0;
  if (plain) return std::string(name);
  std::string quoted = "$'";
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char c = name[at];
    const std::size_t control = controlLength(name, at);
    if (c == '\t') {
      quoted += "\\t";
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\\' || c == '\'') {
      // Escaped only within quotes: a name with an apostrophe but no control character has already
      // returned unchanged.
      quoted += '\\';
      quoted += c;
    } else if (control == 0) {
      quoted += c;
    } else {
      for (std::size_t k = 0; k < control; ++k) {
        char octal[8];
        // Three digits each time, so a digit that follows in the name cannot join the escape.
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(name[at + k]));
        quoted += octal;
      }
      // For C2 9B, written as \302\233, this skips one byte and the loop's ++at the other.
      at += control - 1;
    }
  }
  return quoted + "'";
}

const char* errorText(int error) {
  static const locale_t english = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  if (english == locale_t{}) return std::strerror(error);
  return ::strerror_l(error, english);
}

std::string fillIn(std::string_view pattern, std::initializer_list<MessageField> fields) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t at = 0; at < pattern.size();) {
    const MessageField* named = nullptr;
    if (pattern[at] == '{') {
      for (const MessageField& field : fields) {
        const std::string_view rest = pattern.substr(at + 1);
        // Strictly longer, so the closing brace's index exists: "{file" at the pattern's end stays
        // as text.
        if (rest.size() > field.name.size() && rest.starts_with(field.name) &&
            rest[field.name.size()] == '}')
          named = &field;
      }
    }
    if (named == nullptr) {
      out += pattern[at++];
      continue;
    }
    out += named->value;
    // Past both braces too: "{file}" advances by 4 + 2. The value is not scanned again, so braces
    // in it stay.
    at += named->name.size() + 2;
  }
  return out;
}

}  // namespace brimlet::platform
