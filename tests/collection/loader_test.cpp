/*
 * Tests how the bytes of a file become a collection. Table rows are written to files in a
 * temporary directory, read back through readCollectionFile or readInput, and compared by format,
 * encoding, entries and fault counts. Layouts go through checkLoaded and the readable notation,
 * which also fails a test whose views point outside the text; plain files go through
 * expectOneEntry, which compares the units themselves. Detection is also called straight on the
 * bytes, so that a wrong guess and a wrong decoding fail apart. Further tests read samples and
 * fixtures kept on disk and a corpus made by a python3 script.
 */
#include "collection/loader.h"

#include <gtest/gtest.h>

#include "collection/entries.h"
#include "platform/files.h"
#include "support/notation.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet::collection {
namespace {

using test::TempDir;

// Building from the iterator range keeps zero bytes, which UTF-16 content is full of; a plain
// literal converted to std::string would end at the first of them.
std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// What reading one file must give: the layout, where the text begins in textBuffer (1 after the
// mark of a UTF-16LE file), its count of units, and the entries in the notation.
struct Expected {
  CollectionFormat format;
  // Counted in char16_t units, not bytes. It is 1 for UTF-16BE files with a mark as well, and 0
  // where a dropped UTF-8 signature leaves nothing in front of the text.
  std::uint64_t textOffset;
  // Units after textOffset, so a surrogate pair counts as two and CR LF as two. It bounds where
  // entries may point: describeEntries fails the test for a view that reaches past it.
  std::uint64_t count;
  const char* entries;
};

// The ASSERT lines leave only this helper, not the calling test, so the remaining rows of a table
// still run after one row fails.
void checkLoaded(const std::string& path, const Expected& expected) {
  std::unique_ptr<ArtCollection> collection = readCollectionFile(path.c_str());
  ASSERT_NE(collection, nullptr);
  ASSERT_NE(collection->textBuffer, nullptr);
  EXPECT_EQ(collection->format, expected.format);
  // The views are checked against the text after the mark, so an entry that took in the mark
  // itself would be reported as lying outside.
  const char16_t* text = collection->textBuffer.get() + expected.textOffset;
  EXPECT_EQ(
      describeEntries(collection->entries.get(), collection->entryCount, text, expected.count),
      expected.entries);
}

// A record of one plain entry of exactly these units.
void expectOneEntry(const ArtCollection* collection, const std::u16string& units) {
  // Both arguments of the later checks are read through this pointer, so null, a wrong layout or a
  // wrong entry count must end the helper before entries[0] is touched.
  ASSERT_NE(collection, nullptr);
  ASSERT_EQ(collection->format, CollectionFormat::Plain);
  ASSERT_EQ(collection->entryCount, 1u);
  const ArtEntry& entry = collection->entries[0];
  const std::u16string_view text(entry.text, entry.textLength);
  // Compared twice: the notation makes a readable failure message, and the comparison of units
  // below holds whatever way the notation writes them.
  EXPECT_EQ(test::notation(text), test::notation(units));
  EXPECT_TRUE(text == units);
}

TEST(ReadCollectionFile, DecodesByTheFirstTwoBytes) {
  // Worked rows: FF FE 41 00 42 leaves three bytes after the mark, which make one unit and an odd
  // byte that is dropped, so count is 1. 3D D8 3A DE 42 30 is the pair D83D DE3A and then 3042, so
  // count is 3. FE FE and a lone FF are no marks and are read as code page 932 single bytes. In
  // the last row each header takes 7 units, each line break 2 and each text 1: 7+2+1+2+7+2+1 = 22.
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
      {"UTF-8 signature is dropped",
       bytes({0xEF, 0xBB, 0xBF, 'A'}),
       {CollectionFormat::Plain, 0, 1, "(–, A)"}},
      {"UTF-16BE with mark",
       bytes({0xFE, 0xFF, 0, 'A', 0, '\r', 0, '\n'}),
       {CollectionFormat::Plain, 1, 3, "(–, A⏎)"}},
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
  // The number gives every row a file of its own in the shared directory, so no row reads what
  // another wrote.
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    checkLoaded(tmp.write("in" + std::to_string(index++) + ".txt", row.content), row.expected);
  }
}

