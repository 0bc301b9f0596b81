// Readers of what the gallery writes, strict enough to catch a fault: an HTML tokenizer that
// turns a page into its elements (tag names, attributes with their character references
// decoded) and text, and a JSON reader for one line of a manifest (and for all of them). Both
// refuse what a careless writer would produce (an unknown or unterminated character reference, a
// raw control character in a JSON string, ill-formed UTF-8, a lone surrogate) with a message;
// nothing is thrown but std::bad_alloc.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brimlet::test {

// One piece of a page: a start tag (with its attributes), an end tag, or text between tags.
struct HtmlToken {
  enum class Kind { StartTag, EndTag, Text, Doctype };
  Kind kind = Kind::Text;
  std::string name;                               // lower case, for tags
  std::map<std::string, std::string> attributes;  // names lower case, values decoded
  std::string text;                               // decoded, for text
};

struct HtmlTokens {
  bool ok = false;
  std::string error;  // why not, when not ok
  std::vector<HtmlToken> tokens;
};

// Tokenizes a page: tags, attributes (quoted with " or ', or unquoted), comments (dropped),
// the raw text of style and script elements, and text; the references &amp; &lt; &gt; &quot;
// &nbsp; and any numeric one are decoded, every other "&" followed by a letter or "#" is an
// error.
HtmlTokens tokenizeHtml(std::string_view page);

// The text of every token between the start tag at `start` and its end tag, joined.
std::string textInside(const std::vector<HtmlToken>& tokens, std::size_t start);

// A JSON value.
struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;  // UTF-8
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in order

  // The member of that name, or null when there is none.
  const JsonValue* member(std::string_view name) const;
};

struct JsonParse {
  bool ok = false;
  std::string error;
  JsonValue value;
};

// Parses exactly one JSON value that fills the whole text (white space around it allowed).
JsonParse parseJson(std::string_view text);

// The lines of a manifest, each parsed as JSON; fails the test for a line that is no JSON value
// and for a last line without its line feed.
std::vector<JsonValue> jsonLines(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong form, surrogate or value past U+10FFFF).
bool isWellFormedUtf8(std::string_view bytes);

}  // namespace brimlet::test
