// The readable notation for texts in tests: UTF-8 source text in which ⏎ stands for CR LF,
// ␊ for a lone LF, ␍ for a lone CR, ① for U+0001 and ② for U+0002.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brimlet::test {

// Notation (UTF-8) to UTF-16 units.
std::u16string units(std::string_view notation);

// UTF-16 units back to the notation, for failure messages; other control units and lone
// surrogates show as \uXXXX.
std::string notation(std::u16string_view units);

// Plain UTF-8 to UTF-16 and back, without the notation's symbols.
std::u16string utf16(std::string_view utf8);
std::string utf8(std::u16string_view units);

// The bytes of a UTF-16LE file holding the units: the mark FF FE, then each unit low byte first.
std::string utf16LeFile(std::u16string_view units);
// The same in UTF-16BE: the mark FE FF, then each unit high byte first.
std::string utf16BeFile(std::u16string_view units);

// A copy of a text that ends exactly where its heap block ends, so that the sanitizer build
// reports any read at or beyond the count.
class ExactText {
 public:
  explicit ExactText(std::u16string_view units);
  char16_t* data() { return block_.get(); }
  std::uint64_t count() const { return count_; }

 private:
  std::unique_ptr<char16_t[]> block_;
  std::uint64_t count_ = 0;
};

}  // namespace brimlet::test
