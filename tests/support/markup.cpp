/*
 * Reads HTML pages and JSON texts into plain values and stops at the first thing it refuses.
 * tokenizeHtml walks the page with one index, passes text and attribute values through
 * decodeReferences, and collects tokens that textInside can then join. parseJson runs a
 * JsonReader, whose methods share a cursor and call each other for nested values; jsonLines does
 * so line by line. Both readers write decoded characters with appendUtf8, which relies on them to
 * have ruled out surrogates and values past U+10FFFF. A failure leaves ok false, with a message
 * and whatever was read before it.
 */
#include "support/markup.h"

#include <cctype>
#include <cstdlib>
#include <utility>

#include <gtest/gtest.h>

namespace brimlet::test {

namespace {

// The first byte carries the length of the sequence and the top bits, each later byte six more.
// U+263A takes the three-byte branch: 0x263A >> 12 is 2, giving E2, then 0x18 gives 98 and 0x3A
// gives BA.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lower(std::string_view word) {
  std::string out(word);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Decodes the character references of raw text; false with the error for one it does not know.
bool decodeReferences(std::string_view raw, std::string& out, std::string& error) {
  for (std::size_t i = 0; i < raw.size();) {
    // An ampersand that ends the text, or that neither a letter nor # follows, is ordinary text:
    // "a & b" comes out unchanged.
    if (raw[i] != '&' || i + 1 >= raw.size() ||
        !(std::isalpha(static_cast<unsigned char>(raw[i + 1])) || raw[i + 1] == '#')) {
      out += raw[i++];
      continue;
    }
    const std::size_t semicolon = raw.find(';', i);
    // Counted from the ampersand, so a name has at most 11 characters. Without the bound, a stray
    // ampersand would pair with a semicolon far down the text.
    if (semicolon == std::string_view::npos || semicolon - i > 12) {
      error = "an unterminated character reference at " + std::string(raw.substr(i, 12));
      return false;
    }
    const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "nbsp") {
      out += "\xC2\xA0";  // as a browser writes U+00A0 back
    } else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // strtoul stops at the first character that is no digit of the base, so end must have
      // reached the terminator; otherwise 12z would pass as 12. Empty digits, as in &#x;, need
      // their own test because there end is at the terminator too.
      if (digits.empty() || *end != '\0' || value > 0x10FFFF ||
          (value >= 0xD800 && value <= 0xDFFF)) {
        error = "a bad numeric reference &" + std::string(name) + ";";
        return false;
      }
      appendUtf8(out, static_cast<char32_t>(value));
    } else {
      error = "an unknown character reference &" + std::string(name) + ";";
      return false;
    }
    i = semicolon + 1;
  }
  return true;
}

bool isNameChar(char c) {
  return !(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>' ||
           c == '=');
}

}  // namespace

