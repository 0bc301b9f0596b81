// The real binary on generated thread logs: every post is the picture its body's text gives as
// any collection's entry (the same bodies written as a [SPLIT] collection give the same pixels,
// in every form), deleted and empty posts keep their numbers without a file, a no-break space
// draws as a space, and a tree walked with -r gives its logs too.
#include <optional>
#include <string>
#include <vector>

#include <iconv.h>

#include <gtest/gtest.h>

#include "support/font_sandbox.h"
#include "support/png_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::decodePngFile;

// UTF-8 as code page 932, as boards keep their logs.
std::string cp932(const std::string& utf8) {
  iconv_t convert = iconv_open("CP932", "UTF-8");
  EXPECT_NE(convert, reinterpret_cast<iconv_t>(-1));
  std::string out(utf8.size() * 2, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  EXPECT_NE(iconv(convert, &in, &inLeft, &to, &outLeft), static_cast<std::size_t>(-1)) << utf8;
  iconv_close(convert);
  out.resize(out.size() - outLeft);
  return out;
}

// The file of picture number k.
std::string pictureFile(std::size_t k) {
  const std::string digits = std::to_string(k);
  return std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits + ".png";
}

// A picture's lines as a board writes a post's body.
std::string body(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines)
    out += (out.empty() ? " " : " <br> ") + line;
  return out + " ";
}

struct Post {
  std::string name, mail, date, body;
  std::optional<std::string> text;  // what the post draws; none for no picture
};

const std::vector<Post>& posts() {
  static const std::vector<Post> list = {
      {"名無しさん", "", "2026/01/10(土) 21:04:11.52 ID:a",
       body({"   ∧＿∧", "  （´・ω・）", "  /　　 |", " しーＪ"}),
       "   ∧＿∧\n  （´・ω・）\n  /　　 |\n しーＪ"},
      {"<b>職人</b> </b>◆Trip<b>", "sage", "2026/01/10(土) 21:05:00.00 ID:b",
       " <a href=\"../test/read.cgi/aa/1/1\" target=\"_blank\">&gt;&gt;1</a> <br> "
       "<b>太字</b>と&amp;と&quot;引用&quot; ",
       "&gt;&gt;1\n太字と&amp;と&quot;引用&quot;"},
      {"あぼーん", "あぼーん", "あぼーん", "あぼーん", std::nullopt},
      {"名無しさん", "", "2026/01/10(土) 21:06:00.00 ID:c", " 上 <br>  <br>  <br>   下 ",
       "上\n\n\n  下"},
      {"名無しさん", "", "2026/01/10(土) 21:07:00.00 ID:d", " <br> ", std::nullopt},
      {"名無しさん", "", "2026/01/10(土) 21:08:00.00 ID:e",
       body({"　　　　 ＿＿＿_", "　　　／　　 　 ＼", "　 ／　─　 　 ─＼", "　|　　　　　　　|"}),
       "　　　　 ＿＿＿_\n　　　／　　 　 ＼\n　 ／　─　 　 ─＼\n　|　　　　　　　|"},
      {"名無しさん", "", "2026/01/10(土) 21:09:00.00 ID:f", "", std::nullopt},
  };
  return list;
}

// The log in code page 932 with CR LF line ends, the title on its first line.
std::string logFile() {
  std::string out;
  for (std::size_t k = 0; k < posts().size(); ++k) {
    const Post& post = posts()[k];
    out += post.name + "<>" + post.mail + "<>" + post.date + "<>" + post.body + "<>" +
           (k == 0 ? "テストスレ" : "") + "\r\n";
  }
  return cp932(out);
}

// The same pictures as a [SPLIT] collection in UTF-8.
std::string splitFile() {
  std::string out;
  for (const Post& post : posts())
    if (post.text) out += (out.empty() ? "" : "\n[SPLIT]\n") + *post.text;
  return out;
}

class ThreadLogRun : public ::testing::Test {
 protected:
  // Mona, and a font with a no-break space of another width than Mona's space.
  test::FontconfigSandbox fonts_{{test::kMonaPath, test::kIpaPGothicPath}};
  test::TempDir tmp_;
};

