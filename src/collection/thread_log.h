// Thread logs of Japanese message boards ("dat" files): one post a line, its fields separated by
// "<>" (NAME<>MAIL<>DATE AND ID<>BODY<>TITLE, the title only on the first line), the body HTML
// with "<br>" for its line breaks. isThreadLog tells such a text by its first lines;
// splitThreadLog decodes every post into a block of its own (the entries' names and texts, the
// thread's title and the posts' dates), which the caller owns. Both read no unit at or beyond
// count; the splitter makes two forward passes (one to size the block, one to fill it) and
// allocates the block and the dates once each.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "collection/collection.h"

namespace brimlet::collection {

// What separates the fields of a post.
inline constexpr std::u16string_view kFieldSeparator = u"<>";
// The fields of a post before its title, and so the separators a log's line holds at least.
inline constexpr std::size_t kPostFields = 4;
// The lines from the top that decide whether a text is a thread log.
inline constexpr std::size_t kThreadLogLinesChecked = 20;

// True when every line of the first kThreadLogLinesChecked (all of them when there are fewer)
// that is not empty holds at least kPostFields "<>", and at least one is not empty. Lines end at
// LF; a CR right before the LF belongs to the line end.
bool isThreadLog(const char16_t* text, std::uint64_t count);

// Cuts a thread log into one entry per line (the text after the last LF is a line when it is not
// empty), appended to list in order, and returns the block they view. A line with fewer fields
// has the missing ones empty; everything after the fourth "<>" is the title. An entry's name is
// the post's number from 1, a space and its name field with the tags removed (only the number
// when that is empty); its text is the body decoded: one space dropped at its start and end and
// on either side of each "<br>" tag (a tag named br, in any case), where there is one, each such
// tag a line break (LF), and every other tag ("<" and a letter, or "</" and a letter, up to the
// next ">") removed, its text kept. Character references are left as they are, for the drawing
// to decode. A post whose name, mail, date and body (less its spaces at the ends) are the same
// text, as a deleted post's are, gets an empty text. The dates, and the title of the first line,
// have their tags removed too. Throws std::bad_alloc when memory runs out.
std::unique_ptr<ThreadLog> splitThreadLog(std::vector<ArtEntry>& list, const char16_t* text,
                                          std::uint64_t count);

}  // namespace brimlet::collection
