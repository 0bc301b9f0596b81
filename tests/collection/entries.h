// Helpers for the collection tests: texts in blocks of exactly their size, and entries written
// as the readable notation "(name, text) (name, text)", with "–" for an entry without a name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "collection/collection.h"

namespace brimlet::collection {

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

// The entries in the notation, separated by single spaces; "" for no entries. Also fails the
// current test when a name or text view does not lie inside [text, text + count).
std::string describeEntries(const ArtEntry* entries, std::uint64_t entryCount, const char16_t* text,
                            std::uint64_t count);

}  // namespace brimlet::collection
