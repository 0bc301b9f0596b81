#include "support/markup.h"

#include <gtest/gtest.h>

namespace brimlet::test {
namespace {

TEST(HtmlReader, TokenizesTagsAttributesAndDecodedText) {
  const HtmlTokens parsed = tokenizeHtml(
      "<!DOCTYPE html><P Title='a&quot;b'>x &amp; &lt;y&gt; &#x263A;&#9829;</p>"
      "<!-- <b> --><img src=x onerror=alert(1)><style>a>b{}</style>");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.tokens.size(), 8u);
  EXPECT_EQ(parsed.tokens[0].kind, HtmlToken::Kind::Doctype);
  EXPECT_EQ(parsed.tokens[1].name, "p");
  EXPECT_EQ(parsed.tokens[1].attributes.at("title"), "a\"b");
  EXPECT_EQ(parsed.tokens[2].text, "x & <y> ☺♥");
  EXPECT_EQ(textInside(parsed.tokens, 1), "x & <y> ☺♥");
  EXPECT_EQ(parsed.tokens[3].kind, HtmlToken::Kind::EndTag);
  EXPECT_EQ(parsed.tokens[4].name, "img");
  EXPECT_EQ(parsed.tokens[4].attributes.at("onerror"), "alert(1)");
  EXPECT_EQ(parsed.tokens[6].text, "a>b{}");
}

TEST(HtmlReader, RefusesWhatACarefulWriterNeverWrites) {
  const char* const pages[] = {
      "a &copy; b",     // a reference it does not know
      "a &amp b",       // no semicolon
      "<p title=\"x>",  // an unterminated value
      "<p",             // an unterminated tag
      "a < b",          // a "<" that opens nothing
      "&#xD800;",       // a surrogate
      "<p a=1 a=2>",    // a repeated attribute
      "<style>a{}",     // raw text without its end
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    EXPECT_FALSE(tokenizeHtml(page).ok);
  }
}

TEST(JsonReader, ReadsValuesAndRefusesBrokenText) {
  const JsonParse parsed =
      parseJson(R"( {"a":null,"b":[1,-20,true,false],"c":"\"\\\/\b\f\n\r\t\u0001\ud83d\ude00é"} )");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.value.member("a")->kind, JsonValue::Kind::Null);
  EXPECT_EQ(parsed.value.member("b")->items.size(), 4u);
  EXPECT_EQ(parsed.value.member("b")->items[1].number, -20);
  EXPECT_EQ(parsed.value.member("c")->string, "\"\\/\b\f\n\r\t\x01😀é");

  const char* const broken[] = {
      "{\"a\":\"\x01\"}",      // a raw control character
      R"({"a":"\ud800"})",     // a lone high surrogate
      R"({"a":"\udc00x"})",    // a lone low surrogate
      "{\"a\":\"\xC0\xAF\"}",  // ill-formed UTF-8
      R"({"a":1,"a":2})",      // a repeated member
      R"({"a":1} x)",          // text after the value
      R"({"a":01})",           // a leading zero
      R"({"a":"x})",           // an unterminated string
      R"({"a":'x'})",          // not JSON quotes
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseJson(text).ok);
  }
}

}  // namespace
}  // namespace brimlet::test
