// A collection's gallery as the real binary writes it where things go wrong: its page and its
// manifest are one unit, written whole or not at all and replacing the earlier ones together,
// when memory runs out, when the disk fills up and when two runs write one gallery at the same
// moment (the archive's page and manifest at the root, too); and its text shows what takes room in
// the picture, a NUL included.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/markup.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using test::Ending;
using test::InheritedPipe;
using test::Process;
using test::TempDir;

const std::string kWriteFailed = ": 出力ファイルの書き込みに失敗しました。\n";

// The figures of a page.
std::size_t figuresOf(const std::string& page) {
  const test::HtmlTokens tokens = test::tokenizeHtml(page);
  EXPECT_TRUE(tokens.ok) << tokens.error;
  return static_cast<std::size_t>(
      std::count_if(tokens.tokens.begin(), tokens.tokens.end(), [](const test::HtmlToken& token) {
        return token.kind == test::HtmlToken::Kind::StartTag && token.name == "figure";
      }));
}

class GalleryUnit : public ::testing::Test {
 protected:
  // Writes the earlier gallery of set.txt into out/set_txt/ from a collection of two small
  // entries, and keeps its page and manifest.
  void writeEarlierGallery() {
    tmp_.makeDir("out");
    tmp_.write("set.txt", "a\n[SPLIT]\nb");
    ASSERT_EQ(test::runBrimlet(tmp_.path(), {"--gallery", "-o", "out", "set.txt"}).status, 0);
    earlierPage_ = test::readFile(tmp_.file("out/set_txt/index.html"));
    earlierManifest_ = test::readFile(tmp_.file("out/set_txt/index.jsonl"));
  }
  void expectEarlierGallery() {
    EXPECT_TRUE(test::readFile(tmp_.file("out/set_txt/index.html")) == earlierPage_)
        << "the page was replaced";
    EXPECT_TRUE(test::readFile(tmp_.file("out/set_txt/index.jsonl")) == earlierManifest_)
        << "the manifest was replaced";
  }

  TempDir tmp_;
  std::string earlierPage_;
  std::string earlierManifest_;
};

TEST_F(GalleryUnit, ANulIsInTheTextWhereItTakesItsWidthInThePicture) {
  tmp_.makeDir("out");
  tmp_.write("nul.txt", std::string("a\0b", 3));
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"--gallery", "-o", "out", "nul.txt"}).status, 0);
  const std::string manifest = test::readFile(tmp_.file("out/nul_txt/index.jsonl"));
  EXPECT_NE(manifest.find("\"text\":\"a\\u0000b\""), std::string::npos) << manifest;
  const std::vector<test::JsonValue> lines = test::jsonLines(manifest);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].member("text")->string, std::string("a\0b", 3));
  // The page may hold no NUL: it shows U+FFFD there, in the alternative text and the copy.
  const std::string page = test::readFile(tmp_.file("out/nul_txt/index.html"));
  EXPECT_NE(page.find("alt=\"a\xEF\xBF\xBD"
                      "b\""),
            std::string::npos);
  EXPECT_EQ(page.find('\0'), std::string::npos);
}

TEST_F(GalleryUnit, UnderAMemoryLimitTheGalleryIsWrittenWholeOrNotAtAll) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized binary needs far more address space than the limits leave";
#endif
  // Between two small entries, one of 20,000,000 U+200B: nothing to draw, but 60 MB of text
  // that the page holds twice and the manifest once. Under some of these limits the gallery
  // finds no memory for all of it; then neither file replaces the earlier one and the run says
  // so; under the others it is whole.
  std::string zeroWidth;
  for (int k = 0; k < 20000000; ++k)
    zeroWidth += "\xE2\x80\x8B";
  const std::string big = "a\n[SPLIT]\n" + zeroWidth + "\n[SPLIT]\nb";
  int notWritten = 0;
  for (const char* kibibytes : {"250000", "300000", "350000"}) {
    SCOPED_TRACE(std::string(kibibytes) + " KiB");
    fs::remove_all(tmp_.file("out"));
    writeEarlierGallery();
    tmp_.write("set.txt", big);
    Process run(
        tmp_.path(),
        {"sh", "-c", std::string("ulimit -v ") + kibibytes + " && exec \"$0\" \"$@\" 2>/dev/null",
         test::binaryUnderTest(), "--gallery", "-o", "out", "set.txt"});
    const Ending ending = run.finish();
    ASSERT_TRUE(ending.exited) << "ended by signal " << ending.signal;
    if (ending.status == 0) {
      EXPECT_EQ(ending.output, "");
      const std::vector<test::JsonValue> lines =
          test::jsonLines(test::readFile(tmp_.file("out/set_txt/index.jsonl")));
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[1].member("text")->string.size(), zeroWidth.size());
      EXPECT_EQ(lines[2].member("text")->string, "b");
      EXPECT_EQ(figuresOf(test::readFile(tmp_.file("out/set_txt/index.html"))), 3u);
      continue;
    }
    ++notWritten;
    EXPECT_EQ(ending.status, 1);
    expectEarlierGallery();
    // Both files are said to be lost (unless the file itself could not be read).
    if (!ending.output.empty()) {
      EXPECT_EQ(ending.output, "out/set_txt//index.html" + kWriteFailed +
                                   "out/set_txt//index.jsonl" + kWriteFailed);
    }
  }
  RecordProperty("limits under which the gallery was not written", notWritten);
}

