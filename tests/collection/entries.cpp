#include "collection/entries.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/notation.h"

namespace brimlet::collection {

namespace {

// True when [view, view + length) lies inside [text, text + count); compared as addresses so
// that no pointer outside the text is ever formed by arithmetic.
bool insideText(const char16_t* view, std::uint64_t length, const char16_t* text,
                std::uint64_t count) {
  auto address = reinterpret_cast<std::uintptr_t>(view);
  auto start = reinterpret_cast<std::uintptr_t>(text);
  if (address < start || (address - start) % sizeof(char16_t) != 0) return false;
  std::uint64_t offset = (address - start) / sizeof(char16_t);
  return offset <= count && length <= count - offset;
}

}  // namespace

std::string describeEntries(const ArtEntry* entries, std::uint64_t entryCount, const char16_t* text,
                            std::uint64_t count) {
  std::string out;
  for (std::uint64_t k = 0; k < entryCount; ++k) {
    const ArtEntry& entry = entries[k];
    // A view outside the text is reported, never read.
    auto show = [&](const char16_t* view, std::uint64_t length, const char* what) -> std::string {
      bool inside = insideText(view, length, text, count);
      EXPECT_TRUE(inside) << what << " of entry " << k << " lies outside the text";
      return inside ? test::notation(std::u16string_view(view, length)) : "<outside>";
    };
    std::string name = "–";
    if (entry.name != nullptr) {
      name = show(entry.name, entry.nameLength, "name");
    } else {
      EXPECT_EQ(entry.nameLength, 0u) << "entry " << k << " has a name length but no name";
    }
    if (!out.empty()) out += ' ';
    out += "(" + name + ", " + show(entry.text, entry.textLength, "text") + ")";
  }
  return out;
}

}  // namespace brimlet::collection