TEST_F(ThreadLogRun, EachPostIsThePictureOfItsBodyInEveryForm) {
  tmp_.write("thread.dat", logFile());
  tmp_.write("same.txt", splitFile());
  const struct Form {
    const char* label;
    std::vector<std::string> options;
  } forms[] = {
      {"default", {}},
      {"mono", {"--mono"}},
      {"scaled, transparent, coloured", {"--scale", "2", "--transparent", "--ink", "#336"}},
  };
  int out = 0;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.label);
    const std::string root = "out" + std::to_string(++out);
    tmp_.makeDir(root);
    std::vector<std::string> arguments = {"-o", root, "thread.dat", "same.txt"};
    arguments.insert(arguments.end(), form.options.begin(), form.options.end());
    ASSERT_EQ(test::runBrimlet(tmp_.path(), arguments).status, 0);

    std::vector<std::string> expectedFiles;
    std::size_t same = 0;  // the picture's number in the [SPLIT] collection
    for (std::size_t k = 0; k < posts().size(); ++k) {
      if (!posts()[k].text) continue;
      SCOPED_TRACE("post " + std::to_string(k + 1));
      expectedFiles.push_back(pictureFile(k));
      const test::DecodedPng log = decodePngFile(tmp_.file(root + "/thread_dat/" + pictureFile(k)));
      const test::DecodedPng split =
          decodePngFile(tmp_.file(root + "/same_txt/" + pictureFile(same++)));
      ASSERT_TRUE(log.decoded) << log.error;
      ASSERT_TRUE(split.decoded) << split.error;
      EXPECT_EQ(log.colorType, split.colorType);
      EXPECT_TRUE(test::samePicture(split.picture, log.picture));
    }
    // Deleted and empty posts keep their numbers and write nothing.
    EXPECT_EQ(test::namesIn(tmp_.file(root + "/thread_dat")), expectedFiles);
  }
}

// A no-break space is as wide as a space: Mona lacks one, and another font's would misalign the
// art, whose makers saw it as a space.
TEST_F(ThreadLogRun, NoBreakSpacesDrawAsSpaces) {
  tmp_.write("nbsp.dat", "N<><>D<> a&nbsp;&nbsp;b <br> &nbsp;&nbsp;|&nbsp;| <>\n");
  tmp_.write("spaces.txt", "a  b\n  | |");
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"nbsp.dat", "spaces.txt"}).status, 0);
  const test::DecodedPng log = decodePngFile(tmp_.file("nbsp_dat/00000.png"));
  const test::DecodedPng spaces = decodePngFile(tmp_.file("spaces_txt/00000.png"));
  ASSERT_TRUE(log.decoded && spaces.decoded);
  EXPECT_TRUE(test::samePicture(spaces.picture, log.picture));
}

TEST_F(ThreadLogRun, TreesGiveTheirLogs) {
  tmp_.makeDir("tree");
  tmp_.makeDir("tree/board");
  tmp_.write("tree/board/1768046651.dat", logFile());
  tmp_.write("tree/board/1768046651.dat.gz", "not a collection");
  tmp_.makeDir("out");
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"-o", "out", "-r", "tree"}).status, 0);
  EXPECT_EQ(test::namesIn(tmp_.file("out/tree/board")),
            (std::vector<std::string>{"1768046651_dat"}));
  EXPECT_EQ(test::namesIn(tmp_.file("out/tree/board/1768046651_dat")),
            (std::vector<std::string>{"00000.png", "00001.png", "00003.png", "00005.png"}));
}

// With --name-files a post's picture is named by its number and poster, tags removed.
TEST_F(ThreadLogRun, NamedFilesCarryThePostsNumberAndName) {
  tmp_.write("thread.dat", logFile());
  tmp_.makeDir("out");
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"--name-files", "-o", "out", "thread.dat"}).status, 0);
  EXPECT_EQ(test::namesIn(tmp_.file("out/thread_dat")),
            (std::vector<std::string>{"00000 1 名無しさん.png", "00001 2 職人 ◆Trip.png",
                                      "00003 4 名無しさん.png", "00005 6 名無しさん.png"}));
}

}  // namespace
}  // namespace brimlet