// Each row: the bytes of a file, the encoding they are taken for and the units of the text (one
// plain entry, so the entry is the whole text).
TEST(ReadCollectionFile, DecodesEachEncoding) {
  using E = SourceEncoding;
  // How the U+FFFD are counted: in E0 80 AF the byte 80 cannot follow E0, so each of the three
  // bytes is a fault of its own. F0 9F 98 at the end is a correct beginning that was cut, so it
  // gives a single U+FFFD. Without a signature one fault changes the reading of the whole file: E3
  // 81 82 E3 81 becomes the pairs E3 81 and 82 E3 and the lone lead byte 81.
  struct Row {
    const char* label;
    std::string content;
    // What detection must answer. Pure ASCII is expected as CodePage932, not Utf8, so a file needs
    // at least one multi-byte sequence to be taken for UTF-8 without a signature.
    SourceEncoding encoding;
    // Line breaks are expected as they stand in the file: CR LF stays two units and a single LF
    // stays one.
    std::u16string units;
  } rows[] = {
      {"UTF-16LE", bytes({0xFF, 0xFE, 0x42, 0x30, '\n', 0}), E::Utf16Le, u"あ\n"},
      {"UTF-16BE", bytes({0xFE, 0xFF, 0x30, 0x42, 0, '\n'}), E::Utf16Be, u"あ\n"},
      {"UTF-16BE beyond the BMP", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x3A, 0x30, 0x42}),
       E::Utf16Be, u"\U0001F63Aあ"},
      {"UTF-16BE, odd length", bytes({0xFE, 0xFF, 0, 'A', 0}), E::Utf16Be, u"A"},
      {"UTF-8 with signature", bytes({0xEF, 0xBB, 0xBF, 0xE3, 0x81, 0x82, '\r', '\n'}),
       E::Utf8Signed, u"あ\r\n"},
      {"only the first signature is dropped", bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'A'}),
       E::Utf8Signed, u"\uFEFFA"},
      {"UTF-8 without signature", bytes({0xE3, 0x81, 0x82, 0xE4, 0xB8, 0x80}), E::Utf8, u"あ一"},
      {"UTF-8, one two-byte sequence", "caf\xC3\xA9", E::Utf8, u"café"},
      {"UTF-8 beyond the BMP is a surrogate pair", bytes({0xF0, 0x9F, 0x98, 0xBA, 'A'}), E::Utf8,
       u"\U0001F63AA"},
      {"UTF-8, the highest code point", bytes({0xF4, 0x8F, 0xBF, 0xBF}), E::Utf8, u"\U0010FFFF"},
      {"ASCII only", "plain\r\n", E::CodePage932, u"plain\r\n"},
      // Ill-formed UTF-8 after a signature: one U+FFFD for each maximal ill-formed subpart.
      {"overlong two-byte form", bytes({0xEF, 0xBB, 0xBF, 0xC0, 0xAF, 'A'}), E::Utf8Signed,
       u"\uFFFD\uFFFDA"},
      {"overlong three-byte form", bytes({0xEF, 0xBB, 0xBF, 0xE0, 0x80, 0xAF}), E::Utf8Signed,
       u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte form", bytes({0xEF, 0xBB, 0xBF, 0xF0, 0x8F, 0xBF, 0xBF}), E::Utf8Signed,
       u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", bytes({0xEF, 0xBB, 0xBF, 0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF}), E::Utf8Signed,
       u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", bytes({0xEF, 0xBB, 0xBF, 0xF4, 0x90, 0x80, 0x80, 0xF5, 0x80}),
       E::Utf8Signed, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut at the end", bytes({0xEF, 0xBB, 0xBF, 'A', 0xF0, 0x9F, 0x98}), E::Utf8Signed,
       u"A\uFFFD"},
      {"cut before a character", bytes({0xEF, 0xBB, 0xBF, 0xE3, 0x81, '\n', 0xC2, 0xC2, 0xA9}),
       E::Utf8Signed, u"\uFFFD\n\uFFFD©"},
      {"stray continuation bytes", bytes({0xEF, 0xBB, 0xBF, 'A', 0x80, 0xBF, 'B', 0xFF}),
       E::Utf8Signed, u"A\uFFFD\uFFFDB\uFFFD"},
      {"mixed",
       bytes({0xEF, 0xBB, 0xBF, 0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80,
              0xBF, 0x64}),
       E::Utf8Signed, u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      // Without a signature, anything ill-formed is code page 932 text, decoded as ever.
      {"overlong form without signature", bytes({0xC0, 0xAF}), E::CodePage932, u"ﾀｯ"},
      {"surrogate without signature", bytes({0xED, 0xA0, 0x80}), E::CodePage932, u"恝\u0080"},
      {"UTF-8 cut at the end without signature", bytes({0xE3, 0x81, 0x82, 0xE3, 0x81}),
       E::CodePage932, u"縺ゅ・"},
      {"half-width katakana", bytes({0xB1, 0xB2, 0xB3, '\r', '\n'}), E::CodePage932, u"ｱｲｳ\r\n"},
      {"pairs that begin like UTF-8", bytes({0xE3, 0x81, 0x82, 0xA0}), E::CodePage932, u"縺あ"},
      {"pairs with UTF-8 lead bytes", bytes({0xE8, 0xA8, 0x80, 0x8E, 0x9A}), E::CodePage932,
       u"險\u0080字"},
  };
  TempDir tmp;
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The size is passed along with the pointer because the content may hold zero bytes, so its
    // end cannot be found by looking for one.
    const auto* data = reinterpret_cast<const unsigned char*>(row.content.data());
    EXPECT_EQ(detectSourceEncoding(data, row.content.size()), row.encoding);
    const std::string path = tmp.write("e" + std::to_string(index++) + ".txt", row.content);
    // The temporary collection lives until the end of this full statement, so the raw pointer
    // stays valid during the call. It must not be stored for later use.
    expectOneEntry(readCollectionFile(path.c_str()).get(), row.units);
  }
}

