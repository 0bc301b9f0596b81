// The four splitters that cut a collection text into entries, and the markers they share (the
// line-break rule is collection/line_breaks.h). Each makes one forward pass and appends views into
// the text to the given list; nothing is copied, and no unit at or beyond count is read. Only
// splitByControlPairs writes into the text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "collection/collection.h"
#include "collection/line_breaks.h"

namespace brimlet::collection {

inline constexpr std::u16string_view kSplitMarker = u"[SPLIT]";
inline constexpr std::u16string_view kAaMarker = u"[AA]";
inline constexpr std::u16string_view kMojieNamePrefix = u"[MojieName=";
inline constexpr std::u16string_view kListNamePrefix = u"[ListName=";
inline constexpr std::u16string_view kEndMarker = u"[END]";

// True when the marker lies wholly inside the text from position on, its ASCII letters in any
// case (the markers are ASCII; no other unit folds to them).
bool markerAt(const char16_t* text, std::uint64_t count, std::uint64_t position,
              std::u16string_view marker);

// SplitLines: a "[SPLIT]" line after a line break ends the entry before it (the rest of that line
// is ignored); entries without a unit are dropped, and the last one leaves out one trailing line
// break. Names are null.
void splitBySeparatorLines(std::vector<ArtEntry>& list, const char16_t* text, std::uint64_t count);

// AaHeaders: a line "[AA]...[name]..." after a line break (or at the start) opens an entry whose
// text begins on the next line. Text before the first header becomes an unnamed entry when it has
// at least one unit. The last entry leaves out one trailing line break.
void splitByAaHeaders(std::vector<ArtEntry>& list, const char16_t* text, std::uint64_t count);

// ControlPairs: rewrites each U+0001 U+0001 (left to right) to CR LF; U+0002 U+0002 ends an entry,
// and the rest of that line is its name. Text after the last name line belongs to no entry.
void splitByControlPairs(std::vector<ArtEntry>& list, char16_t* text, std::uint64_t count);

// MojieNameBlocks and ListNameBlocks: a line "<prefix>name]" opens a block, and every "[END]" line
// after it closes an entry of that block (so a second "[END]" gives a longer entry of the same
// name). A block without "[END]" gives nothing; an "[END]" line while no block is open is ignored.
void splitByNamedBlocks(std::vector<ArtEntry>& list, const char16_t* text, std::uint64_t count,
                        std::u16string_view prefix);

}  // namespace brimlet::collection
