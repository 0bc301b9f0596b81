/*
 * Checks how a thread log is split into posts, how a text is recognised as a log at all, and who
 * owns the decoded text. The table tests write input and expected result in the test notation and
 * run each row through splitThreadLog, isThreadLog or detectCollectionFormat. Entries, dates and
 * title are views into one block held by the ThreadLog, so they are read against that block and
 * not against the input. The last two tests go through parseCollection and readCollectionFile to
 * check the finished record.
 */
#include "collection/thread_log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection/entries.h"
#include "collection/loader.h"
#include "support/notation.h"
#include "support/temp_dir.h"

namespace brimlet::collection {
namespace {

using test::notation;
using test::units;

// Builds the string from pointer and length, so the view needs no terminator.
std::string shown(const TextView& view) {
  return notation(std::u16string_view(view.units, view.length));
}

// A log through the splitter: its entries "(name, text) ...", each post's date ("|" between them)
// and the title. (Whether a text is a log at all is the detection's, below: a line with fewer
// fields among the first lines makes it none.)
struct LogRow {
  const char* label;
  const char* text;  // in the test notation
  const char* entries;
  // One slot for each post, empty where the post has no date: "1||3" is three posts, the second
  // undated.
  const char* dates;
  const char* title;
};

// Each row is split into a fresh vector. A failed ASSERT returns from this function, so the rows
// after it are not run.
void checkLogs(std::initializer_list<LogRow> rows) {
  for (const LogRow& row : rows) {
    SCOPED_TRACE(row.label);
    ExactText text(units(row.text));
    std::vector<ArtEntry> entries;
    // The log must stay alive as long as the entries are read, since it holds the units they point
    // to.
    const std::unique_ptr<ThreadLog> made = splitThreadLog(entries, text.data(), text.count());
    ASSERT_NE(made, nullptr);
    const ThreadLog& log = *made;
    // Every view lies inside the log's own block.
    EXPECT_EQ(describeEntries(entries.data(), entries.size(), log.text.get(), log.length),
              row.entries);
    std::string dates;
    // Dates run parallel to entries: dates[k] belongs to entries[k], which is why the entry count
    // bounds the loop.
    for (std::uint64_t k = 0; k < entries.size(); ++k) {
      const TextView& date = log.dates[k];
      // The range is checked before shown() reads through the pointer. An empty date must still
      // point into the block or just at its end.
      ASSERT_TRUE(date.units >= log.text.get() &&
                  date.units + date.length <= log.text.get() + log.length);
      // The bar is put before each date but the first, even an empty one, so a missing date still
      // shows in the result.
      dates += (k == 0 ? "" : "|") + shown(date);
    }
    EXPECT_EQ(dates, row.dates);
    EXPECT_EQ(shown(log.title), row.title);
  }
}

// Fields are name, mail, date, body and title, parted by "<>". One space goes from each side of a
// <br> and from each end of the body, further ones stay: three spaces before "a" leave two. In " a
// <br> <br> b " the single space between the breaks goes too, leaving an empty line.
TEST(ThreadLog, DecodesEachPost) {
  checkLogs({
      {"one space around each <br> and at the ends", "N<><>D<> a <br> b <br> c <>T", "(1 N, a␊b␊c)",
       "D", "T"},
      {"more spaces are art", "N<><>D<>   a  <br>   b   <>", "(1 N,   a ␊  b  )", "D", ""},
      {"art that starts with half-width spaces", "N<><>D<>    ∧＿∧ <br>   (´・ω・) <>",
       "(1 N,    ∧＿∧␊  (´・ω・))", "D", ""},
      {"no spaces around <br>", "N<><>D<>a<br>b<>", "(1 N, a␊b)", "D", ""},
      {"a line of one space between two <br>", "N<><>D<> a <br> <br> b <>", "(1 N, a␊␊b)", "D", ""},
      {"<br> in any case, and self-closed", "N<><>D<> a <BR> b <br /> c </br> d <>",
       "(1 N, a␊b␊c␊d)", "D", ""},
      {"a body that is only <br>", "N<><>D<> <br> <>", "(1 N, ␊)", "D", ""},
      {"an empty body", "N<><>D<><>", "(1 N, )", "D", ""},
      {"nested tags", "N<><>D<> <b><font color=red>赤<i>字</i></font></b>だ <>", "(1 N, 赤字だ)",
       "D", ""},
      {"an anchor",
       "N<><>D<> <a href=\"../test/read.cgi/x/123/12\" target=\"_blank\">&gt;&gt;12</a> 乙 <>",
       "(1 N, &gt;&gt;12 乙)", "D", ""},
      {"every entity stays for the drawing", "N<><>D<> &gt;&lt;&amp;&quot;&nbsp;| <>",
       "(1 N, &gt;&lt;&amp;&quot;&nbsp;|)", "D", ""},
      {"a '<' that begins no tag, and a tag without '>', are text", "N<><>D<> 1 < 2 <br> x <y <>",
       "(1 N, 1 < 2␊x <y)", "D", ""},
      {"the name without its tags, trip and all", "<b>名無し</b> </b>◆Trip.<b><>sage<>D<> x <>",
       "(1 名無し ◆Trip., x)", "D", ""},
      {"no name: the number alone", "<>sage<>D<> x <>", "(1, x)", "D", ""},
      {"tags in the date", "N<><><a href=\"x\">2006/01/02(月)</a> ID:ab<> x <>", "(1 N, x)",
       "2006/01/02(月) ID:ab", ""},
      {"a title containing <>", "N<><>D<> x <>板<>スレ<b>一</b>", "(1 N, x)", "D", "板<>スレ一"},
      {"a body without the last separator runs to the line's end", "N<><>D<> x ", "(1 N, x)", "D",
       ""},
      {"a deleted post has no text", "あぼーん<>あぼーん<>あぼーん<>あぼーん<>", "(1 あぼーん, )",
       "あぼーん", ""},
      {"a post whose fields differ is kept", "あぼーん<>あぼーん<>D<> あぼーん <>",
       "(1 あぼーん, あぼーん)", "D", ""},
  });
}

// The number is the line's position, so a broken or empty line still uses one up and later posts
// keep theirs. The final line break opens no further post: one post followed by three LFs gives
// posts 1, 2 and 3, the last two empty.
TEST(ThreadLog, OnePostALine) {
  checkLogs({
      {"CR LF line ends", "A<><>1<> a <>T⏎B<><>2<> b <>⏎", "(1 A, a) (2 B, b)", "1|2", "T"},
      {"LF line ends; the last line needs none", "A<><>1<> a <>T␊B<><>2<> b <>",
       "(1 A, a) (2 B, b)", "1|2", "T"},
      {"a line with fewer fields in the middle keeps the numbers",
       "A<><>1<> a <>T␊broken<>line␊C<><>3<> c <>", "(1 A, a) (2 broken, ) (3 C, c)", "1||3", "T"},
      {"an empty line in the middle is a post without text", "A<><>1<> a <>␊␊C<><>3<> c <>",
       "(1 A, a) (2, ) (3 C, c)", "1||3", ""},
      {"empty lines at the end are posts too", "A<><>1<> a <>␊␊␊", "(1 A, a) (2, ) (3, )", "1||",
       ""},
      {"only the first line gives the title", "A<><>1<> a <>␊B<><>2<> b <>later",
       "(1 A, a) (2 B, b)", "1|2", ""},
      {"a lone CR is text", "A<><>1<> a␍b <>", "(1 A, a␍b)", "1", ""},
  });
}

// A log needs at least one line that is not empty, and four separators in each of its first twenty
// such lines. "a<<>>b<<>>c" has only two.
TEST(ThreadLog, TellsALogByItsFirstLines) {
  const std::string post = "N<>m<>D<> x <>␊";
  // Nineteen good lines put the next one exactly on the boundary: a bad line straight after them
  // is the twentieth and counts, with one more post between it is the twenty-first and does not.
  std::string nineteen;
  for (int k = 0; k < 19; ++k)
    nineteen += post;
  const struct Row {
    const char* label;
    std::string text;
    bool log;
  } rows[] = {
      {"four separators", "a<>b<>c<>d<>", true},
      {"four separators and a title", "a<>b<>c<>d<>title", true},
      {"three separators", "a<>b<>c<>d", false},
      {"a later line with three", post + "a<>b<>c<>d␊" + post, false},
      {"a line with three after the first twenty", nineteen + post + "a<>b<>c<>d␊", true},
      {"empty lines do not count", "␊" + post + "⏎␊" + post, true},
      {"only empty lines", "␊⏎␊", false},
      {"a line of one space is not empty", post + " ␊" + post, false},
      {"the twentieth line counts", nineteen + "plain␊", false},
      {"the twenty-first line does not", nineteen + post + "plain␊", true},
      {"a lone CR ends no line", "a<>b<>c<>d<>␍plain", true},
      {"separators overlap in no way", "a<<>>b<<>>c␊", false},
      {"a marker at a line start is a log's name", "[SPLIT]<>b<>c<>d<>␊[AA][x]<>b<>c<>d<>", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ExactText text(units(row.text));
    // Asked both ways, because detection must also prefer the log over other layouts: the row
    // starting with "[SPLIT]" holds another layout's marker at a line start.
    EXPECT_EQ(isThreadLog(text.data(), text.count()), row.log);
    EXPECT_EQ(detectCollectionFormat(text.data(), text.count()) == CollectionFormat::ThreadLog,
              row.log);
  }
}

// parseCollection keeps the log's block in the record, beside the text it was given.
TEST(ThreadLog, TheRecordOwnsTheBlockItsEntriesView) {
  ExactText text(units("A<><>1<> a <br> b <>T␊B<><>2<> c <>␊"));
  std::unique_ptr<ArtCollection> art = parseCollection(text.data(), text.count());
  ASSERT_NE(art, nullptr);
  EXPECT_EQ(art->format, CollectionFormat::ThreadLog);
  ASSERT_NE(art->log, nullptr);
  // The text belongs to the caller here, so the record holds no buffer for it.
  EXPECT_EQ(art->textBuffer, nullptr);
  EXPECT_EQ(
      describeEntries(art->entries.get(), art->entryCount, art->log->text.get(), art->log->length),
      "(1 A, a␊b) (2 B, c)");
  EXPECT_EQ(shown(art->log->title), "T");
  // The text itself is left as it was.
  EXPECT_EQ(notation(std::u16string_view(text.data(), text.count())),
            "A<><>1<> a <br> b <>T␊B<><>2<> c <>␊");

  // A text of another layout leaves the log pointer null. Assigning to art destroys the first
  // record and its block, so no view from it may be used after this.
  ExactText other(units("A⏎[SPLIT]⏎B"));
  art = parseCollection(other.data(), other.count());
  ASSERT_NE(art, nullptr);
  EXPECT_EQ(art->log, nullptr);
}

// The sample collections of the six other layouts, and the fixtures, are never taken for a log;
// the sample log is.
TEST(ThreadLog, SamplesOfTheOtherLayoutsAreNoLogs) {
  std::vector<std::string> samples = test::pathsEndingIn(BRIMLET_EXAMPLES, "");
  const std::vector<std::string> fixtures = test::pathsEndingIn(BRIMLET_TEST_DATA, "");
  samples.insert(samples.end(), fixtures.begin(), fixtures.end());
  // With no fixtures found, their part of the loop would pass without checking anything.
  ASSERT_FALSE(fixtures.empty());
  bool sawLog = false;
  for (const std::string& path : samples) {
    SCOPED_TRACE(path);
    std::unique_ptr<ArtCollection> art = readCollectionFile(path.c_str());
    ASSERT_NE(art, nullptr);
    // The length test comes first because size() - 4 is unsigned and would wrap on a shorter path.
    // For "log.dat", seven characters, the comparison starts at 3.
    const bool dat = path.size() > 4 && path.compare(path.size() - 4, 4, ".dat") == 0;
    // Compared as equal truth values, so a .dat file not taken for a log fails just as another
    // file taken for one does.
    EXPECT_EQ(art->format == CollectionFormat::ThreadLog, dat);
    // A log's text goes once it is decoded; every other layout's entries view it.
    EXPECT_EQ(art->textBuffer == nullptr, dat);
    sawLog = sawLog || dat;
  }
  EXPECT_TRUE(sawLog) << "the sample log is missing from " BRIMLET_EXAMPLES;
}

}  // namespace
}  // namespace brimlet::collection