// With an encoding asked for, every file is read in it: its own mark dropped, any other mark
// read as text, and each byte sequence not valid in it read as ・ and counted.
TEST(ReadCollectionFile, ReadsEveryFileInTheEncodingAsked) {
  using T = TextEncoding;
  // What counts as one fault depends on the bytes. A9 A1 is a complete EUC-JP pair without a
  // character and gives one ・, as do the three bytes 8F A1 A1. A lead byte before a line break
  // gives one ・ and leaves the break alone, so 61 A4 0A FF has two faults. 8F B0 cut at the end
  // gives two, one for each byte, whereas UTF-8 E3 81 cut at the end gives one.
  struct Row {
    const char* label;
    std::string content;
    TextEncoding asked;
    std::u16string units;
    std::uint64_t invalid;
  } rows[] = {
      {"EUC-JP kana and kanji", bytes({0xA4, 0xE4, 0xA4, 0xEB, 0xC9, 0xD7, '\r', '\n'}), T::EucJp,
       u"やる夫\r\n", 0},
      {"EUC-JP half-width katakana", bytes({0x8E, 0xB1, 0x8E, 0xB2}), T::EucJp, u"ｱｲ", 0},
      {"EUC-JP of JIS X 0212", bytes({0x8F, 0xB0, 0xA1}), T::EucJp, u"丂", 0},
      {"EUC-JP NEC and IBM rows as code page 932 has them",
       bytes({0xAD, 0xA1, 0x8F, 0xD4, 0xE3, 0x8F, 0xF4, 0xFB, 0x8F, 0xF3, 0xF3}), T::EucJp,
       u"①纊髙ⅰ", 0},
      {"EUC-JP wave dash, parallel, minus as code page 932 has them",
       bytes({0xA1, 0xC1, 0xA1, 0xC2, 0xA1, 0xDD}), T::EucJp, u"～∥－", 0},
      {"EUC-JP: a pair of no character", bytes({0xA9, 0xA1, 'x'}), T::EucJp, u"・x", 1},
      {"EUC-JP: 8F and a pair of no character", bytes({0x8F, 0xA1, 0xA1, 'x'}), T::EucJp, u"・x",
       1},
      {"EUC-JP: a lead byte before a line break", bytes({'a', 0xA4, '\n', 0xFF}), T::EucJp,
       u"a・\n・", 2},
      {"EUC-JP: cut at the end", bytes({0xA4, 0xA2, 0x8F, 0xB0}), T::EucJp, u"あ・・", 2},
      {"code page 932 asked for UTF-8 bytes", bytes({0xE3, 0x81, 0x82}), T::CodePage932, u"縺・",
       1},
      {"code page 932: no mark to drop", bytes({0xFF, 0xFE, 'A'}), T::CodePage932, u"\uF8F3\uF8F2A",
       0},
      {"UTF-8: the signature dropped", bytes({0xEF, 0xBB, 0xBF, 0xE3, 0x81, 0x82}), T::Utf8, u"あ",
       0},
      {"UTF-8: code page 932 bytes", bytes({0x82, 0xA0, 'A'}), T::Utf8, u"・・A", 2},
      {"UTF-8: cut at the end", bytes({'A', 0xE3, 0x81}), T::Utf8, u"A・", 1},
      {"UTF-16LE without a mark", bytes({'A', 0, 0x42, 0x30}), T::Utf16Le, u"Aあ", 0},
      {"UTF-16LE: the mark dropped", bytes({0xFF, 0xFE, 'A', 0}), T::Utf16Le, u"A", 0},
      {"UTF-16LE: the other mark is text", bytes({0xFE, 0xFF, 'A', 0}), T::Utf16Le, u"\uFFFEA", 0},
      {"UTF-16LE: an odd last byte", bytes({'A', 0, 'B'}), T::Utf16Le, u"A・", 1},
      {"UTF-16LE: lone surrogates", bytes({0x00, 0xD8, 'A', 0, 0x00, 0xDC}), T::Utf16Le, u"・A・",
       2},
      {"UTF-16LE: a pair stays", bytes({0x3D, 0xD8, 0x3A, 0xDE}), T::Utf16Le, u"\U0001F63A", 0},
      {"UTF-16BE without a mark", bytes({0, 'A', 0x30, 0x42}), T::Utf16Be, u"Aあ", 0},
      {"UTF-16BE: the mark dropped, an odd last byte", bytes({0xFE, 0xFF, 0, 'A', 'B'}), T::Utf16Be,
       u"A・", 1},
  };
  TempDir tmp;
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = tmp.write("asked" + std::to_string(index++), row.content);
    std::unique_ptr<ArtCollection> collection = readCollectionFile(path.c_str(), row.asked);
    // A fatal failure inside the helper returns only from the helper. This wrapper ends the test
    // too, because the lines below dereference the collection, which may be null.
    ASSERT_NO_FATAL_FAILURE(expectOneEntry(collection.get(), row.units));
    EXPECT_EQ(collection->decoding.encoding, row.asked);
    EXPECT_TRUE(collection->decoding.asked);
    // Stays false even for the rows of UTF-16 without a mark, since there the encoding was named
    // and not found out.
    EXPECT_FALSE(collection->decoding.unmarkedUtf16);
    EXPECT_EQ(collection->decoding.invalid, row.invalid);
    EXPECT_EQ(collection->decoding.standIn, u'・');
  }
}

