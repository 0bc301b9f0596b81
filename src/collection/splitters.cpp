#include "collection/splitters.h"

#include <algorithm>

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

ArtEntry unnamedEntry(const char16_t* text, std::uint64_t start, std::uint64_t end) {
  return ArtEntry{nullptr, text + start, 0, end - start};
}

ArtEntry namedEntry(const char16_t* text, const Header& header, std::uint64_t end) {
  return ArtEntry{text + header.nameStart, text + header.textStart, header.nameLength,
                  end - header.textStart};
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
  std::uint64_t i = 0;
  while (i < count) {
    std::uint64_t breakLength = lineBreakLength(text, count, i);
    if (breakLength == 0 || !markerAt(text, count, i + breakLength, kSplitMarker)) {
      ++i;
      continue;
    }
    if (i > pending) list.push_back(unnamedEntry(text, pending, i));
    std::uint64_t lineStart = i + breakLength;
    std::uint64_t lineEnd = findLineBreak(text, count, lineStart + kSplitMarker.size());
    if (lineEnd == count) {
      // The separator is the last line: it is the pending entry, unless it ends in "]" (below).
      pending = lineStart;
      break;
    }
    pending = afterLineBreak(text, count, lineEnd);
    i = pending;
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
  while (i < count) {
    std::uint64_t breakLength = lineBreakLength(text, count, i);
    if (breakLength == 0 || !markerAt(text, count, i + breakLength, kAaMarker)) {
      ++i;
      continue;
    }
    if (named) {
      list.push_back(namedEntry(text, pending, i));
    } else if (i > pending.textStart) {
      list.push_back(unnamedEntry(text, pending.textStart, i));
    }
    pending = parseAaHeader(text, count, i + breakLength + kAaMarker.size());
    named = true;
    i = pending.textStart;  // the first unit of the new entry is visited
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
      Header closed{i + 2, 0, pending};
      std::uint64_t nameEnd = findLineBreak(text, count, closed.nameStart);
      closed.nameLength = nameEnd - closed.nameStart;
      list.push_back(namedEntry(text, closed, i));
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
  while (i < count) {
    std::uint64_t breakLength = lineBreakLength(text, count, i);
    if (breakLength > 0 && markerAt(text, count, i + breakLength, kEndMarker)) {
      // The block stays open: a further "[END]" closes a longer entry of the same block. The
      // break that ends this line is visited, so a marker line right below counts.
      if (open) list.push_back(namedEntry(text, block, i));
      i += breakLength + kEndMarker.size();
    } else if (breakLength > 0 && markerAt(text, count, i + breakLength, prefix)) {
      // A block still open without an entry is dropped.
      block = parseNameToBracket(text, count, i + breakLength + prefix.size());
      open = true;
      i = block.textStart;
    } else {
      ++i;
    }
  }
}

}  // namespace brimlet::collection
