/*
 * Checks how a collection's bytes are told apart as UTF-8, UTF-16 or code page 932 when no mark
 * says which, and what the loader then makes of them. Byte strings go straight to the detector
 * first, then two files are written to a temporary directory and read whole, so the guess is
 * tested alone and through its effect on entries and the decoding record. A last test covers the
 * other way in, an encoding named by a word. The cases are tables whose label is traced, so a
 * failure names its row.
 */
#include "collection/encodings.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "collection/loader.h"
#include "support/notation.h"
#include "support/temp_dir.h"

namespace brimlet::collection {
namespace {

// The first two bytes dropped are the byte order mark; with it left in, the detector would have
// nothing to guess.
std::string unmarkedLe(std::u16string_view units) {
  return test::utf16LeFile(units).substr(2);
}
std::string unmarkedBe(std::u16string_view units) {
  return test::utf16BeFile(units).substr(2);
}

// The size goes along with the pointer because many inputs hold NUL bytes, which must count as
// content and not as an end.
SourceEncoding detect(const std::string& bytes) {
  return detectSourceEncoding(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Lines of full-width text (kanji, kana, U+3000) of the given length, each ended by LF.
std::u16string fullWidthLines(int lines, int length) {
  std::u16string text;
  // 24 units, each character being one unit. Each line starts the pattern afresh, so a line of 100
  // units is four whole rounds and the first four characters again.
  const std::u16string pattern = u"　やる夫は小説家になるようです　（おまけ）｀∀´";
  for (int line = 0; line < lines; ++line) {
    for (int k = 0; k < length; ++k)
      text += pattern[static_cast<std::size_t>(k) % pattern.size()];
    text += u'\n';
  }
  return text;
}

// A file without a mark is UTF-16 only when its units plainly are UTF-16 text; code page 932
// text stays code page 932 whatever NUL or control bytes it holds.
TEST(DetectSourceEncoding, UnmarkedUtf16OnlyWhenItsUnitsPlainlyAreText) {
  using E = SourceEncoding;
  const std::u16string split = u"やる夫\r\n[SPLIT]\r\n　　やらない夫 (´・ω・｀)\r\n";
  // A fixed seed, and a generator whose sequence the C++ standard defines, give the same noise on
  // each run. Its 4096 bytes are an even count, so an odd length cannot be what rules UTF-16 out.
  std::mt19937 random(29);
  std::string noise(4096, '\0');
  for (char& byte : noise)
    byte = static_cast<char>(random() & 0xFF);
  // Code page 932 text: "[SPLIT]" lines of kana, ASCII art, line breaks.
  const std::string cp932 =
      "\x82\xE2\x82\xE9\x95\x76\r\n[SPLIT]\r\n\x81\x40\x81\x40\x82\xE2\x82\xE7\x82\xC8\x82\xA2"
      "\x95\x76 (\x81\x4C\x81\x45\x83\xD6\x81\x45\x81\x4D)\r\n";
  // Each line is 5 * 4 + 2 = 22 bytes, so the cuts at 44 and 22 bytes further down fall on line
  // ends, and a NUL and LF put after them and one kanji start at an even offset, where they read
  // as a big-endian line feed.
  std::string kanjiLines;  // 漢字 five times and CR LF, lines of an even length
  for (int line = 0; line < 30; ++line) {
    for (int k = 0; k < 5; ++k)
      kanjiLines += "\x8A\xBF\x8E\x9A";
    kanjiLines += "\r\n";
  }
  // Read as big-endian units, a line is U+B1B2, U+B3B4, U+000A: two Hangul syllables and a line
  // feed. Valid units and regular line breaks must therefore not be enough to call it UTF-16.
  std::string katakanaLines;
  for (int line = 0; line < 10; ++line)
    katakanaLines += std::string("\xB1\xB2\xB3\xB4\0\n", 6);
  std::string asciiArt;
  // Ten lines of 31 bytes and twenty of 32 make 950, an even total, so the LF and NUL added after
  // this text in one row line up as a little-endian line feed.
  for (int line = 0; line < 30; ++line)
    asciiArt += "  |  ____  |  ||  (__)  ||  " + std::to_string(line) + "\r\n";
  struct Row {
    const char* label;
    // Literals with a NUL inside are given their length, or the string would end at the first one.
    // Some are also split in two, because a hex escape would otherwise take a following letter
    // such as "a" or "b" as another digit.
    std::string bytes;
    SourceEncoding expected;
  } rows[] = {
      // Must be UTF-16.
      {"LE: [SPLIT] lines with CR LF", unmarkedLe(split), E::Utf16LeUnmarked},
      {"BE: [SPLIT] lines with CR LF", unmarkedBe(split), E::Utf16BeUnmarked},
      {"LE: ASCII only", unmarkedLe(u"[AA][cat]\n ^_^\n"), E::Utf16LeUnmarked},
      {"BE: ASCII only", unmarkedBe(u"[AA][cat]\n ^_^\n"), E::Utf16BeUnmarked},
      {"LE: full-width lines of 100 units with LF alone", unmarkedLe(fullWidthLines(20, 100)),
       E::Utf16LeUnmarked},
      {"BE: full-width lines of 100 units with LF alone", unmarkedBe(fullWidthLines(20, 100)),
       E::Utf16BeUnmarked},
      {"LE: control pairs", unmarkedLe(u"a\u0001\u0001b\u0002\u0002cat\r\n"), E::Utf16LeUnmarked},
      {"LE: beyond the BMP", unmarkedLe(u"\U0001F63A ねこ\r\n"), E::Utf16LeUnmarked},
      {"LE: kaomoji of other scripts", unmarkedLe(u"( ͡° ͜ʖ ͡°) ಠ_ಠ (ง •̀_•́)ง ┌─┐ ⠿\r\n"),
       E::Utf16LeUnmarked},
      {"LE: one letter and a line break", unmarkedLe(u"A\n"), E::Utf16LeUnmarked},
      // Well-formed UTF-8 is UTF-8 even when its units would pass for UTF-16.
      {"UTF-8 that would pass for UTF-16LE",
       std::string("\xC3\xA9"
                   "a\0\n\0b\0c\0",
                   10),
       E::Utf8},
      // Must stay code page 932.
      {"code page 932 text", cp932, E::CodePage932},
      {"code page 932 text with a NUL", std::string("\x82\xA0\0\x82\xA2\r\n", 7) + cp932,
       E::CodePage932},
      {"kanji lines, a NUL beside one line break",
       kanjiLines + std::string("\x8A\xBF\0\n", 4) + kanjiLines, E::CodePage932},
      {"a short kanji text, a NUL beside one of its line breaks",
       kanjiLines.substr(0, 44) + std::string("\x8A\xBF\0\n", 4) + kanjiLines.substr(0, 22),
       E::CodePage932},
      {"one long kanji line ending in NUL and LF",
       std::string(560, '\x9F') + std::string("\0\n", 2), E::CodePage932},
      {"half-width katakana lines, each with a NUL before its line break", katakanaLines,
       E::CodePage932},
      {"NUL after a line break at an even offset", asciiArt + std::string("\n\0", 2) + asciiArt,
       E::CodePage932},
      {"NUL padding at the end", cp932 + std::string(64, '\0'), E::CodePage932},
      {"control pairs and escapes", "\x1B[31m\x82\xA0\x01\x01\x82\xA2\x02\x02name\r\n\x1B[0m\r\n",
       E::CodePage932},
      {"ASCII art of even length", asciiArt, E::CodePage932},
      {"kanji of even length", "\x88\x9F\x88\xA0\x88\xA1\x88\xA2", E::CodePage932},
      {"random bytes", noise, E::CodePage932},
      {"two bytes: a letter and NUL", std::string("A\0", 2), E::CodePage932},
      {"an odd length", unmarkedLe(u"[SPLIT]\r\n") + "x", E::CodePage932},
      {"UTF-16 with a NUL unit", unmarkedLe(std::u16string(u"a\0b\r\n", 5)), E::CodePage932},
      {"UTF-16 with a lone high surrogate",
       unmarkedLe(u"a\xD800"
                  u"b\r\n"),
       E::CodePage932},
      {"UTF-16 with a lone low surrogate",
       unmarkedLe(u"a\xDC00"
                  u"b\r\n"),
       E::CodePage932},
      {"UTF-16 without a line break", unmarkedLe(u"(´・ω・｀) ねこ"), E::CodePage932},
      {"two bytes: a line break and NUL", std::string("\n\0", 2), E::CodePage932},
      {"UTF-16 with a line break of the other byte order", unmarkedLe(u"abcdefgh\r\n\u0A00"),
       E::CodePage932},
      {"UTF-16 with an escape", unmarkedLe(u"a\u001B[31m\r\n"), E::CodePage932},
      {"UTF-16 with a C1 control", unmarkedLe(u"a\u0085b\r\n"), E::CodePage932},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(detect(row.bytes), row.expected);
  }
}

// Read as UTF-16 without a mark: the layout's markers are found, the text is the units, and the
// record says how it was told.
TEST(ReadCollectionFile, UnmarkedUtf16IsReadAsItsUnitsAndSaysSo) {
  const std::u16string text = u"やる夫\r\n[SPLIT]\r\n　　やらない夫\r\n";
  test::TempDir tmp;
  struct Row {
    const char* label;
    std::string bytes;
    TextEncoding encoding;
  } rows[] = {
      {"LE", unmarkedLe(text), TextEncoding::Utf16Le},
      {"BE", unmarkedBe(text), TextEncoding::Utf16Be},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = tmp.write(std::string(row.label) + ".txt", row.bytes);
    std::unique_ptr<ArtCollection> collection = readCollectionFile(path.c_str());
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->format, CollectionFormat::SplitLines);
    // Fatal on a mismatch, since the next check indexes the second entry.
    ASSERT_EQ(collection->entryCount, 2u);
    EXPECT_EQ(test::notation({collection->entries[1].text, collection->entries[1].textLength}),
              "　　やらない夫");
    // Entries point into the collection's text buffer, so equal addresses mean that the first one
    // starts at the very first unit.
    EXPECT_EQ(collection->entries[0].text, collection->textBuffer.get()) << "no mark before it";
    EXPECT_EQ(collection->decoding.encoding, row.encoding);
    // The encoding alone does not tell a guess from a mark; this flag does.
    EXPECT_TRUE(collection->decoding.unmarkedUtf16);
    EXPECT_EQ(collection->decoding.invalid, 0u);
  }
}

// Only the case of ASCII letters is forgiven: a missing hyphen, a trailing space, full-width
// letters or an empty word give no encoding.
TEST(TextEncodingNamed, WordsAndAliasesInAnyCase) {
  struct Row {
    const char* word;
    std::optional<TextEncoding> expected;
  } rows[] = {
      {"cp932", TextEncoding::CodePage932},
      {"CP932", TextEncoding::CodePage932},
      {"shift_jis", TextEncoding::CodePage932},
      {"Shift_JIS", TextEncoding::CodePage932},
      {"sjis", TextEncoding::CodePage932},
      {"SJIS", TextEncoding::CodePage932},
      {"utf-8", TextEncoding::Utf8},
      {"UTF-8", TextEncoding::Utf8},
      {"utf-16le", TextEncoding::Utf16Le},
      {"UTF-16LE", TextEncoding::Utf16Le},
      {"utf-16be", TextEncoding::Utf16Be},
      {"Utf-16Be", TextEncoding::Utf16Be},
      {"euc-jp", TextEncoding::EucJp},
      {"EUC-JP", TextEncoding::EucJp},
      {"utf8", std::nullopt},
      {"utf-16", std::nullopt},
      {"eucjp", std::nullopt},
      {"cp932 ", std::nullopt},
      {"", std::nullopt},
      {"ｃｐ９３２", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(textEncodingNamed(row.word), row.expected);
  }
  // Every row's own word names it.
  for (const TextEncodingRow& row : textEncodings()) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(textEncodingNamed(row.word), row.encoding);
    // Compares addresses, so the lookup must return the table's own row and not an equal copy. It
    // also fails if two rows share an encoding, as one lookup cannot give both. The loop variable
    // has to stay a reference for this to work.
    EXPECT_EQ(&textEncodingRow(row.encoding), &row);
  }
}

}  // namespace
}  // namespace brimlet::collection