// Without an encoding asked for, what is not valid is counted too: code page 932's stand-ins
// (not its five single bytes, which Windows decodes) and the U+FFFD of UTF-8 after a signature.
TEST(ReadCollectionFile, CountsWhatIsNotValidInTheEncodingDetected) {
  // The three faults of the second row are 82 before a space, the pair 85 40, which has no
  // character, and the lead byte 81 at the end. In the UTF-8 row they are the stray 80 and the C2
  // that is cut off. The UTF-16LE row has a lone surrogate and an odd last byte, yet expects 0:
  // detected by its mark, such a file is not checked as one whose encoding was asked for.
  struct Row {
    const char* label;
    std::string content;
    TextEncoding encoding;
    std::uint64_t invalid;
    // Expected even where nothing is invalid, so the field has a fixed value for each kind of file
    // and not only after a fault.
    char16_t standIn;
  } rows[] = {
      {"code page 932 without faults", "\x82\xA0\x80\xA0\xFD", TextEncoding::CodePage932, 0, u'・'},
      {"code page 932 with three", "\x82\x20\x85\x40\x81", TextEncoding::CodePage932, 3, u'・'},
      {"UTF-8 after a signature", bytes({0xEF, 0xBB, 0xBF, 'A', 0x80, 0xC2}), TextEncoding::Utf8, 2,
       u'\uFFFD'},
      {"UTF-16LE with a mark keeps a lone surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 'A'}),
       TextEncoding::Utf16Le, 0, u'・'},
  };
  TempDir tmp;
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = tmp.write("found" + std::to_string(index++), row.content);
    std::unique_ptr<ArtCollection> collection = readCollectionFile(path.c_str());
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->decoding.encoding, row.encoding);
    EXPECT_FALSE(collection->decoding.asked);
    EXPECT_EQ(collection->decoding.invalid, row.invalid);
    EXPECT_EQ(collection->decoding.standIn, row.standIn);
  }
}

