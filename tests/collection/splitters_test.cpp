#include "collection/splitters.h"

#include <gtest/gtest.h>

#include "collection/entries.h"
#include "support/notation.h"

namespace brimlet::collection {
namespace {

using test::units;

// One text through parseCollection: the layout it is detected as, and its entries in the
// notation, "(name, text) ...", "–" for no name, "" for no entries.
struct SplitRow {
  const char* text;
  CollectionFormat format;
  const char* entries;
};

void checkRows(std::initializer_list<SplitRow> rows) {
  for (const SplitRow& row : rows) {
    SCOPED_TRACE(std::string("text: ") + row.text);
    ExactText text(units(row.text));
    std::unique_ptr<ArtCollection> collection = parseCollection(text.data(), text.count());
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->format, row.format);
    EXPECT_EQ(describeEntries(collection->entries.get(), collection->entryCount, text.data(),
                              text.count()),
              row.entries);
  }
}

constexpr CollectionFormat kSplit = CollectionFormat::SplitLines;
constexpr CollectionFormat kAa = CollectionFormat::AaHeaders;
constexpr CollectionFormat kPairs = CollectionFormat::ControlPairs;
constexpr CollectionFormat kMojie = CollectionFormat::MojieNameBlocks;
constexpr CollectionFormat kList = CollectionFormat::ListNameBlocks;

TEST(SplitBySeparatorLines, ExampleTable) {
  checkRows({
      {"A⏎[SPLIT]⏎B⏎[SPLIT]⏎C⏎", kSplit, "(–, A) (–, B) (–, C)"},
      {"A⏎[SPLIT] page 2⏎B", kSplit, "(–, A) (–, B)"},
      {"[SPLIT]⏎A⏎[SPLIT]⏎B", kSplit, "(–, [SPLIT]⏎A) (–, B)"},
      {"A␊[SPLIT]␊[SPLIT]␊B", kSplit, "(–, A) (–, [SPLIT]␊B)"},
      {"A␊[SPLIT]␊␊[SPLIT]␊B", kSplit, "(–, A) (–, B)"},
      {"A⏎⏎[SPLIT]⏎B⏎⏎", kSplit, "(–, A⏎) (–, B⏎)"},
      {"A⏎[SPLIT]⏎B⏎[SPLIT]", kSplit, "(–, A) (–, B)"},
      {"A⏎[SPLIT]⏎B⏎[split] x", kSplit, "(–, A) (–, B) (–, [split] x)"},
      {"A⏎[SPLIT]⏎B⏎[split]x]", kSplit, "(–, A) (–, B)"},
  });
}

TEST(SplitBySeparatorLines, EdgeCases) {
  checkRows({
      {"A⏎[SPLIT]⏎B⏎⏎", kSplit, "(–, A) (–, B⏎)"},  // only one trailing break is left out
      {"A⏎[SPLIT]⏎", kSplit, "(–, A)"},
      {"A⏎[SPLIT]␍", kSplit, "(–, A)"},
      {"A⏎[SPLIT]x⏎B", kSplit, "(–, A) (–, B)"},
      {"[SPLIT]␍A␍[SPLIT]␍B", kSplit, "(–, [SPLIT]␍A) (–, B)"},  // lone CRs break lines here
      {"[split]⏎A⏎[Split]⏎B", kSplit, "(–, [split]⏎A) (–, B)"},
      {"[SPLIT]x␊A␊[SPL", kSplit, "(–, [SPLIT]x␊A␊[SPL)"},  // a cut marker is text
      {"[SPLIT]x]", kSplit, ""},  // the text is one final separator line ending in "]"
      {"A⏎[SPLIT]⏎⏎", kSplit, "(–, A)"},
      {"A⏎[SPLIT]⏎B⏎[SPLIT]⏎]", kSplit, "(–, A) (–, B) (–, ])"},
  });
}

TEST(SplitByAaHeaders, ExampleTable) {
  checkRows({
      {"[AA][cat]⏎X⏎Y⏎[AA][dog]⏎Z⏎", kAa, "(cat, X⏎Y) (dog, Z)"},
      {"[AA] [cat] tail⏎X⏎[aa][dog]", kAa, "(cat, X) (dog, )"},
      {"[AA][a]⏎[AA][b]⏎X", kAa, "(a, [AA][b]⏎X)"},
      {"[AA][a]⏎X⏎[AA][b]⏎⏎[AA][c]⏎Y", kAa, "(a, X) (b, ) (c, Y)"},
      {"[AA][a]␊X␊[AA][b]␊␊[AA][c]␊Y", kAa, "(a, X) (b, ) (c, Y)"},
      {"[AA]⏎X⏎[AA][d]⏎Y", kAa, "(AA, Y)"},
      {"[AA]x", kAa, "(, )"},
  });
}

TEST(SplitByAaHeaders, EdgeCases) {
  checkRows({
      // Text before the first header is an unnamed entry when it has a unit.
      {"title⏎[AA][a]⏎X", kAa, "(–, title) (a, X)"},
      {"␊[AA][a]␊X", kAa, "(a, X)"},
      {"⏎⏎[AA][a]⏎X", kAa, "(–, ⏎) (a, X)"},
      {"t␊[AA][a]␊[AA][b]␊X", kAa, "(–, t) (a, [AA][b]␊X)"},
      // A header as the last line gives an empty text, with or without a line break.
      {"[AA][a]⏎X⏎[AA][b]⏎", kAa, "(a, X) (b, )"},
      {"[AA][a]⏎X⏎[AA][b]", kAa, "(a, X) (b, )"},
      {"[AA][a]", kAa, "(a, )"},
      // Malformed headers: no "]", no "[", no line break after "]", a cut or bare marker.
      {"[AA][abc⏎X", kAa, "(abc⏎X, )"},
      {"[AA]⏎X", kAa, "(, )"},
      {"[AA][a] tail", kAa, "(a, )"},
      {"[AA][a]⏎X⏎[A", kAa, "(a, X⏎[A)"},
      {"[AA][a]⏎X⏎[AA]", kAa, "(a, X) (, )"},
      {"[AA][a]⏎X⏎[AA][", kAa, "(a, X) (, )"},
      {"[AA][a]␍X␍[aA][b]␍Y␍", kAa, "(a, X) (b, Y)"},
      {"[aa][①①]⏎X", kAa, "(①①, X)"},  // pairs mean nothing in this layout
  });
}

TEST(SplitByControlPairs, ExampleTable) {
  checkRows({
      {"ab①①cd②②first⏎ef①①gh②②second⏎", kPairs, "(first, ab⏎cd) (second, ef⏎gh)"},
      {"ab②②one␊xy②②two", kPairs, "(one, ab) (two, xy)"},
      {"ab②②one⏎②②two⏎zz", kPairs, "(one, ab) (two, )"},
      {"a②②one⏎b②②two⏎trailing", kPairs, "(one, a) (two, b)"},
      {"①①ab②②n⏎①①cd②②m", kPairs, "(n, ⏎ab) (m, ⏎cd)"},
      {"x①①y", kPairs, ""},
  });
}

TEST(SplitByControlPairs, EdgeCases) {
  checkRows({
      {"②②n⏎ab②②m", kPairs, "(n, ) (m, ab)"},
      {"ab②②", kPairs, "(, ab)"},
      {"ab②②⏎cd②②", kPairs, "(, ab) (, cd)"},
      {"①①①①x②②n", kPairs, "(n, ⏎⏎x)"},
      {"①①①x②②n", kPairs, "(n, ⏎①x)"},
      {"ab②②n①①x⏎cd②②m", kPairs, "(n①①x, ab) (m, cd)"},  // a name line is not rewritten
      {"②②②n", kPairs, "(②n, )"},
      {"a②②n␍b②②m", kPairs, "(n, a) (m, b)"},
      {"a②②n␍␊␍b②②m", kPairs, "(n, a) (m, ␍b)"},
      {"a①②①②b②②n", kPairs, "(n, a①②①②b)"},
      {"a①", CollectionFormat::Plain, "(–, a①)"},
  });
}

TEST(SplitByNamedBlocks, ExampleTable) {
  checkRows({
      {"[MojieName=cat]⏎X⏎Y⏎[END]⏎[MojieName=dog]⏎Z⏎[END]⏎", kMojie, "(cat, X⏎Y) (dog, Z)"},
      {"intro⏎[ListName=a]⏎X⏎[END]⏎gap⏎[ListName=b] tail⏎Y⏎[END]", kList, "(a, X) (b, Y)"},
      {"[MojieName=a]⏎X⏎[END]⏎Y⏎[END]⏎", kMojie, "(a, X) (a, X⏎[END]⏎Y)"},
      {"[MojieName=a]⏎X⏎[MojieName=b]⏎Y⏎[END]", kMojie, "(b, Y)"},
      {"[MojieName=a]⏎[END]⏎X⏎[END]", kMojie, "(a, [END]⏎X)"},
      {"[MojieName=a]⏎X⏎[END]⏎[MojieName=b]⏎⏎[END]⏎", kMojie, "(a, X) (b, )"},
      {"[MojieName=a]⏎X", kMojie, ""},
  });
}

TEST(SplitByNamedBlocks, EdgeCases) {
  checkRows({
      {"[MojieName=a]⏎X⏎[END]⏎[END]", kMojie, "(a, X) (a, X⏎[END])"},
      {"[MojieName=a]⏎X⏎[END] tail⏎[MojieName=b]⏎Y⏎[END]", kMojie, "(a, X) (b, Y)"},
      // An "[END]" line while no block is open is ignored.
      {"x⏎[END]⏎[MojieName=a]⏎X⏎[END]", kMojie, "(a, X)"},
      {"[END]⏎x␊[ListName=a]␊X␊[END]", kList, "(a, X)"},
      // A header without "]" takes its name up to the next "]" anywhere in the text.
      {"[MojieName=a⏎X⏎[END]⏎Y⏎[END]", kMojie, "(a⏎X⏎[END, Y)"},
      {"[MojieName=a⏎X⏎[END]⏎", kMojie, ""},
      {"[MojieName=abc", kMojie, ""},
      {"[MojieName=a] tail", kMojie, ""},
      // The other prefix is ordinary text.
      {"[MojieName=a]⏎[ListName=b]⏎X⏎[END]", kMojie, "(a, [ListName=b]⏎X)"},
      {"[ListName=a]␊[MojieName=b]␊X␊[END]", kList, "(a, [MojieName=b]␊X)"},
      // Markers in any letter case; a cut "[END]" is text.
      {"[mojiename=a]⏎X⏎[end]", kMojie, "(a, X)"},
      {"[LISTNAME=b]␊Y␊[End]", kList, "(b, Y)"},
      {"[MojieName=a]⏎X⏎[EN", kMojie, ""},
      {"[MojieName=a]⏎X⏎[END", kMojie, ""},
      {"[MojieName=a]␍X␍[END]␍", kMojie, "(a, X)"},
      {"[MojieName=]⏎X⏎[END]", kMojie, "(, X)"},
  });
}

TEST(LineBreakLength, CrLfIsOneBreak) {
  struct Row {
    const char* text;
    std::uint64_t position;
    std::uint64_t expected;
  } rows[] = {
      {"a⏎", 1, 2}, {"a⏎", 2, 1}, {"␍", 0, 1},  {"␍a", 0, 1}, {"␍␍␊", 0, 1},
      {"␊␍", 0, 1}, {"a", 0, 0},  {"a␍", 2, 0}, {"", 0, 0},   {"①", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " at " + std::to_string(row.position));
    ExactText text(units(row.text));
    EXPECT_EQ(lineBreakLength(text.data(), text.count(), row.position), row.expected);
  }
}

TEST(MarkerAt, WholeMarkerInsideTheText) {
  ExactText text(units("x[sPlIt]"));
  EXPECT_TRUE(markerAt(text.data(), text.count(), 1, kSplitMarker));
  EXPECT_FALSE(markerAt(text.data(), text.count(), 0, kSplitMarker));
  EXPECT_FALSE(markerAt(text.data(), text.count(), 2, kSplitMarker));  // would pass the end
  EXPECT_FALSE(markerAt(text.data(), text.count(), 9, kSplitMarker));
  EXPECT_TRUE(markerAt(text.data(), text.count(), 8, u""));
}

TEST(Splitters, CalledDirectlyOnTextWithoutTheirMarkers) {
  // parseCollection calls a splitter only after its marker was found, but none may rely on it.
  ExactText text(units("ab⏎c⏎"));
  std::vector<ArtEntry> list;
  splitBySeparatorLines(list, text.data(), text.count());
  EXPECT_EQ(describeEntries(list.data(), list.size(), text.data(), text.count()), "(–, ab⏎c)");
  list.clear();
  splitByAaHeaders(list, text.data(), text.count());
  EXPECT_EQ(describeEntries(list.data(), list.size(), text.data(), text.count()), "(–, ab⏎c)");
  list.clear();
  splitByControlPairs(list, text.data(), text.count());
  splitByNamedBlocks(list, text.data(), text.count(), kMojieNamePrefix);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace brimlet::collection
