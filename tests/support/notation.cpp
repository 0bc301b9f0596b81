/*
 * Converts between UTF-8 test literals and UTF-16 units, and lays units out as the bytes of a
 * UTF-16 file. The public converters are thin wrappers over decode and encode, whose withSymbols
 * flag alone decides whether the control symbols are translated. Decoding goes by code point and
 * splits large ones into surrogate pairs; encoding goes by unit and joins the pairs again.
 */
#include "support/notation.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace brimlet::test {

namespace {

// Decodes one UTF-8 sequence at pos; the source texts of the tests are valid UTF-8.
char32_t nextCodePoint(std::string_view s, std::size_t& pos) {
  // The checked at() turns a sequence cut off by the end of the text into std::out_of_range
  // instead of a read past the view.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s.at(i)); };
  unsigned char lead = byte(pos);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  // The shifted mask keeps the lead byte's payload bits. For ⏎ (E2 8F 8E) extra is 2 and the mask
  // 0x0F, so the lead gives 2 and the two continuation bytes complete 0x23CE.
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k)
    cp = (cp << 6) | (byte(pos + k) & 0x3F);
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D and its low ten bits 0x200 give
// DE00.
void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string decode(std::string_view utf8Text, bool withSymbols) {
  std::u16string out;
  for (std::size_t pos = 0; pos < utf8Text.size();) {
    char32_t cp = nextCodePoint(utf8Text, pos);
    if (withSymbols) {
      // Each continue below belongs to the for loop, so a translated symbol skips the plain append
      // after the switch.
      switch (cp) {
        case U'⏎':
          out += u"\r\n";
          continue;
        case U'␊':
          out += u'\n';
          continue;
        case U'␍':
          out += u'\r';
          continue;
        case U'①':
          out += u'\x01';
          continue;
        case U'②':
          out += u'\x02';
          continue;
        default:
          break;
      }
    }
    appendUtf16(out, cp);
  }
  return out;
}

std::string encode(std::u16string_view text, bool withSymbols) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (withSymbols) {
      // The pair has to be tried before the single units, or CR LF would come out as ␍␊ instead of
      // ⏎.
      if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
        out += "⏎";
        ++i;
        continue;
      }
      const char* symbol = u == u'\n'   ? "␊"
                           : u == u'\r' ? "␍"
                           : u == 1     ? "①"
                           : u == 2     ? "②"
                                        : nullptr;
      if (symbol) {
        out += symbol;
        continue;
      }
    }
    // Only a high surrogate directly followed by a low one is joined; a surrogate without its
    // partner falls through to the escape, in both modes, since UTF-8 has no form for it.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      appendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if ((withSymbols && u < 0x20) || (u >= 0xD800 && u < 0xE000)) {
      // Backslash, u, four digits and the terminator need seven bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(u));
      out += escape;
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::u16string units(std::string_view notationText) {
  return decode(notationText, true);
}
std::string notation(std::u16string_view text) {
  return encode(text, true);
}
std::u16string utf16(std::string_view utf8Text) {
  return decode(utf8Text, false);
}
std::string utf8(std::u16string_view text) {
  return encode(text, false);
}

namespace {

// The mark U+FEFF and then every unit, each as two bytes in the given order.
std::string utf16File(std::u16string_view text, bool lowByteFirst) {
  std::string bytes;
  for (char16_t unit : std::u16string(1, u'\uFEFF') + std::u16string(text)) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += lowByteFirst ? low : high;
    bytes += lowByteFirst ? high : low;
  }
  return bytes;
}

}  // namespace

std::string utf16LeFile(std::u16string_view text) {
  return utf16File(text, true);
}
std::string utf16BeFile(std::u16string_view text) {
  return utf16File(text, false);
}

// No terminator is added, so code that looks for one reads past the block.
ExactText::ExactText(std::u16string_view units)
    : block_(new char16_t[units.size()]), count_(units.size()) {
  std::copy(units.begin(), units.end(), block_.get());
}

}  // namespace brimlet::test