// Looks for the UTF-16LE mark only. A sample that begins with FE FF would therefore be held to the
// code page 932 expectation below.
bool hasMark(const std::string& content) {
  return content.starts_with("\xFF\xFE");
}

// Real code page 932 text is practically never well-formed UTF-8: none of the sample collections
// nor any file of the benchmark's corpus is taken for it, while the UTF-8 samples are.
TEST(DetectSourceEncoding, SamplesKeepTheirEncoding) {
  TempDir tmp;
  const std::string corpus = tmp.makeDir("corpus");
  // Both paths are quoted for the shell, so a space in the source or temporary directory does not
  // split an argument.
  const std::string generate = "python3 " +
                               test::shellQuote(BRIMLET_EXAMPLES "/../bench/make_corpus.py") + " " +
                               test::shellQuote(corpus);
  // Fatal, because without the generated files the loop below would have only the samples to
  // check.
  ASSERT_EQ(test::runCommand(generate).status, 0) << generate;

  std::vector<std::string> files;
  // namesIn gives bare names, so the directory is put in front again. Files that do not end in
  // .txt, such as other material kept beside the samples, are left out.
  for (const std::string& dir : {std::string(BRIMLET_EXAMPLES), corpus})
    for (const std::string& name : test::namesIn(dir))
      if (name.ends_with(".txt")) files.push_back(dir + "/" + name);
  int codePage932 = 0;
  int utf8 = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string content = test::readFile(file);
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    const SourceEncoding encoding = detectSourceEncoding(data, content.size());
    // The expectation comes from the file's path and not from its bytes, so the detector is not
    // checked against itself. Files with a UTF-16LE mark match neither branch and are not counted.
    if (file.find("utf8") != std::string::npos) {
      EXPECT_TRUE(encoding == SourceEncoding::Utf8 || encoding == SourceEncoding::Utf8Signed);
      ++utf8;
    } else if (!hasMark(content)) {
      EXPECT_EQ(encoding, SourceEncoding::CodePage932);
      ++codePage932;
    }
  }
  // The minimum counts keep the test from passing on nothing: with an empty or moved directory the
  // loop would run without a single check. Adding samples does not break them, removing or
  // renaming some may.
  EXPECT_GE(codePage932, 6 + 3) << "every layout's sample and the corpus' three files";
  EXPECT_GE(utf8, 1);
}

// Names and texts of every entry, in order.
std::vector<std::u16string> entryTexts(const ArtCollection& collection) {
  // Two strings for each entry, so entry k has its name at 2k and its text at 2k + 1. Comparing
  // two such lists thereby compares the number of entries as well.
  std::vector<std::u16string> texts;
  for (std::uint64_t k = 0; k < collection.entryCount; ++k) {
    const ArtEntry& entry = collection.entries[k];
    // A null name is swapped for an empty literal so that no string is built from a null pointer.
    // An entry without a name and one with an empty name come out the same here.
    texts.emplace_back(entry.name != nullptr ? entry.name : u"", entry.nameLength);
    texts.emplace_back(entry.text, entry.textLength);
  }
  return texts;
}