TEST_F(GalleryUnit, ADiskThatFillsUpKeepsTheEarlierPageAndManifestTogether) {
  if (!test::canMountPrivately())
    GTEST_SKIP() << "no private mounts here (unshare -rm); FileSet's tests cover a full disk";
  // A collection of one picture whose text is many "<": the page holds it eight times over
  // (twice, each "<" as "&lt;"), the manifest about once. The output directory is a file system
  // of its own that has room for the manifest but not for the page.
  std::string text;
  for (int line = 0; line < 2000; ++line)
    text += std::string(10, '<') + "\n";
  writeEarlierGallery();
  tmp_.makeDir("probe");
  tmp_.write("probe/set.txt", text);
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"--gallery", "-o", "probe", "probe/set.txt"}).status, 0);
  const auto sizeOf = [&](const std::string& file) { return fs::file_size(tmp_.file(file)); };
  const std::uintmax_t page = sizeOf("probe/set_txt/index.html");
  const std::uintmax_t manifest = sizeOf("probe/set_txt/index.jsonl");
  ASSERT_GT(page, 4 * manifest);
  // Everything the directory holds before, the new picture beside the earlier one, the new
  // manifest and pages of slack for each file, but less than the page.
  std::uintmax_t room = 0;
  for (const std::string& name : test::namesIn(tmp_.file("out/set_txt")))
    room += sizeOf("out/set_txt/" + name) + 8192;
  room += sizeOf("probe/set_txt/00000.png") + manifest + 3 * 8192;
  ASSERT_LT(room, page);
  tmp_.write("set.txt", text);
  tmp_.makeDir("left");
  const std::string script =
      "cp -a out/set_txt/. keep/ && mount -t tmpfs -o \"size=$0\" none out/set_txt && "
      "cp -a keep/. out/set_txt/ || exit 99\n"
      "\"$@\"\nstatus=$?\ncp -a out/set_txt/. left/ && exit $status";
  tmp_.makeDir("keep");
  Process mounted(tmp_.path(), {"unshare", "-rm", "sh", "-c", script, std::to_string(room),
                                test::binaryUnderTest(), "--gallery", "-o", "out", "set.txt"});
  const Ending ending = mounted.finish();
  EXPECT_EQ(ending.status, 1);
  EXPECT_EQ(ending.output,
            "out/set_txt//index.html" + kWriteFailed + "out/set_txt//index.jsonl" + kWriteFailed);
  EXPECT_TRUE(test::readFile(tmp_.file("left/index.html")) == earlierPage_);
  EXPECT_TRUE(test::readFile(tmp_.file("left/index.jsonl")) == earlierManifest_)
      << "a new manifest beside the earlier page";
  EXPECT_EQ(test::namesIn(tmp_.file("left")),
            (Names{"00000.png", "00001.png", "index.html", "index.jsonl"}))
      << "no hidden file left";
}

// The pictures the archive's page at the root counts in its heading ("1 collection, 3
// pictures."), and those its manifest gives its collections, summed.
std::size_t picturesOnRootPage(const std::string& page) {
  std::smatch found;
  const std::regex counts(R"(<p>[0-9,]+ collections?, ([0-9,]+) pictures?)");
  EXPECT_TRUE(std::regex_search(page, found, counts)) << "no counts on the root's page";
  return found.empty() ? 0 : std::stoul(found[1].str());
}

