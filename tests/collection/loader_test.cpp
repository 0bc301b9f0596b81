#include "collection/loader.h"

#include <gtest/gtest.h>

#include "collection/entries.h"
#include "platform/files.h"
#include "support/notation.h"
#include "support/temp_dir.h"

namespace brimlet::collection {
namespace {

using test::TempDir;

std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// What reading one file must give: the layout, where the text begins in textBuffer (1 after the
// mark of a UTF-16LE file), its count of units, and the entries in the notation.
struct Expected {
  CollectionFormat format;
  std::uint64_t textOffset;
  std::uint64_t count;
  const char* entries;
};

void checkLoaded(const std::string& path, const Expected& expected) {
  std::unique_ptr<ArtCollection> collection = readCollectionFile(path.c_str());
  ASSERT_NE(collection, nullptr);
  ASSERT_NE(collection->textBuffer, nullptr);
  EXPECT_EQ(collection->format, expected.format);
  const char16_t* text = collection->textBuffer.get() + expected.textOffset;
  EXPECT_EQ(
      describeEntries(collection->entries.get(), collection->entryCount, text, expected.count),
      expected.entries);
}

TEST(ReadCollectionFile, DecodesByTheFirstTwoBytes) {
  struct Row {
    const char* label;
    std::string content;
    Expected expected;
  } rows[] = {
      {"UTF-16LE with mark",
       bytes({0xFF, 0xFE, 'A', 0, '\r', 0, '\n', 0}),
       {CollectionFormat::Plain, 1, 3, "(–, A⏎)"}},
      {"UTF-16LE, odd length",
       bytes({0xFF, 0xFE, 'A', 0, 'B'}),
       {CollectionFormat::Plain, 1, 1, "(–, A)"}},
      {"UTF-16LE beyond the BMP",
       bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x3A, 0xDE, 0x42, 0x30}),
       {CollectionFormat::Plain, 1, 3, "(–, 😺あ)"}},
      {"one byte", "x", {CollectionFormat::Plain, 0, 1, "(–, x)"}},
      {"one lead byte", bytes({0x81}), {CollectionFormat::Plain, 0, 1, "(–, ・)"}},
      {"UTF-8 signature is code page 932 text",
       bytes({0xEF, 0xBB, 0xBF, 'A'}),
       {CollectionFormat::Plain, 0, 3, "(–, ・ｿA)"}},
      {"FF alone", bytes({0xFF}), {CollectionFormat::Plain, 0, 1, "(–, \uF8F3)"}},
      {"FE FE", bytes({0xFE, 0xFE}), {CollectionFormat::Plain, 0, 2, "(–, \uF8F2\uF8F2)"}},
      {"NUL in code page 932 text",
       std::string("a\0b\r\n", 5),
       {CollectionFormat::Plain, 0, 5, "(–, a\\u0000b⏎)"}},
      {"NUL in UTF-16LE text",
       bytes({0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0}),
       {CollectionFormat::Plain, 1, 3, "(–, a\\u0000b)"}},
      {"code page 932 collection",
       "[AA][\x94\x4C]\r\n\x82\xA0\r\n[AA][\x8C\xA2]\r\n\x82\xA2",
       {CollectionFormat::AaHeaders, 0, 22, "(猫, あ) (犬, い)"}},
  };
  TempDir tmp;
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    checkLoaded(tmp.write("in" + std::to_string(index++) + ".txt", row.content), row.expected);
  }
}

TEST(ReadCollectionFile, UtfSixteenTextIsUsedInPlace) {
  TempDir tmp;
  // a ①① b ②② n: the pair is rewritten in the file's own storage, after the mark.
  std::string path =
      tmp.write("pairs.txt", bytes({0xFF, 0xFE, 'a', 0, 1, 0, 1, 0, 'b', 0, 2, 0, 2, 0, 'n', 0}));
  std::unique_ptr<ArtCollection> collection = readCollectionFile(path.c_str());
  ASSERT_NE(collection, nullptr);
  ASSERT_EQ(collection->entryCount, 1u);
  EXPECT_EQ(collection->format, CollectionFormat::ControlPairs);
  const char16_t* block = collection->textBuffer.get();
  EXPECT_EQ(block[0], u'\uFEFF') << "the block begins with the mark";
  EXPECT_EQ(collection->entries[0].text, block + 1);
  EXPECT_EQ(test::notation(std::u16string_view(block + 1, 7)), "a⏎b②②n");
  EXPECT_EQ(describeEntries(collection->entries.get(), 1, block + 1, 7), "(n, a⏎b)");
}

TEST(ReadCollectionFile, SkippedFiles) {
  TempDir tmp;
  struct Row {
    const char* label;
    std::string path;
  } rows[] = {
      {"missing", tmp.file("missing.txt")},
      {"directory", tmp.makeDir("dir.txt")},
      {"empty", tmp.write("empty.txt", "")},
      {"mark only", tmp.write("mark.txt", bytes({0xFF, 0xFE}))},
      {"mark and one byte", tmp.write("mark1.txt", bytes({0xFF, 0xFE, 'A'}))},
      {"UTF-16BE", tmp.write("be.txt", bytes({0xFE, 0xFF, 0, 'A', 0, '\r', 0, '\n'}))},
      {"UTF-16BE mark only", tmp.write("be2.txt", bytes({0xFE, 0xFF}))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(readCollectionFile(row.path.c_str()), nullptr);
  }
  EXPECT_EQ(readCollectionFile(nullptr), nullptr);
}

// Malformed inputs kept as files; each must decode and split to exactly these entries.
TEST(ReadCollectionFile, MalformedFixtures) {
  struct Row {
    const char* file;
    Expected expected;
  } rows[] = {
      {"utf16_odd_length_lone_surrogates.txt",
       {CollectionFormat::SplitLines, 1, 15, "(–, A\\uD800) (–, \\uDC00B)"}},
      {"cp932_cut_lead_bytes.txt",
       {CollectionFormat::SplitLines, 0, 25, "(–, [SPLIT]x⏎A・) (–, B・)"}},
      {"aa_header_without_bracket.txt", {CollectionFormat::AaHeaders, 0, 23, "(cat⏎X⏎[AA, Y)"}},
      {"named_block_cut_end.txt", {CollectionFormat::MojieNameBlocks, 0, 45, "(a, X)"}},
      {"utf16_control_pairs_nul.txt",
       {CollectionFormat::ControlPairs, 1, 13, "(n\\u0000m, a\\u0000⏎b)"}},
      {"cp932_invalid_bytes_everywhere.txt",
       {CollectionFormat::AaHeaders, 0, 26, "(・, \uF8F1\u0080\uF8F0・␊あ\uF8F3) (・␍, )"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    checkLoaded(std::string(BRIMLET_TEST_DATA "/") + row.file, row.expected);
  }
}

}  // namespace
}  // namespace brimlet::collection
