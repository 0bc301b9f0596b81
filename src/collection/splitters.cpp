#include "collection/splitters.h"

#include <algorithm>
#include <initializer_list>

namespace brimlet::collection {

namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

bool isLineBreakUnit(char16_t unit) {
  return unit == kCr || unit == kLf;
}

constexpr char16_t foldAscii(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// The first position at or after `from` that holds `unit`, or count.
std::uint64_t findUnit(const char16_t* text, std::uint64_t count, std::uint64_t from,
                       char16_t unit) {
  while (from < count && text[from] != unit)
    ++from;
  return from;
}

// The first position at or after `from` that holds a CR or LF, or count.
std::uint64_t findLineBreak(const char16_t* text, std::uint64_t count, std::uint64_t from) {
  while (from < count && !isLineBreakUnit(text[from]))
    ++from;
  return from;
}

// The position right after the line break at `position`; count when position is count.
std::uint64_t afterLineBreak(const char16_t* text, std::uint64_t count, std::uint64_t position) {
  return position < count ? position + lineBreakLength(text, count, position) : count;
}

// The length of the one line break that ends the text, or 0.
std::uint64_t trailingLineBreakLength(const char16_t* text, std::uint64_t count) {
  if (count >= 2 && text[count - 2] == kCr && text[count - 1] == kLf) return 2;
  return count >= 1 && isLineBreakUnit(text[count - 1]) ? 1 : 0;
}

// Where a header puts its entry: the name's view and the start of the entry's text.
struct Header {
  std::uint64_t nameStart = 0;
  std::uint64_t nameLength = 0;
  std::uint64_t textStart = 0;
};

// The name runs from nameStart to the first "]" (or the end of the text); the text begins after
// the first line break at or after that "]" (or at the end of the text).
Header parseNameToBracket(const char16_t* text, std::uint64_t count, std::uint64_t nameStart) {
  std::uint64_t close = findUnit(text, count, nameStart, u']');
  if (close == count) return {nameStart, count - nameStart, count};
  return {nameStart, close - nameStart,
          afterLineBreak(text, count, findLineBreak(text, count, close))};
}

// An "[AA]" header from the position after the marker: the name opens after the first "[",
// searched across lines; units before it are ignored.
Header parseAaHeader(const char16_t* text, std::uint64_t count, std::uint64_t afterMarker) {
  std::uint64_t open = findUnit(text, count, afterMarker, u'[');
  if (open == count) return {count, 0, count};
  return parseNameToBracket(text, count, open + 1);
}

// A line that starts with a marker, right after a line break.
struct MarkedLine {
  bool found = false;
  std::uint64_t breakAt = 0;  // where the line break before it is
  std::uint64_t start = 0;    // where the line, and so the marker, begins
  std::size_t marker = 0;     // which of the markers it starts with
};

// The first line break at or after `from` whose next line starts with one of the markers
// (tested in the order given, the first that matches counting); not found when none does.
MarkedLine findMarkedLine(const char16_t* text, std::uint64_t count, std::uint64_t from,
                          std::initializer_list<std::u16string_view> markers) {
  for (std::uint64_t i = from; i < count; ++i) {
    const std::uint64_t breakLength = lineBreakLength(text, count, i);
    if (breakLength == 0) continue;
    std::size_t k = 0;
    for (std::u16string_view marker : markers) {
      if (markerAt(text, count, i + breakLength, marker)) return {true, i, i + breakLength, k};
      ++k;
    }
  }
  return {};
}

// Where a trailer puts its entry's name: the line after U+0002 U+0002, which ends the entry
// before it.
struct Trailer {
  std::uint64_t nameStart = 0;
  std::uint64_t nameLength = 0;
};

ArtEntry unnamedEntry(const char16_t* text, std::uint64_t start, std::uint64_t end) {
  return ArtEntry{nullptr, text + start, 0, end - start};
}

ArtEntry namedEntry(const char16_t* text, const Header& header, std::uint64_t end) {
  return ArtEntry{text + header.nameStart, text + header.textStart, header.nameLength,
                  end - header.textStart};
}

ArtEntry trailedEntry(const char16_t* text, std::uint64_t start, std::uint64_t end,
                      const Trailer& trailer) {
  return ArtEntry{text + trailer.nameStart, text + start, trailer.nameLength, end - start};
}

}  // namespace

bool markerAt(const char16_t* text, std::uint64_t count, std::uint64_t position,
              std::u16string_view marker) {
  if (position > count || count - position < marker.size()) return false;
  for (std::size_t k = 0; k < marker.size(); ++k) {
    if (foldAscii(text[position + k]) != foldAscii(marker[k])) return false;
  }
  return true;
}

void splitBySeparatorLines(std::vector<ArtEntry>& list, const char16_t* text, std::uint64_t count) {
  std::uint64_t pending = 0;  // the first entry begins at 0, even on a "[SPLIT]" line
  for (MarkedLine line; (line = findMarkedLine(text, count, pending, {kSplitMarker})).found;) {
    if (line.breakAt > pending) list.push_back(unnamedEntry(text, pending, line.breakAt));
    std::uint64_t lineEnd = findLineBreak(text, count, line.start + kSplitMarker.size());
    if (lineEnd == count) {
      // The separator is the last line: it is the pending entry, unless it ends in "]" (below).
      pending = line.start;
      break;
    }
    pending = afterLineBreak(text, count, lineEnd);
  }

  // A final separator line without a line break whose text ends in "]" ends the text.
  if (text[count - 1] == u']' && markerAt(text, count, pending, kSplitMarker)) return;
  std::uint64_t end = std::max(pending, count - trailingLineBreakLength(text, count));
  if (end > pending) list.push_back(unnamedEntry(text, pending, end));
}

void splitByAaHeaders(std::vector<ArtEntry>& list, const char16_t* text, std::uint64_t count) {
  // Until the first header the pending entry is the unnamed text from position 0.
  Header pending;
  bool named = false;
  std::uint64_t i = 0;
  if (markerAt(text, count, 0, kAaMarker)) {
    pending = parseAaHeader(text, count, kAaMarker.size());
    named = true;
    i = pending.textStart;
  }
  // The search resumes at the first unit of the new entry.
  for (MarkedLine line; (line = findMarkedLine(text, count, i, {kAaMarker})).found;) {
    if (named) {
      list.push_back(namedEntry(text, pending, line.breakAt));
    } else if (line.breakAt > pending.textStart) {
      list.push_back(unnamedEntry(text, pending.textStart, line.breakAt));
    }
    pending = parseAaHeader(text, count, line.start + kAaMarker.size());
    named = true;
    i = pending.textStart;
  }

  std::uint64_t end = std::max(pending.textStart, count - trailingLineBreakLength(text, count));
  if (named) {
    list.push_back(namedEntry(text, pending, end));
  } else if (end > pending.textStart) {
    list.push_back(unnamedEntry(text, pending.textStart, end));
  }
}

void splitByControlPairs(std::vector<ArtEntry>& list, char16_t* text, std::uint64_t count) {
  std::uint64_t pending = 0;
  std::uint64_t i = 0;
  while (i < count) {
    bool pairFollows = i + 1 < count && text[i] == text[i + 1];
    if (pairFollows && text[i] == u'\x01') {
      text[i] = kCr;
      text[i + 1] = kLf;
      ++i;  // the LF just written is visited and matches nothing
    } else if (pairFollows && text[i] == u'\x02') {
      const std::uint64_t nameStart = i + 2;
      const std::uint64_t nameEnd = findLineBreak(text, count, nameStart);
      list.push_back(trailedEntry(text, pending, i, Trailer{nameStart, nameEnd - nameStart}));
      pending = afterLineBreak(text, count, nameEnd);
      i = pending;
    } else {
      ++i;
    }
  }
}

void splitByNamedBlocks(std::vector<ArtEntry>& list, const char16_t* text, std::uint64_t count,
                        std::u16string_view prefix) {
  Header block;
  bool open = false;
  std::uint64_t i = 0;
  if (markerAt(text, count, 0, prefix)) {
    block = parseNameToBracket(text, count, prefix.size());
    open = true;
    i = block.textStart;
  }
  for (MarkedLine line; (line = findMarkedLine(text, count, i, {kEndMarker, prefix})).found;) {
    if (line.marker == 0) {
      // The block stays open: a further "[END]" closes a longer entry of the same block. The
      // break that ends this line is searched from, so a marker line right below counts.
      if (open) list.push_back(namedEntry(text, block, line.breakAt));
      i = line.start + kEndMarker.size();
    } else {
      // A block still open without an entry is dropped.
      block = parseNameToBracket(text, count, line.start + prefix.size());
      open = true;
      i = block.textStart;
    }
  }
}

}  // namespace brimlet::collection