std::size_t picturesInRootManifest(const std::string& bytes) {
  std::size_t pictures = 0;
  for (const test::JsonValue& line : test::jsonLines(bytes))
    if (const test::JsonValue* count = line.member("pictures"))
      pictures += static_cast<std::size_t>(count->number);
  return pictures;
}

TEST_F(GalleryUnit, TwoRunsWritingOneGalleryLeaveThePageAndManifestOfOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the holding library cannot be preloaded before a sanitizer's runtime";
#endif
  // Run A is held right before a manifest takes its name (its page has taken its own); run B
  // of another text then writes the same galleries, and A goes on. Each page and its manifest
  // must then come from the same run: the collection's, and the archive's at the root, which
  // the run writes after it (its manifest is the second index.jsonl the run renames).
  const struct {
    const char* what;
    int renamesBefore;      // of index.jsonl, before the one A is held at
    const char* directory;  // whose lock B is to take while A is held
    std::function<void(const TempDir&)> expectOneRun;
  } rows[] = {
      {"a collection's gallery", 0, "set_txt",
       [](const TempDir& tmp) {
         const std::vector<test::JsonValue> lines =
             test::jsonLines(test::readFile(tmp.file("out/set_txt/index.jsonl")));
         EXPECT_EQ(lines.size(), figuresOf(test::readFile(tmp.file("out/set_txt/index.html"))))
             << "the page of one run beside the manifest of the other";
       }},
      {"the archive's gallery at the root", 1, "out",
       [](const TempDir& tmp) {
         EXPECT_EQ(picturesInRootManifest(test::readFile(tmp.file("out/index.jsonl"))),
                   picturesOnRootPage(test::readFile(tmp.file("out/index.html"))))
             << "the root's page of one run beside the root's manifest of the other";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(tmp_.file("out"));
    writeEarlierGallery();  // so that each file replaces one, by a rename
    tmp_.makeDir("a");
    tmp_.makeDir("b");
    tmp_.write("a/set.txt", "first\n[SPLIT]\nrun\n[SPLIT]\nof three");
    tmp_.write("b/set.txt", "second");
    InheritedPipe held;     // A says it is held
    InheritedPipe release;  // A goes on
    InheritedPipe locking;  // B says it is about to take the directory's lock
    const auto at = [](int fd) { return std::to_string(fd); };
    Process a(tmp_.path(), {"env", std::string("LD_PRELOAD=") + BRIMLET_HOLD_SHIM,
                            "BRIMLET_HOLD_RENAME_TO=index.jsonl",
                            "BRIMLET_HOLD_RENAME_SKIP=" + std::to_string(row.renamesBefore),
                            "BRIMLET_HOLD_SIGNAL_FD=" + at(held.write),
                            "BRIMLET_HOLD_RELEASE_FD=" + at(release.read), test::binaryUnderTest(),
                            "--gallery", "-o", "out", "a/set.txt"});
    // Only the runs hold these ends now: a run that ends closes them.
    ::close(held.write);
    held.write = -1;
    ::close(release.read);
    release.read = -1;
    char byte = 0;
    ASSERT_EQ(::read(held.read, &byte, 1), 1) << "run A never came to its manifest";
    Process b(tmp_.path(), {"env", std::string("LD_PRELOAD=") + BRIMLET_HOLD_SHIM,
                            "BRIMLET_HOLD_LOCK_FD=" + at(locking.write),
                            std::string("BRIMLET_HOLD_LOCK_IN=") + row.directory,
                            test::binaryUnderTest(), "--gallery", "-o", "out", "b/set.txt"});
    ::close(locking.write);
    locking.write = -1;
    // B either ends (it renames its files at once) or waits for the lock A holds: A goes on
    // once either has happened.
    pollfd events[2] = {{b.outputPipe(), POLLIN | POLLHUP, 0}, {locking.read, POLLIN, 0}};
    ASSERT_EQ(::poll(events, 2, 60000) > 0, true) << "run B neither ended nor took the lock";
    ASSERT_EQ(::write(release.write, "g", 1), 1);
    const Ending endedA = a.finish();
    const Ending endedB = b.finish();
    EXPECT_EQ(endedA.status, 0);
    EXPECT_EQ(endedB.status, 0);
    row.expectOneRun(tmp_);
  }
}

}  // namespace
}  // namespace brimlet
