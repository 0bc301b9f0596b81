#include "collection/thread_log.h"

#include <algorithm>

namespace brimlet::collection {

namespace {

constexpr char16_t kLf = u'\n';
constexpr char16_t kCr = u'\r';
constexpr char16_t kSpace = u' ';

// Positions [start, end) in the text.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// A line of the log without its line end (LF, or CR LF), and where the next line begins.
struct Line {
  Span units;
  std::uint64_t next = 0;
  std::uint64_t separators = 0;  // the "<>" it holds, counted up to kPostFields
};

Line lineAt(const char16_t* text, std::uint64_t count, std::uint64_t start) {
  Line line;
  std::uint64_t i = start;
  for (; i < count && text[i] != kLf; ++i) {
    if (text[i] == kFieldSeparator[0] && i + 1 < count && text[i + 1] == kFieldSeparator[1] &&
        line.separators < kPostFields) {
      ++line.separators;
      ++i;
    }
  }
  line.next = i < count ? i + 1 : count;
  if (i < count && i > start && text[i - 1] == kCr) --i;
  line.units = {start, i};
  return line;
}

// The first "<>" in [from, end), or end.
std::uint64_t findSeparator(const char16_t* text, std::uint64_t from, std::uint64_t end) {
  for (std::uint64_t i = from; i + 1 < end; ++i)
    if (text[i] == kFieldSeparator[0] && text[i + 1] == kFieldSeparator[1]) return i;
  return end;
}

// Where the fields of a post lie in its line; the missing ones are empty, at the line's end.
struct Fields {
  Span name;
  Span mail;
  Span date;
  Span body;
  Span title;
};

Fields fieldsOf(const char16_t* text, const Span& line) {
  Fields fields;
  Span* const order[kPostFields] = {&fields.name, &fields.mail, &fields.date, &fields.body};
  std::uint64_t at = line.start;
  for (Span* field : order) {
    const std::uint64_t separator = findSeparator(text, at, line.end);
    *field = {at, separator};
    at = std::min(separator + kFieldSeparator.size(), line.end);
  }
  // The title is the rest of the line, "<>" and all.
  fields.title = {at, line.end};
  return fields;
}

bool isAsciiLetter(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

bool isAsciiAlphanumeric(char16_t unit) {
  return isAsciiLetter(unit) || (unit >= u'0' && unit <= u'9');
}

// The end (right after its ">") of the tag that begins at position inside [position, end): "<"
// and a letter, or "</" and a letter, up to the first ">". position itself when no tag begins
// there, so that the "<" is text.
std::uint64_t tagEnd(const char16_t* text, std::uint64_t position, std::uint64_t end) {
  if (text[position] != u'<') return position;
  std::uint64_t k = position + 1;
  if (k < end && text[k] == u'/') ++k;
  if (k >= end || !isAsciiLetter(text[k])) return position;
  for (; k < end; ++k)
    if (text[k] == u'>') return k + 1;
  return position;
}

// True when the tag at position is named br, in any case ("<br>", "<BR>", "<br />", "</br>").
bool isBreakTag(const char16_t* text, std::uint64_t position, std::uint64_t tagEnd) {
  std::uint64_t k = position + 1;
  if (text[k] == u'/') ++k;
  const std::uint64_t nameStart = k;
  while (k < tagEnd && isAsciiAlphanumeric(text[k]))
    ++k;
  return k - nameStart == 2 && (text[nameStart] | 0x20) == u'b' &&
         (text[nameStart + 1] | 0x20) == u'r';
}

// Where decoded units go: a block of the size a first pass counted, or nowhere (that first
// pass), counting either way.
class Sink {
 public:
  explicit Sink(char16_t* block) : block_(block) {}
  void put(char16_t unit) {
    if (block_ != nullptr) block_[size_] = unit;
    ++size_;
  }
  std::uint64_t size() const { return size_; }

 private:
  char16_t* block_;
  std::uint64_t size_ = 0;
};

// The units of [span) with every tag left out.
void putWithoutTags(Sink& sink, const char16_t* text, const Span& span) {
  for (std::uint64_t i = span.start; i < span.end;) {
    const std::uint64_t after = tagEnd(text, i, span.end);
    if (after != i) {
      i = after;
    } else {
      sink.put(text[i++]);
    }
  }
}

// The span with one space less at either end, where there is one.
Span lessOneSpace(const char16_t* text, Span span) {
  if (span.start < span.end && text[span.start] == kSpace) ++span.start;
  if (span.start < span.end && text[span.end - 1] == kSpace) --span.end;
  return span;
}

// One line of a body, between two "<br>" (or a body's end): one space less at either end.
void putBodyLine(Sink& sink, const char16_t* text, const Span& line) {
  putWithoutTags(sink, text, lessOneSpace(text, line));
}

void putBody(Sink& sink, const char16_t* text, const Span& body) {
  std::uint64_t lineStart = body.start;
  for (std::uint64_t i = body.start; i < body.end;) {
    const std::uint64_t after = tagEnd(text, i, body.end);
    if (after == i) {
      ++i;
      continue;
    }
    if (isBreakTag(text, i, after)) {
      putBodyLine(sink, text, {lineStart, i});
      sink.put(kLf);
      lineStart = after;
    }
    i = after;
  }
  putBodyLine(sink, text, {lineStart, body.end});
}

void putNumber(Sink& sink, std::uint64_t number) {
  char16_t digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0)
    sink.put(digits[--count]);
}

bool sameUnits(const char16_t* text, const Span& a, const Span& b) {
  return a.end - a.start == b.end - b.start &&
         std::equal(text + a.start, text + a.end, text + b.start);
}

// A deleted post: its name, mail, date and body (less one space at either end) are the same
// text, as the board writes a post it has taken away ("あぼーん" in every field).
bool isDeleted(const char16_t* text, const Fields& fields) {
  const Span body = lessOneSpace(text, fields.body);
  return body.end > body.start && sameUnits(text, fields.name, body) &&
         sameUnits(text, fields.mail, body) && sameUnits(text, fields.date, body);
}

// Where a decoded post lies in the block, as positions.
struct DecodedPost {
  Span name;
  Span text;
  Span date;
};

DecodedPost putPost(Sink& sink, const char16_t* text, const Fields& fields, std::uint64_t number) {
  DecodedPost post;
  post.name.start = sink.size();
  putNumber(sink, number);
  Sink name(nullptr);
  putWithoutTags(name, text, fields.name);
  if (name.size() > 0) {  // else the number alone
    sink.put(kSpace);
    putWithoutTags(sink, text, fields.name);
  }
  post.name.end = sink.size();
  post.date.start = sink.size();
  putWithoutTags(sink, text, fields.date);
  post.date.end = sink.size();
  post.text.start = sink.size();
  if (!isDeleted(text, fields)) putBody(sink, text, fields.body);
  post.text.end = sink.size();
  return post;
}

// Decodes the whole log into the sink, the title first, then post by post in order, each told to
// onPost; returns where the title lies.
template <class OnPost>
Span putLog(Sink& sink, const char16_t* text, std::uint64_t count, OnPost onPost) {
  Span title{sink.size(), sink.size()};
  std::uint64_t number = 0;
  for (std::uint64_t start = 0; start < count;) {
    const Line line = lineAt(text, count, start);
    const Fields fields = fieldsOf(text, line.units);
    if (number == 0) {
      putWithoutTags(sink, text, fields.title);
      title.end = sink.size();
    }
    onPost(putPost(sink, text, fields, ++number));
    start = line.next;
  }
  return title;
}

TextView viewOf(const char16_t* block, const Span& span) {
  return {block + span.start, span.end - span.start};
}

}  // namespace

bool isThreadLog(const char16_t* text, std::uint64_t count) {
  if (text == nullptr) return false;
  bool anyPost = false;
  std::uint64_t start = 0;
  for (std::size_t k = 0; k < kThreadLogLinesChecked && start < count; ++k) {
    const Line line = lineAt(text, count, start);
    if (line.units.end > line.units.start) {
      if (line.separators < kPostFields) return false;
      anyPost = true;
    }
    start = line.next;
  }
  return anyPost;
}

std::unique_ptr<ThreadLog> splitThreadLog(std::vector<ArtEntry>& list, const char16_t* text,
                                          std::uint64_t count) {
  // The first pass only counts: the units of the block and the posts.
  Sink counting(nullptr);
  std::uint64_t posts = 0;
  putLog(counting, text, count, [&posts](const DecodedPost&) { ++posts; });

  auto log = std::make_unique<ThreadLog>();
  log->length = counting.size();
  log->text.reset(new char16_t[log->length]);
  log->dates.reset(new TextView[posts]);
  list.reserve(list.size() + posts);
  const char16_t* const block = log->text.get();
  Sink filling(log->text.get());
  std::uint64_t k = 0;
  const Span title = putLog(filling, text, count, [&](const DecodedPost& post) {
    list.push_back(ArtEntry{block + post.name.start, block + post.text.start,
                            post.name.end - post.name.start, post.text.end - post.text.start});
    log->dates[k++] = viewOf(block, post.date);
  });
  log->title = viewOf(block, title);
  return log;
}

}  // namespace brimlet::collection