// Each pass of the loop reads one construct that starts at i. The order of the tests matters: a
// comment also begins like a doctype, and both begin like a tag.
HtmlTokens tokenizeHtml(std::string_view page) {
  HtmlTokens result;
  std::size_t i = 0;
  const auto fail = [&](std::string why) {
    result.error = why + " at byte " + std::to_string(i);
    return result;
  };
  while (i < page.size()) {
    if (page[i] != '<') {
      const std::size_t end = std::min(page.find('<', i), page.size());
      HtmlToken text;
      if (!decodeReferences(page.substr(i, end - i), text.text, result.error)) return result;
      result.tokens.push_back(std::move(text));
      i = end;
      continue;
    }
    if (page.substr(i, 4) == "<!--") {
      const std::size_t end = page.find("-->", i + 4);
      if (end == std::string_view::npos) return fail("an unterminated comment");
      i = end + 3;
      continue;
    }
    if (page.substr(i, 2) == "<!") {
      const std::size_t end = page.find('>', i);
      if (end == std::string_view::npos) return fail("an unterminated doctype");
      HtmlToken doctype;
      doctype.kind = HtmlToken::Kind::Doctype;
      doctype.text = std::string(page.substr(i + 2, end - i - 2));
      result.tokens.push_back(std::move(doctype));
      i = end + 1;
      continue;
    }
    HtmlToken tag;
    std::size_t k = i + 1;
    if (k < page.size() && page[k] == '/') {
      tag.kind = HtmlToken::Kind::EndTag;
      ++k;
    } else {
      tag.kind = HtmlToken::Kind::StartTag;
    }
    if (k >= page.size() || !std::isalpha(static_cast<unsigned char>(page[k])))
      return fail("a '<' that opens no tag");
    std::size_t nameEnd = k;
    while (nameEnd < page.size() && isNameChar(page[nameEnd]))
      ++nameEnd;
    tag.name = lower(page.substr(k, nameEnd - k));
    k = nameEnd;
    while (true) {
      while (k < page.size() && std::isspace(static_cast<unsigned char>(page[k])))
        ++k;
      if (k >= page.size()) return fail("an unterminated tag");
      if (page[k] == '>') {
        ++k;
        break;
      }
      // A slash is skipped wherever an attribute could start, so br/ gives the same start tag as
      // br, with no end tag added.
      if (page[k] == '/') {
        ++k;
        continue;
      }
      std::size_t attributeEnd = k;
      while (attributeEnd < page.size() && isNameChar(page[attributeEnd]))
        ++attributeEnd;
      // Reached with an empty name when k stands on =. So a = 1 is an error: a is stored with an
      // empty value, the space is skipped, and the next pass finds = where a name should begin.
      if (attributeEnd == k) return fail("a bad attribute");
      const std::string attribute = lower(page.substr(k, attributeEnd - k));
      k = attributeEnd;
      std::string value;
      if (k < page.size() && page[k] == '=') {
        ++k;
        std::size_t valueEnd;
        if (k < page.size() && (page[k] == '"' || page[k] == '\'')) {
          const char quote = page[k++];
          valueEnd = page.find(quote, k);
          if (valueEnd == std::string_view::npos) return fail("an unterminated attribute value");
          if (!decodeReferences(page.substr(k, valueEnd - k), value, result.error)) return result;
          k = valueEnd + 1;
        } else {
          valueEnd = k;
          while (valueEnd < page.size() &&
                 !std::isspace(static_cast<unsigned char>(page[valueEnd])) && page[valueEnd] != '>')
            ++valueEnd;
          if (!decodeReferences(page.substr(k, valueEnd - k), value, result.error)) return result;
          k = valueEnd;
        }
      }
      // Names are already in lower case, so A=1 a=2 is a repetition too. Plain assignment would
      // let the later value replace the earlier one unnoticed.
      if (tag.attributes.count(attribute)) return fail("a repeated attribute " + attribute);
      tag.attributes[attribute] = std::move(value);
    }
    i = k;
    const bool rawText =
        tag.kind == HtmlToken::Kind::StartTag && (tag.name == "style" || tag.name == "script");
    const std::string name = tag.name;
    result.tokens.push_back(std::move(tag));
    if (rawText) {
      const std::size_t end = page.find("</" + name, i);
      if (end == std::string_view::npos) return fail("an unterminated " + name);
      HtmlToken text;
      text.text = std::string(page.substr(i, end - i));
      result.tokens.push_back(std::move(text));
      // Stops in front of the end tag, which the next pass reads as an ordinary one. The raw text
      // becomes a token even when empty, and its character references stay as written.
      i = end;
    }
  }
  result.ok = true;
  return result;
}

// start must be the index of a start tag. Tags of the same name are counted so that an inner pair
// does not end the text early: in b, x, b, y, /b, z, /b the first end tag takes depth from 1 to 0
// and the second ends the loop, giving xyz. Without a matching end tag the text runs to the last
// token.
std::string textInside(const std::vector<HtmlToken>& tokens, std::size_t start) {
  std::string text;
  int depth = 0;
  const std::string& name = tokens[start].name;
  for (std::size_t k = start + 1; k < tokens.size(); ++k) {
    const HtmlToken& token = tokens[k];
    if (token.kind == HtmlToken::Kind::Text) text += token.text;
    if (token.name != name) continue;
    if (token.kind == HtmlToken::Kind::StartTag) ++depth;
    if (token.kind == HtmlToken::Kind::EndTag && depth-- == 0) break;
  }
  return text;
}

// The pointer leads into members and holds as long as that vector is not changed.
const JsonValue* JsonValue::member(std::string_view name) const {
  for (const auto& [key, value] : members)
    if (key == name) return &value;
  return nullptr;
}

bool isWellFormedUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    const unsigned char lead = b(0);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07;
    } else {
      // C0 and C1 could begin nothing but overlong forms, F5 and up would pass U+10FFFF, and 80 to
      // BF are continuation bytes without a lead.
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((b(k) & 0xC0) != 0x80) return false;
      value = (value << 6) | (b(k) & 0x3F);
    }
    // Indexed by length: the smallest value that needs that many bytes. E0 80 AF has the right bit
    // patterns but gives 0x2F, below 0x800, and is refused as overlong.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