TEST(ReadCollectionFile, UtfEightSampleHoldsWhatItsTwinsHold) {
  std::unique_ptr<ArtCollection> utf8 = readCollectionFile(BRIMLET_EXAMPLES "/aa-utf8.txt");
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(utf8->format, CollectionFormat::AaHeaders);
  EXPECT_EQ(utf8->entryCount, 3u);
  // The same collection saved in two other encodings must give equal entries, which shows that
  // splitting does not depend on how the text was stored.
  for (const char* twin : {BRIMLET_EXAMPLES "/aa-utf16.txt", BRIMLET_EXAMPLES "/aa-cp932.txt"}) {
    SCOPED_TRACE(twin);
    std::unique_ptr<ArtCollection> other = readCollectionFile(twin);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->format, utf8->format);
    EXPECT_TRUE(entryTexts(*other) == entryTexts(*utf8));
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
  // Borrowed from the collection, which must outlive every use of the pointer below.
  const char16_t* block = collection->textBuffer.get();
  EXPECT_EQ(block[0], u'\uFEFF') << "the block begins with the mark";
  // Equal addresses, not merely equal text: the entry is a view into the block, one unit past the
  // mark, and no copy was made.
  EXPECT_EQ(collection->entries[0].text, block + 1);
  // The two units of ①① became a line break of two units, so nothing moved and the text still has
  // 7 units: 1+2+1+2+1. The pair ②② that parts the text from its name stays as it was.
  EXPECT_EQ(test::notation(std::u16string_view(block + 1, 7)), "a⏎b②②n");
  EXPECT_EQ(describeEntries(collection->entries.get(), 1, block + 1, 7), "(n, a⏎b)");
}

TEST(ReadCollectionFile, SkippedFiles) {
  TempDir tmp;
  // The paths are made while the table is filled, so the directory has to be declared before it. A
  // mark followed by one byte holds no whole unit, hence no text, and is skipped like the mark
  // alone.
  struct Row {
    const char* label;
    std::string path;
  } rows[] = {
      {"missing", tmp.file("missing.txt")},
      {"directory", tmp.makeDir("dir.txt")},
      {"empty", tmp.write("empty.txt", "")},
      {"mark only", tmp.write("mark.txt", bytes({0xFF, 0xFE}))},
      {"mark and one byte", tmp.write("mark1.txt", bytes({0xFF, 0xFE, 'A'}))},
      {"UTF-16BE mark only", tmp.write("be2.txt", bytes({0xFE, 0xFF}))},
      {"UTF-16BE mark and one byte", tmp.write("be3.txt", bytes({0xFE, 0xFF, 'A'}))},
      {"UTF-8 signature only", tmp.write("sig.txt", bytes({0xEF, 0xBB, 0xBF}))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(readCollectionFile(row.path.c_str()), nullptr);
  }
  EXPECT_EQ(readCollectionFile(nullptr), nullptr);
}

// Named to be text, a file is only a mark when it holds exactly the mark of that encoding.
TEST(ReadInput, OnlyTheMarkOfTheEncodingAskedIsNoText) {
  TempDir tmp;
  // Bytes that are a mark in one encoding are text in another: FF FE asked for as code page 932 is
  // two characters, and FE FF asked for as UTF-16LE is the single unit FFFE. The PNG row shows
  // that naming an encoding also overrides the refusal of binary formats.
  struct Row {
    const char* label;
    std::string content;
    TextEncoding asked;
    SkippedInput::Why why;
  } rows[] = {
      {"UTF-16LE mark as UTF-16LE", bytes({0xFF, 0xFE}), TextEncoding::Utf16Le,
       SkippedInput::Why::OnlyMark},
      {"UTF-8 signature as UTF-8", bytes({0xEF, 0xBB, 0xBF}), TextEncoding::Utf8,
       SkippedInput::Why::OnlyMark},
      {"UTF-16LE mark as code page 932", bytes({0xFF, 0xFE}), TextEncoding::CodePage932,
       SkippedInput::Why::None},
      {"UTF-16BE mark as UTF-16LE", bytes({0xFE, 0xFF}), TextEncoding::Utf16Le,
       SkippedInput::Why::None},
      {"a PNG signature as EUC-JP", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}),
       TextEncoding::EucJp, SkippedInput::Why::None},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = tmp.write("m" + std::to_string(index++), row.content);
    // A new object for each row, so a reason left by the row before cannot make this one pass.
    SkippedInput skipped;
    std::unique_ptr<ArtCollection> collection = readInput(path.c_str(), skipped, row.asked);
    EXPECT_EQ(skipped.why, row.why);
    // A collection must come back exactly when no reason is given; null without a reason fails
    // here, and so does a reason together with a collection.
    EXPECT_EQ(collection != nullptr, row.why == SkippedInput::Why::None);
  }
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
