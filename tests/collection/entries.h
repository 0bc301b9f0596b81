// Helpers for the collection tests: entries written as the readable notation "(name, text) (name,
// text)", with "–" for an entry without a name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "collection/collection.h"
#include "support/notation.h"

namespace brimlet::collection {

using test::ExactText;

// The entries in the notation, separated by single spaces; "" for no entries. Also fails the
// current test when a name or text view does not lie inside [text, text + count).
std::string describeEntries(const ArtEntry* entries, std::uint64_t entryCount, const char16_t* text,
                            std::uint64_t count);

}  // namespace brimlet::collection
