// The thread log's splitter on arbitrary UTF-16 units, whether or not they look like a log: one
// entry per line, each named by its number, and every view (names, texts, dates, the title)
// inside the block the splitter made, which is read whole so that the sanitizer sees a view that
// reaches beyond it. The detection must agree with parseCollection.
#include <cstdint>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "collection/thread_log.h"
#include "fuzz_support.h"

using namespace brimlet;

namespace {

bool inside(const char16_t* start, std::uint64_t length, const collection::ThreadLog& log) {
  return fuzz::inside(start, length, log.text.get(), log.length);
}

// The lines of the text: one after each LF, and the rest when it is not empty.
std::uint64_t linesOf(const char16_t* text, std::uint64_t count) {
  std::uint64_t lines = 0;
  for (std::uint64_t i = 0; i < count; ++i)
    lines += text[i] == u'\n';
  return lines + (count > 0 && text[count - 1] != u'\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Units units(data, size);
  std::vector<collection::ArtEntry> entries;
  std::unique_ptr<collection::ThreadLog> log =
      collection::splitThreadLog(entries, units.block.get(), units.count);
  BRIMLET_FUZZ_CHECK(log);
  BRIMLET_FUZZ_CHECK(entries.size() == linesOf(units.block.get(), units.count));
  BRIMLET_FUZZ_CHECK(inside(log->title.units, log->title.length, *log));

  unsigned sum = 0;
  for (std::uint64_t k = 0; k < log->length; ++k)
    sum += log->text[k];
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const collection::ArtEntry& entry = entries[n];
    BRIMLET_FUZZ_CHECK(entry.name != nullptr && entry.text != nullptr);
    BRIMLET_FUZZ_CHECK(inside(entry.name, entry.nameLength, *log));
    BRIMLET_FUZZ_CHECK(inside(entry.text, entry.textLength, *log));
    BRIMLET_FUZZ_CHECK(inside(log->dates[n].units, log->dates[n].length, *log));
    // The name begins with the post's number, from 1, then a space or nothing.
    const std::u16string number = [n] {
      std::u16string digits;
      for (const char c : std::to_string(n + 1))
        digits += static_cast<char16_t>(c);
      return digits;
    }();
    BRIMLET_FUZZ_CHECK(entry.nameLength >= number.size());
    BRIMLET_FUZZ_CHECK(std::u16string(entry.name, number.size()) == number);
    BRIMLET_FUZZ_CHECK(entry.nameLength == number.size() || entry.name[number.size()] == u' ');
  }
  volatile unsigned sink = sum;
  static_cast<void>(sink);

  if (units.count > 0) {
    const bool isLog = collection::isThreadLog(units.block.get(), units.count);
    std::unique_ptr<collection::ArtCollection> art =
        collection::parseCollection(units.block.get(), units.count);
    BRIMLET_FUZZ_CHECK(art);
    BRIMLET_FUZZ_CHECK((art->format == collection::CollectionFormat::ThreadLog) == isLog);
    BRIMLET_FUZZ_CHECK(static_cast<bool>(art->log) == isLog);
    if (isLog) BRIMLET_FUZZ_CHECK(art->entryCount == entries.size());
  }
  return 0;
}
