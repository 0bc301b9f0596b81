#include "render/char_refs.h"

#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "render/named_char_refs.h"
#include "support/mona_metrics.h"
#include "support/notation.h"
#include "support/reference_font.h"

namespace brimlet::render {
namespace {

// Metrics without a font whose widths tell every unit apart: advance[u] = u + 1.
std::unique_ptr<GlyphMetrics> countingMetrics() {
  auto metrics = std::make_unique<GlyphMetrics>();
  for (std::size_t u = 0; u < metrics->advance.size(); ++u)
    metrics->advance[u] = static_cast<std::int32_t>(u + 1);
  return metrics;
}

// Decodes a copy of the text that ends where its allocation ends, so that reading one unit
// past it is caught by the address sanitizer.
DecodedChar decodeAlone(const GlyphMetrics& metrics, std::u16string_view text) {
  test::ExactText copy(text);
  GlyphCache glyphs(metrics);
  return decodeCharRef(glyphs, copy.data(), text.size());
}

struct Case {
  const char* text;  // notation
  std::u16string units;
  std::size_t consumed;
  std::int32_t width;  // with countingMetrics and no font
};

const Case kCases[] = {
    // Plain characters and an "&" that begins no reference.
    {"A", u"A", 1, 'A' + 1},
    {"&", u"&", 1, '&' + 1},
    {"&amp", u"&", 1, '&' + 1},
    {"&ampx;", u"&", 1, '&' + 1},
    {"&a", u"&", 1, '&' + 1},
    // Named references: whole name with its ";", case-sensitive, first row wins.
    {"&amp;", u"&", 5, '&' + 1},
    {"&amp;amp;", u"&", 5, '&' + 1},
    {"&Agrave;", u"\u00C0", 8, 0xC0 + 1},
    {"&agrave;", u"\u00E0", 8, 0xE0 + 1},
    {"&AMP;", u"&", 1, '&' + 1},
    {"&fnof;", u"&", 1, '&' + 1},
    {"&apos;", u"'", 6, '\'' + 1},
    {"&sup2;", u"\u00B2", 6, 0xB2 + 1},
    {"&sup;", u"\u2283", 5, 0x2283 + 1},
    {"&sup", u"&", 1, '&' + 1},
    {"&sup2", u"&", 1, '&' + 1},
    {"&lang;", u"\u2329", 6, 0x2329 + 1},
    {"&hearts;", u"\u2665", 8, 0x2665 + 1},
    // Decimal and hexadecimal references.
    {"&#65;", u"A", 5, 'A' + 1},
    {"&#0065;", u"A", 7, 'A' + 1},
    {"&#65;;", u"A", 5, 'A' + 1},
    {"&#x41;", u"A", 6, 'A' + 1},
    {"&#X41;", u"A", 6, 'A' + 1},
    {"&#x0x41;", u"A", 8, 'A' + 1},
    {"&#x 0X41;", u"A", 9, 'A' + 1},
    {"&#0x41;", u"&", 1, '&' + 1},
    {"&#x0x;", u"&", 1, '&' + 1},
    {"&# 65;", u"A", 6, 'A' + 1},
    {"&#\t\u3000 65;", u"A", 8, 'A' + 1},
    {"&#+65;", u"A", 6, 'A' + 1},
    {"&#⏎65;", u"A", 7, 'A' + 1},  // CR and LF are white space to the conversion
    {"&#;", std::u16string(1, u'\0'), 3, 1},
    {"&#x;", std::u16string(1, u'\0'), 4, 1},
    {"&# ;", u"&", 1, '&' + 1},
    {"&#- 5;", u"&", 1, '&' + 1},
    {"&#\uFF16\uFF15;", u"A", 5, 'A' + 1},
    {"&#\u0660\u0661;", u"\u0001", 5, 2},
    {"&#x\uFF14\u0E51;", u"A", 6, 'A' + 1},
    {"&#x\uFF21;", u"&", 1, '&' + 1},
    {"&#xFFFF;", u"\uFFFF", 8, 0xFFFF + 1},
    {"&#65", u"&", 1, '&' + 1},
    {"&#65⏎", u"&", 1, '&' + 1},
    {"&#65␊;", u"&", 1, '&' + 1},
    {"&#", u"&", 1, '&' + 1},
    {"&#x", u"&", 1, '&' + 1},
    {"&#x41", u"&", 1, '&' + 1},
    // Above U+FFFF: a surrogate pair, its width the font's (none here).
    {"&#x1F600;", u"\xD83D\xDE00", 9, 0},
    {"&#x10000;", u"\xD800\xDC00", 9, 0},
    {"&#x10FFFF;", u"\xDBFF\xDFFF", 10, 0},
    {"&#128512;", u"\xD83D\xDE00", 9, 0},
    // Negative or past U+10FFFF: unsigned 32 bits, units cut to 16 bits, width of those units.
    {"&#x110000;", u"\xDC00\xDC00", 10, 2 * (0xDC00 + 1)},
    {"&#-1;", u"\uD7BF\xDFFF", 5, 0xD7BF + 1 + 0xDFFF + 1},
    {"&#2147483648;", u"\uD7BF\xDFFF", 13, 0xD7BF + 1 + 0xDFFF + 1},  // saturates at 2^31 - 1
    {"&#99999999999999999999;", u"\uD7BF\xDFFF", 23, 0xD7BF + 1 + 0xDFFF + 1},
    {"&#-99999999999;", u"\uD7C0\xDC00", 15, 0xD7C0 + 1 + 0xDC00 + 1},  // saturates at -2^31
    {"&#x7FFFFFFF;", u"\uD7BF\xDFFF", 12, 0xD7BF + 1 + 0xDFFF + 1},
    // Past U+10FFFF, cut to a valid pair: measured as the one character it draws as.
    {"&#x4010000;", u"\xD800\xDC00", 11, 0},
    {"&#x8013C00;", u"\xD80F\xDC00", 11, 0},
};

TEST(DecodeCharRef, EdgeCases) {
  auto metrics = countingMetrics();
  for (const Case& row : kCases) {
    const std::u16string text = test::units(row.text);
    SCOPED_TRACE(test::notation(text));
    DecodedChar decoded = decodeAlone(*metrics, text);
    EXPECT_EQ(std::u16string(decoded.units, decoded.unitCount), row.units);
    EXPECT_EQ(decoded.consumed, row.consumed);
    EXPECT_EQ(decoded.width, row.width);
  }
}

// Every case cut after each of its units, in an allocation of exactly that length: nothing is
// read past the end, and what is decoded covers at most what remains.
TEST(DecodeCharRef, NeverReadsPastRemaining) {
  auto metrics = countingMetrics();
  for (const Case& row : kCases) {
    const std::u16string text = test::units(row.text);
    for (std::size_t length = 1; length <= text.size(); ++length) {
      SCOPED_TRACE(test::notation(text.substr(0, length)));
      DecodedChar decoded = decodeAlone(*metrics, std::u16string_view(text).substr(0, length));
      EXPECT_GE(decoded.consumed, 1u);
      EXPECT_LE(decoded.consumed, length);
      EXPECT_TRUE(decoded.unitCount == 1 || decoded.unitCount == 2);
      if (length < row.consumed) {
        EXPECT_EQ(decoded.consumed, 1u) << "a cut reference is plain";
      }
    }
  }
}

// With the real font, a character above U+FFFF is as wide as the glyph it is drawn with.
TEST(DecodeCharRef, SupplementaryWidthComesFromTheFont) {
  auto metrics = test::monaMetrics(-16);
  ASSERT_TRUE(metrics->font);
  test::ReferenceFace reference(test::kMonaPath, 16);
  const int missing = reference.advance(0);

  EXPECT_EQ(decodeAlone(*metrics, u"&#x1F600;").width, missing) << "Mona has no emoji";
  EXPECT_EQ(decodeAlone(*metrics, u"&#x41;").width, 10);
  EXPECT_EQ(decodeAlone(*metrics, u"&hearts;").width, metrics->advance[0x2665]);
  EXPECT_EQ(decodeAlone(*metrics, u"&#-1;").width,
            metrics->advance[0xD7BF] + metrics->advance[0xDFFF]);
}

// What a named reference decodes to when the table is scanned row by row from the first,
// each name compared with the text's beginning: the unit and the units covered.
std::pair<char16_t, std::size_t> byScanningTheTable(std::u16string_view text) {
  for (const NamedCharRef* row = kNamedCharRefs; !row->name.empty(); ++row) {
    if (text.starts_with(row->name)) return {row->value, row->name.size()};
  }
  return {text[0], 1};
}

TEST(NamedCharRefs, FoundExactlyAsAScanOfTheTableFindsThem) {
  // Every name, and around each one the texts a lookup could confuse with it: cut short, one
  // unit changed, case changed, longer, followed by more text; each also cut at every length.
  std::vector<std::u16string> texts = {u"&", u"&;", u"&&amp;", u"&amp&amp;", u"&;amp;"};
  for (const NamedCharRef* row = kNamedCharRefs; !row->name.empty(); ++row) {
    const std::u16string name(row->name);
    const std::u16string letters = name.substr(1, name.size() - 2);
    texts.push_back(name);
    texts.push_back(name + u"amp;");
    texts.push_back(u"&" + letters + u"x;");
    texts.push_back(u"&" + letters.substr(1) + u";");
    texts.push_back(u"&x" + letters + u";");
    texts.push_back(u"&" + letters + u";;");
    for (std::size_t k = 0; k < letters.size(); ++k) {
      std::u16string changed = name;
      changed[k + 1] = static_cast<char16_t>(changed[k + 1] ^ 0x20);  // the other case
      texts.push_back(changed);
      changed[k + 1] = u'~';
      texts.push_back(changed);
    }
  }
  const auto metrics = countingMetrics();
  for (const std::u16string& text : texts) {
    for (std::size_t length = 1; length <= text.size(); ++length) {
      const std::u16string_view cut(text.data(), length);
      SCOPED_TRACE(test::utf8(cut));
      const DecodedChar decoded = decodeAlone(*metrics, cut);
      const auto [unit, consumed] = byScanningTheTable(cut);
      EXPECT_EQ(decoded.units[0], unit);
      EXPECT_EQ(decoded.consumed, consumed);
    }
  }
}

TEST(NamedCharRefs, TableShape) {
  ASSERT_EQ(kNamedCharRefCount, 252u);
  EXPECT_TRUE(kNamedCharRefs[kNamedCharRefCount].name.empty()) << "the end row";
  std::set<std::u16string_view> names;
  std::map<std::string, std::pair<std::size_t, char16_t>> byName;  // row number from 1, value
  for (std::size_t i = 0; i < kNamedCharRefCount; ++i) {
    const NamedCharRef& row = kNamedCharRefs[i];
    const std::string name = test::utf8(row.name);
    SCOPED_TRACE("row " + std::to_string(i + 1) + " " + name);
    EXPECT_GE(row.name.size(), 4u);
    EXPECT_LE(row.name.size(), 10u);
    ASSERT_FALSE(row.name.empty());
    EXPECT_EQ(row.name.front(), u'&');
    EXPECT_EQ(row.name.back(), u';');
    for (char16_t c : row.name.substr(1, row.name.size() - 2))
      EXPECT_TRUE((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'));
    EXPECT_TRUE(names.insert(row.name).second) << "named twice";
    if (i < 96) {
      EXPECT_EQ(row.value, 0x9F + (i + 1)) << "the Latin-1 rows";
    }
    byName[name] = {i + 1, row.value};
  }

  const struct {
    const char* name;
    std::size_t row;  // 0: anywhere
    char16_t value;
  } telling[] = {
      {"&nbsp;", 1, 0x00A0},   {"&yuml;", 96, 0x00FF},   {"&quot;", 97, 0x0022},
      {"&apos;", 101, 0x0027}, {"&euro;", 129, 0x20AC},  {"&Alpha;", 130, 0x0391},
      {"&alpha;", 0, 0x03B1},  {"&sigmaf;", 0, 0x03C2},  {"&thetasym;", 0, 0x03D1},
      {"&upsih;", 0, 0x03D2},  {"&piv;", 0, 0x03D6},     {"&image;", 0, 0x2111},
      {"&real;", 0, 0x211C},   {"&larr;", 0, 0x2190},    {"&lArr;", 0, 0x21D0},
      {"&minus;", 0, 0x2212},  {"&lang;", 0, 0x2329},    {"&rang;", 0, 0x232A},
      {"&loz;", 0, 0x25CA},    {"&diams;", 252, 0x2666},
  };
  for (const auto& row : telling) {
    SCOPED_TRACE(row.name);
    auto found = byName.find(row.name);
    ASSERT_NE(found, byName.end());
    if (row.row != 0) {
      EXPECT_EQ(found->second.first, row.row);
    }
    EXPECT_EQ(found->second.second, row.value);
  }
  EXPECT_EQ(byName.count("&fnof;"), 0u);
}

}  // namespace
}  // namespace brimlet::render
