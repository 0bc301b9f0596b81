/*
 * Checks how a text is matched to one layout and what parsing then returns for it. Rows in the
 * readable notation are turned into UTF-16 units, passed on with an explicit count and compared
 * with the expected layout. The parsing tests go on to the returned collection, whose entries are
 * views into the caller's text. Parsing may also rewrite that text in place, so it has to outlive
 * every look at the entries.
 */
#include "collection/collection.h"

#include <gtest/gtest.h>

#include "collection/entries.h"
#include "support/notation.h"

namespace brimlet::collection {
namespace {

using test::notation;
using test::units;

struct DetectionRow {
  const char* text;  // in the test notation
  CollectionFormat expected;
};

void checkDetection(const DetectionRow& row) {
  // The notation stands for UTF-16 units: ⏎ is CR LF, so "A⏎[SPLIT]x" becomes 1 + 2 + 7 + 1 = 11
  // units.
  ExactText text(units(row.text));
  SCOPED_TRACE(std::string("text: ") + row.text);
  // EXPECT rather than ASSERT, and the trace above names the row, so one run reports all failing
  // rows.
  EXPECT_EQ(detectCollectionFormat(text.data(), text.count()), row.expected);
}

// A pair is two equal control units side by side: "①②" is none, while "②②" decides even as the
// last units of the text. A bracketed marker needs at least one more unit after it.
TEST(DetectCollectionFormat, ExampleTable) {
  const DetectionRow rows[] = {
      {"abc", CollectionFormat::Plain},
      {"[SPLIT]x", CollectionFormat::SplitLines},
      {"[SPLIT]", CollectionFormat::Plain},  // no unit follows the marker
      {"x␊[AA]y", CollectionFormat::AaHeaders},
      {"x␍[AA]y", CollectionFormat::Plain},                // a lone CR starts no line
      {"a②②b␊[SPLIT]␊c", CollectionFormat::ControlPairs},  // the first line decides
      {"[aa]①①", CollectionFormat::AaHeaders},  // the marker at the line start comes first
      {"x␊[ListName=q]", CollectionFormat::ListNameBlocks},
      {"x␊[ListName=", CollectionFormat::Plain},
      {"line①␊①x", CollectionFormat::Plain},  // a pair does not reach across an LF
      {"①②", CollectionFormat::Plain},
      {"q②②", CollectionFormat::ControlPairs},
      {" [SPLIT]␊A", CollectionFormat::Plain},  // a marker must stand at the line start
  };
  for (const DetectionRow& row : rows)
    checkDetection(row);
}

TEST(DetectCollectionFormat, LinesBoundsAndCase) {
  // The brace row guards the case folding: '[' is 0x5B and '{' is 0x7B, so setting bit 0x20 on
  // every unit would make "{SPLIT}" match. The dotted and dotless i rows fail if folding follows
  // Unicode or a locale instead of ASCII.
  const DetectionRow rows[] = {
      {"x", CollectionFormat::Plain},
      {"A⏎[SPLIT]", CollectionFormat::Plain},
      {"A⏎[SPLIT]x", CollectionFormat::SplitLines},
      {"[split]␊x", CollectionFormat::SplitLines},
      {"①①␊[SPLIT]␊x", CollectionFormat::ControlPairs},
      {"x␊[AA][a]␊[SPLIT]␊y", CollectionFormat::AaHeaders},  // nothing after the deciding line
      {"x⏎[ListName=a]", CollectionFormat::ListNameBlocks},
      {"[mojiename=a]␊X", CollectionFormat::MojieNameBlocks},
      {"x␊[MojieName=", CollectionFormat::Plain},
      {"x␊[MojieName=a", CollectionFormat::MojieNameBlocks},
      {"[AA]", CollectionFormat::Plain},
      {"[AA]x", CollectionFormat::AaHeaders},
      {"[END]x", CollectionFormat::Plain},  // the end marker decides nothing
      // Lines that end in lone CRs are one line: only position 0 or a pair can decide.
      {"a␍[SPLIT]␍b", CollectionFormat::Plain},
      {"[SPLIT]␍b", CollectionFormat::SplitLines},
      {"a␍b␍c②②", CollectionFormat::ControlPairs},
      {"①␊①②␊②", CollectionFormat::Plain},
      {"␊␊①①", CollectionFormat::ControlPairs},
      // Only ASCII letters fold; brackets, full-width and other letters stay themselves.
      {"{SPLIT}x", CollectionFormat::Plain},
      {"[ＳPLIT]x", CollectionFormat::Plain},
      {"[SPLİT]x", CollectionFormat::Plain},
      {"[SPLıT]x", CollectionFormat::Plain},
      {"[Aa]x", CollectionFormat::AaHeaders},
  };
  for (const DetectionRow& row : rows)
    checkDetection(row);
}

TEST(DetectCollectionFormat, EmptyText) {
  // With a count of 0 the pointer does not matter: null and non-null give the same answer.
  EXPECT_EQ(detectCollectionFormat(nullptr, 0), CollectionFormat::Plain);
  ExactText empty(u"");
  EXPECT_EQ(detectCollectionFormat(empty.data(), 0), CollectionFormat::Plain);
}

TEST(ParseCollection, NullForNoText) {
  EXPECT_EQ(parseCollection(nullptr, 0), nullptr);
  // A null pointer outweighs the count, so the 5 units claimed here must not be read.
  EXPECT_EQ(parseCollection(nullptr, 5), nullptr);
  char16_t unit = u'x';
  EXPECT_EQ(parseCollection(&unit, 0), nullptr);
}

TEST(ParseCollection, PlainTextIsOneUnnamedEntry) {
  ExactText text(units("A⏎[SPLIT]"));
  std::unique_ptr<ArtCollection> collection = parseCollection(text.data(), text.count());
  ASSERT_NE(collection, nullptr);
  EXPECT_EQ(collection->format, CollectionFormat::Plain);
  ASSERT_EQ(collection->entryCount, 1u);
  const ArtEntry& entry = collection->entries[0];
  EXPECT_EQ(entry.name, nullptr);
  EXPECT_EQ(entry.nameLength, 0u);
  // Comparing addresses, not contents, proves that the entry is a view of the caller's units and
  // not a copy.
  EXPECT_EQ(entry.text, text.data());
  EXPECT_EQ(entry.textLength, text.count());
  // The caller keeps ownership of the text, so the collection holds no buffer of its own.
  EXPECT_EQ(collection->textBuffer, nullptr);
}

TEST(ParseCollection, LayoutWithoutEntriesGivesAnEmptyArray) {
  // ①① settles the layout, but without a ②② no entry is ever completed, so the count is 0 while
  // the array pointer is still set.
  ExactText text(units("x①①y"));
  std::unique_ptr<ArtCollection> collection = parseCollection(text.data(), text.count());
  ASSERT_NE(collection, nullptr);
  EXPECT_EQ(collection->format, CollectionFormat::ControlPairs);
  EXPECT_EQ(collection->entryCount, 0u);
  EXPECT_NE(collection->entries, nullptr);
  EXPECT_EQ(collection->textBuffer, nullptr);
  // The pair is still rewritten in the text.
  EXPECT_EQ(notation(std::u16string_view(text.data(), text.count())), "x⏎y");
}

TEST(ParseCollection, OneUnitTexts) {
  // One unit is too short for a marker or a pair, so even '[' and U+0001 stay plain. NUL must
  // count as a unit, and the lone surrogate 0xD800 must pass through unchanged.
  for (char16_t unit : {u'x', u'\n', u'\r', u'\0', u'\x01', u'\x02', u'[', char16_t{0xD800}}) {
    ExactText text(std::u16string(1, unit));
    SCOPED_TRACE(notation(std::u16string(1, unit)));
    std::unique_ptr<ArtCollection> collection = parseCollection(text.data(), 1);
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->format, CollectionFormat::Plain);
    EXPECT_EQ(describeEntries(collection->entries.get(), collection->entryCount, text.data(), 1),
              "(–, " + notation(std::u16string(1, unit)) + ")");
  }
}

}  // namespace
}  // namespace brimlet::collection
