/*
 * Finds out how a text is laid out and cuts it into entries accordingly. parseCollection asks
 * detectCollectionFormat once, lets the splitter for that format fill a list, then moves the
 * result into an ArtCollection. Detection stops at the first line that decides.
 */
#include "collection/collection.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "collection/splitters.h"
#include "collection/thread_log.h"

namespace brimlet::collection {

namespace {

// The markers that decide a layout at a line start, in the order they are tested.
struct LineMarker {
  std::u16string_view marker;
  CollectionFormat format;
};
constexpr LineMarker kLineMarkers[] = {
    {kSplitMarker, CollectionFormat::SplitLines},
    {kAaMarker, CollectionFormat::AaHeaders},
    {kMojieNamePrefix, CollectionFormat::MojieNameBlocks},
    {kListNamePrefix, CollectionFormat::ListNameBlocks},
};

}  // namespace

CollectionFormat detectCollectionFormat(const char16_t* text, std::uint64_t count) {
  if (text == nullptr) return CollectionFormat::Plain;
  // Tested before any line, so a thread log stays one even if it also contains a marker.
  if (isThreadLog(text, count)) return CollectionFormat::ThreadLog;
  std::uint64_t lineStart = 0;
  while (lineStart < count) {
    // The earliest deciding line wins, and on one line these markers go before control pairs. With
    // a marker of 4 units at position 0, a text of 4 units does not match and one of 5 can.
    for (const LineMarker& line : kLineMarkers) {
      // A marker counts only when at least one more unit follows it.
      if (lineStart + line.marker.size() < count && markerAt(text, count, lineStart, line.marker)) {
        return line.format;
      }
    }
    std::uint64_t k = lineStart;
    for (; k < count && text[k] != u'\n'; ++k) {
      // The two units must be equal: \x01\x02 is no pair. The test of k + 1 keeps the look ahead
      // inside the text.
      if (k + 1 < count && (text[k] == u'\x01' || text[k] == u'\x02') && text[k + 1] == text[k]) {
        return CollectionFormat::ControlPairs;
      }
    }
    lineStart = k + 1;  // past the LF, or past the end of the text
  }
  return CollectionFormat::Plain;
}

std::unique_ptr<ArtCollection> parseCollection(char16_t* text, std::uint64_t count) {
  // Null means there was nothing to parse, so callers must check the result before using it.
  if (text == nullptr || count == 0) return nullptr;

  CollectionFormat format = detectCollectionFormat(text, count);
  std::vector<ArtEntry> list;
  // Stays null for every format but ThreadLog.
  std::unique_ptr<ThreadLog> log;
  switch (format) {
    case CollectionFormat::Plain:
      list.push_back(ArtEntry{nullptr, text, 0, count});
      break;
    case CollectionFormat::SplitLines:
      splitBySeparatorLines(list, text, count);
      break;
    case CollectionFormat::AaHeaders:
      splitByAaHeaders(list, text, count);
      break;
    case CollectionFormat::ControlPairs:
      splitByControlPairs(list, text, count);
      break;
    case CollectionFormat::MojieNameBlocks:
      splitByNamedBlocks(list, text, count, kMojieNamePrefix);
      break;
    case CollectionFormat::ListNameBlocks:
      splitByNamedBlocks(list, text, count, kListNamePrefix);
      break;
    case CollectionFormat::ThreadLog:
      log = splitThreadLog(list, text, count);
      break;
  }

  auto collection = std::make_unique<ArtCollection>();
  collection->format = format;
  // The array carries no length of its own, so entryCount must always match its size.
  collection->entryCount = list.size();
  collection->entries.reset(new ArtEntry[list.size()]);  // not null, also for 0 entries
  std::copy(list.begin(), list.end(), collection->entries.get());
  collection->log = std::move(log);
  return collection;
}

}  // namespace brimlet::collection
