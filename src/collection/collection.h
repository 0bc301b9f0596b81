// The collection record and the layout detection. parseCollection turns one decoded text into an
// ArtCollection whose entries are views into that text (a thread log's into a block of its own,
// which the record holds); the caller owns the returned record and keeps the text alive while
// the entries are used (the loader moves the text's block into textBuffer, so that the record
// owns it).
#pragma once

#include <cstdint>
#include <memory>

#include "collection/encodings.h"

namespace brimlet::collection {

// The ways a collection marks where one picture ends and the next begins.
enum class CollectionFormat : std::int32_t {
  Plain = 0,            // nothing marks entries: the whole text is one unnamed entry
  SplitLines = 1,       // lines beginning with "[SPLIT]" separate unnamed entries
  AaHeaders = 2,        // a line "[AA][name]" opens each entry
  ControlPairs = 3,     // U+0001 U+0001 is a line break; U+0002 U+0002 ends an entry, name after
  MojieNameBlocks = 4,  // "[MojieName=name]" opens a block, "[END]" closes it
  ListNameBlocks = 5,   // the same with "[ListName=name]"
  ThreadLog = 6,        // a message board's thread: one post a line, its fields between "<>"
};

// One picture: a name and a text, both views into the decoded text, without terminators. The
// name is null (nameLength 0) in the layouts without names; an empty name in the other layouts
// points into the text or at its end and is never read.
struct ArtEntry {
  const char16_t* name = nullptr;
  const char16_t* text = nullptr;
  std::uint64_t nameLength = 0;
  std::uint64_t textLength = 0;
};

// A stretch of text, without terminator.
struct TextView {
  const char16_t* units = nullptr;
  std::uint64_t length = 0;
};

// What a thread log holds besides its entries. Its posts are not pictures as they stand (their
// line breaks are markup, their names carry the post's number), so they are decoded into a
// block of their own, which every entry of the log views: each entry's name ("N NAME") and
// text, and the thread's title and each post's date.
struct ThreadLog {
  std::unique_ptr<char16_t[]> text;   // the decoded posts
  std::uint64_t length = 0;           // units in text
  TextView title;                     // the thread's title, empty when the log gives none
  std::unique_ptr<TextView[]> dates;  // each entry's date and ID, in entry order
};

// The entries of one file. Members are released in reverse order: the thread log's block, the
// text block, then the entry array, then the record.
struct ArtCollection {
  CollectionFormat format = CollectionFormat::Plain;
  std::unique_ptr<ArtEntry[]> entries;  // exactly entryCount elements, never null (empty when 0)
  std::uint64_t entryCount = 0;
  // The block that holds the text (for a UTF-16 file with a mark it begins with the mark); null
  // when parseCollection returns, until the loader stores the block here (for a thread log it
  // does not: nothing views the text once it is decoded).
  std::unique_ptr<char16_t[]> textBuffer;
  // How the loader decoded the text (parseCollection leaves the default).
  Decoding decoding;
  // ThreadLog only (null for the other layouts): the block the entries view, with the title and
  // the dates.
  std::unique_ptr<ThreadLog> log;
};

// The layout of a text: ThreadLog when its first lines are a thread log's (isThreadLog);
// otherwise the first line (lines start at 0 and after every LF) that begins with "[SPLIT]",
// "[AA]", "[MojieName=" or "[ListName=" (tested in that order, ASCII letters in any case, and
// only when at least one more unit follows the marker), or else holds U+0001 U+0001 or U+0002
// U+0002, decides; Plain when no line does. Reads no unit at or beyond count.
CollectionFormat detectCollectionFormat(const char16_t* text, std::uint64_t count);

// Detects the layout and cuts the text into entries. The ControlPairs layout rewrites each
// U+0001 U+0001 in the text to CR LF; a ThreadLog's entries view the record's own log block, the
// others' the given text. Returns null when text is null or count is 0, else a new record
// (entryCount may be 0) with a null textBuffer. Throws std::bad_alloc when memory runs out.
std::unique_ptr<ArtCollection> parseCollection(char16_t* text, std::uint64_t count);

}  // namespace brimlet::collection
