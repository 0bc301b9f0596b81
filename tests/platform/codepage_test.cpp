#include "platform/codepage.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brimlet::platform {
namespace {

// One line of tests/data/cp932_cases.txt: bytes | expected units | label, in hexadecimal.
struct DecodingCase {
  std::vector<unsigned char> bytes;
  std::u16string units;
  std::string label;
  int line = 0;
};

std::vector<unsigned> parseHexWords(const std::string& field) {
  std::vector<unsigned> words;
  std::istringstream in(field);
  std::string word;
  while (in >> word)
    words.push_back(static_cast<unsigned>(std::stoul(word, nullptr, 16)));
  return words;
}

std::vector<DecodingCase> loadCases() {
  std::ifstream in(BRIMLET_TEST_DATA "/cp932_cases.txt");
  EXPECT_TRUE(in) << "cannot open cp932_cases.txt";
  std::vector<DecodingCase> cases;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.empty() || text[0] == '#') continue;
    std::size_t bar1 = text.find('|');
    std::size_t bar2 = text.find('|', bar1 + 1);
    EXPECT_NE(bar2, std::string::npos) << "malformed line " << line;
    if (bar2 == std::string::npos) continue;
    DecodingCase c;
    for (unsigned b : parseHexWords(text.substr(0, bar1)))
      c.bytes.push_back(static_cast<unsigned char>(b));
    for (unsigned u : parseHexWords(text.substr(bar1 + 1, bar2 - bar1 - 1)))
      c.units += static_cast<char16_t>(u);
    c.label = text.substr(bar2 + 1);
    c.line = line;
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string hexUnits(std::u16string_view units) {
  std::string out;
  char word[8];
  for (char16_t u : units) {
    std::snprintf(word, sizeof word, "%04X ", static_cast<unsigned>(u));
    out += word;
  }
  return out;
}

// Decodes a copy of the bytes that ends exactly where its allocation ends, so that the
// sanitizer build reports any read beyond the last byte.
DecodedText decodeExact(const std::vector<unsigned char>& bytes) {
  std::unique_ptr<unsigned char[]> block(new unsigned char[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), block.get());
  return decodeCodePage932(block.get(), bytes.size());
}

std::u16string view(const DecodedText& decoded) {
  return decoded.count == 0 ? std::u16string() : std::u16string(decoded.units.get(), decoded.count);
}

TEST(DecodeCodePage932, MatchesTheReferenceTable) {
  std::vector<DecodingCase> cases = loadCases();
  ASSERT_GT(cases.size(), 600u) << "the fixture lost its cases";
  for (const DecodingCase& c : cases) {
    SCOPED_TRACE("cp932_cases.txt line " + std::to_string(c.line) + ":" + c.label);
    DecodedText decoded = decodeExact(c.bytes);
    EXPECT_EQ(hexUnits(view(decoded)), hexUnits(c.units));
    EXPECT_LE(decoded.count, c.bytes.size());
  }
}

TEST(DecodeCodePage932, LongInputKeepsEveryUnitAcrossChunks) {
  // Far more units than one internal conversion chunk, with rejected bytes spread through it,
  // so that the counting pass and the filling pass both cross many chunk boundaries.
  std::vector<unsigned char> bytes;
  std::u16string expected;
  struct Piece {
    std::vector<unsigned char> bytes;
    std::u16string units;
  };
  const Piece pieces[] = {
      {{0x82, 0xA0}, u"\u3042"},           {{'a'}, u"a"},       {{0x85, 0x40}, u"\u30FB"},
      {{0x81, 0x0D, 0x0A}, u"\u30FB\r\n"}, {{0xFF}, u"\uF8F3"},
  };
  for (int k = 0; k < 20000; ++k) {
    const Piece& piece = pieces[k % std::size(pieces)];
    bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
    expected += piece.units;
  }
  bytes.push_back(0x9F);  // a cut sequence at the very end
  expected += u'\u30FB';

  DecodedText decoded = decodeExact(bytes);
  ASSERT_EQ(decoded.count, expected.size());
  std::u16string got = view(decoded);
  auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == got.end())
      << "first difference at unit " << (mismatch.first - got.begin());
}

TEST(DecodeCodePage932, NothingToDecode) {
  DecodedText empty = decodeCodePage932(nullptr, 0);
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.units, nullptr);
  unsigned char byte = 'x';
  EXPECT_EQ(decodeCodePage932(&byte, 0).count, 0u);
}

TEST(IconvHandle, UnknownEncodingGivesAnEmptyHandle) {
  EXPECT_FALSE(IconvHandle::open("UTF-16LE", "NO-SUCH-ENCODING-932"));
  IconvHandle handle = IconvHandle::open("UTF-16LE", "CP932");
  ASSERT_TRUE(handle);
  IconvHandle moved = std::move(handle);
  EXPECT_TRUE(moved);
  EXPECT_FALSE(handle);  // a moved-from handle is empty and closes nothing
}

}  // namespace
}  // namespace brimlet::platform