namespace {

// A recursive-descent reader. at_ is the shared cursor; a method that succeeds leaves it just past
// what it read, and a false result ends the whole parse, except from literal(), which then has not
// moved. Call value() first, then end(). The text is held as a view and has to outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool value(JsonValue& out) {
    space();
    if (at_ >= text_.size()) return fail("a value missing");
    const char c = text_[at_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      out.kind = JsonValue::Kind::String;
      return string(out.string);
    }
    if (literal("null")) return out.kind = JsonValue::Kind::Null, true;
    if (literal("true")) return out.kind = JsonValue::Kind::Boolean, out.boolean = true, true;
    if (literal("false")) return out.kind = JsonValue::Kind::Boolean, out.boolean = false, true;
    return number(out);
  }

  bool end() {
    space();
    return at_ == text_.size() || fail("text after the value");
  }

  std::string error;

 private:
  bool fail(const std::string& why) {
    error = why + " at byte " + std::to_string(at_);
    return false;
  }
  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool number(JsonValue& out) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
      ++at_;
    if (at_ == digits) return fail("a bad value");
    // digits lies after the sign, so -01 is refused like 01, while 0 and -0 pass.
    if (text_[digits] == '0' && at_ - digits > 1) return fail("a number with a leading zero");
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
      return fail("a number that is not a whole number");
    out.kind = JsonValue::Kind::Number;
    out.number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    return true;
  }
  bool hex4(char32_t& unit) {
    if (text_.size() - at_ < 4) return fail("a cut \\u escape");
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[at_++];
      unit <<= 4;
      if (c >= '0' && c <= '9')
        unit |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        unit |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        unit |= static_cast<char32_t>(c - 'A' + 10);
      else
        return fail("a bad \\u escape");
    }
    return true;
  }
  bool string(std::string& out) {
    ++at_;  // the opening quote
    const std::size_t start = at_;
    while (true) {
      if (at_ >= text_.size()) return fail("an unterminated string");
      // Unsigned, because a UTF-8 byte from 0x80 up may be negative as char and would then be
      // taken for a control character below.
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c < 0x20) return fail("a raw control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++at_;
        continue;
      }
      ++at_;
      if (at_ >= text_.size()) return fail("a cut escape");
      const char e = text_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("a lone low surrogate");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (text_.substr(at_, 2) != "\\u" || (at_ += 2, !hex4(low)) || low < 0xDC00 ||
                low > 0xDFFF)
              return fail("a lone high surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, unit);
          break;
        }
        default:
          return fail("an unknown escape");
      }
    }
    // Checks the source bytes between the quotes. Escapes are plain ASCII there and decode to
    // valid characters, so this covers the decoded string as well.
    if (!isWellFormedUtf8(text_.substr(start, at_ - start))) return fail("ill-formed UTF-8");
    ++at_;  // the closing quote
    return true;
  }
  bool array(JsonValue& out) {
    out.kind = JsonValue::Kind::Array;
    ++at_;
    space();
    // The empty array is settled before the loop, so a closing bracket after a comma reaches
    // value() and is refused: [1,] is an error.
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    while (true) {
      out.items.emplace_back();
      if (!value(out.items.back())) return false;
      space();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
      return fail("an unterminated array");
    }
  }
  bool object(JsonValue& out) {
    out.kind = JsonValue::Kind::Object;
    ++at_;
    space();
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    while (true) {
      space();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("a member without a name");
      std::string key;
      if (!string(key)) return false;
      if (out.member(key)) return fail("a repeated member " + key);
      space();
      if (at_ >= text_.size() || text_[at_] != ':') return fail("a member without ':'");
      ++at_;
      JsonValue item;
      if (!value(item)) return false;
      out.members.emplace_back(std::move(key), std::move(item));
      space();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
      return fail("an unterminated object");
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

JsonParse parseJson(std::string_view text) {
  JsonParse result;
  JsonReader reader(text);
  // end() runs after a successful value() alone, so its message cannot replace the one that
  // explains the failure.
  result.ok = reader.value(result.value) && reader.end();
  result.error = reader.error;
  return result;
}

std::vector<JsonValue> jsonLines(std::string_view bytes) {
  std::vector<JsonValue> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\n', at);
    // EXPECT and not ASSERT, which would need a function returning void. The unterminated line is
    // still parsed, since substr cuts the oversized length to what is left.
    EXPECT_NE(end, std::string_view::npos) << "the last line has no line feed";
    JsonParse parsed = parseJson(bytes.substr(at, end - at));
    EXPECT_TRUE(parsed.ok) << "line " << lines.size() << ": " << parsed.error;
    // Added even when the parse failed, so that an index in the result stays the line's number,
    // counted from 0.
    lines.push_back(std::move(parsed.value));
    // npos + 1 wraps to 0, so going on would start again at the first line, without end.
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return lines;
}

}  // namespace brimlet::test
