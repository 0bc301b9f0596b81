// Faults with the real binary: disks that fill up or refuse writes, names taken by directories
// and links, inputs that change or vanish before their turn, inputs without content or of
// unusual size, bytes that are no text, odd option values and font sizes. In every case the run
// ends normally (status 1 when an input or a picture was lost, else 0), writes every picture
// that can be written, leaves no file for the others and writes nothing outside its output
// directory.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/directory_watch.h"
#include "support/notation.h"
#include "support/png_reader.h"
#include "support/process.h"
#include "support/reference_font.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kDirectoryMessage = "出力先ディレクトリの作成に失敗しました。\n";

std::string writeFailed(const std::string& picture) {
  return picture + ": 出力ファイルの書き込みに失敗しました。\n";
}

using test::Ending;
using test::Process;

// Everything under root except the subtrees named in `skipped`: each path with its kind and,
// for files, its size and content.
std::map<std::string, std::string> snapshot(const std::string& root,
                                            const std::vector<std::string>& skipped) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (std::find(skipped.begin(), skipped.end(), relative) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_status status = it->symlink_status(error);
    std::string what = std::to_string(static_cast<int>(status.type()));
    if (fs::is_symlink(status)) what += " -> " + fs::read_symlink(it->path(), error).string();
    if (fs::is_regular_file(status)) {
      const std::uintmax_t size = fs::file_size(it->path(), error);
      what += " " + std::to_string(size) + " bytes";
      if (size < (1u << 16)) what += ": " + test::readFile(it->path().string());
    }
    entries[relative] = what;
  }
  return entries;
}

// Three pictures: "A", then 30 lines of 60 scattered ideographs (a PNG of about 40 KB), then "B".
std::string smallLargeSmall() {
  std::u16string text = u"A\r\n[SPLIT]\r\n";
  std::uint32_t state = 1;
  for (int line = 0; line < 30; ++line) {
    for (int i = 0; i < 60; ++i) {
      state = state * 1103515245u + 12345u;
      text += static_cast<char16_t>(0x4E00 + (state >> 8) % 0x5000);
    }
    text += u"\r\n";
  }
  text += u"[SPLIT]\r\nB";
  return test::utf16LeFile(text);
}

class Faults : public ::testing::Test {
 protected:
  Ending run(const std::vector<std::string>& arguments,
             test::Capture capture = test::Capture::Output) {
    Process process(tmp_.path(), test::brimletArgv(arguments), capture);
    EXPECT_TRUE(process.started());
    return process.finish();
  }
  // Expects a normal end with the status and the given output (shown cut short when it
  // differs).
  static void expectClean(const Ending& ending, const std::string& output, int status) {
    EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
    EXPECT_EQ(ending.status, status);
    EXPECT_TRUE(ending.output == output)
        << "printed " << ending.output.size() << " bytes, expected " << output.size()
        << "; it begins: " << ending.output.substr(0, 300);
  }
  // Writes a file, making its parent directories first.
  std::string put(const std::string& relative, std::string_view bytes) {
    fs::create_directories(fs::path(tmp_.file(relative)).parent_path());
    return tmp_.write(relative, bytes);
  }
  // The pictures of a directory are all PNGs that decode; returns their names.
  std::vector<std::string> pictures(const std::string& relative) {
    std::vector<std::string> names = test::namesIn(tmp_.file(relative));
    for (const std::string& name : names) {
      test::DecodedPng png = test::decodePngFile(tmp_.file(relative + "/" + name));
      EXPECT_TRUE(png.decoded) << relative << "/" << name << ": " << png.error;
    }
    return names;
  }
  // What the temporary directory holds outside the given output directories.
  std::map<std::string, std::string> outside(const std::vector<std::string>& skipped = {"out"}) {
    return snapshot(tmp_.path(), skipped);
  }

  TempDir tmp_;
};

using Names = std::vector<std::string>;

TEST_F(Faults, PictureNameTakenByADirectory) {
  tmp_.write("set.txt", "one\r\n[SPLIT]\r\ntwo\r\n[SPLIT]\r\nthree");
  tmp_.makeDir("out/set_txt/00001.png");
  put("out/set_txt/00001.png/mine", "kept");
  const auto before = outside();
  expectClean(run({"-o", "out", "set.txt"}), writeFailed("out/set_txt//00001.png"), 1);
  EXPECT_EQ(test::namesIn(tmp_.file("out/set_txt")),
            (Names{"00000.png", "00001.png", "00002.png"}));
  EXPECT_EQ(test::namesIn(tmp_.file("out/set_txt/00001.png")), Names{"mine"});
  EXPECT_TRUE(test::decodePngFile(tmp_.file("out/set_txt/00002.png")).decoded);
  EXPECT_EQ(outside(), before);
}

TEST_F(Faults, PictureNamesThatAreLinksAreReplacedNotFollowed) {
  tmp_.write("set.txt", "one\r\n[SPLIT]\r\ntwo");
  tmp_.write("outside.png", "not a picture of this run");
  tmp_.makeDir("out/set_txt");
  ASSERT_EQ(::symlink("../../outside.png", tmp_.file("out/set_txt/00000.png").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/full", tmp_.file("out/set_txt/00001.png").c_str()), 0);
  const auto before = outside();
  expectClean(run({"-o", "out", "set.txt"}), "", 0);
  EXPECT_EQ(pictures("out/set_txt"), (Names{"00000.png", "00001.png"}));
  EXPECT_EQ(outside(), before);
}

TEST_F(Faults, WritesThatFailHalfwayKeepTheEarlierPicture) {
  // A file size limit of 8 KiB: the large picture cannot be written, the small ones can.
  tmp_.write("set.txt", smallLargeSmall());
  put("out/set_txt/00001.png", "earlier picture");
  const auto before = outside();
  Process limited(tmp_.path(), {"sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\"",
                                test::binaryUnderTest(), "-o", "out", "set.txt"});
  expectClean(limited.finish(), writeFailed("out/set_txt//00001.png"), 1);
  EXPECT_EQ(test::namesIn(tmp_.file("out/set_txt")),
            (Names{"00000.png", "00001.png", "00002.png"}));
  EXPECT_EQ(test::readFile(tmp_.file("out/set_txt/00001.png")), "earlier picture");
  EXPECT_TRUE(test::decodePngFile(tmp_.file("out/set_txt/00000.png")).decoded);
  EXPECT_TRUE(test::decodePngFile(tmp_.file("out/set_txt/00002.png")).decoded);
  EXPECT_EQ(outside(), before);
}

TEST_F(Faults, FullAndReadOnlyFileSystems) {
  if (!test::canMountPrivately()) GTEST_SKIP() << "no private mounts here (unshare -rm)";
  // The output directory is a file system of its own, mounted for the run only; what the run
  // left in it is copied out before it goes away.
  tmp_.write("set.txt", smallLargeSmall());
  struct Row {
    const char* what;
    const char* options;
    std::string output;
    Names written;
  } rows[] = {
      {"room for 4 pages",
       "size=16k",
       writeFailed("out/set_txt//00001.png"),
       {"00000.png", "00002.png"}},
      {"read-only",
       "ro",
       writeFailed("out/set_txt//00000.png") + writeFailed("out/set_txt//00001.png") +
           writeFailed("out/set_txt//00002.png"),
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(tmp_.file("out"));
    fs::remove_all(tmp_.file("left"));
    tmp_.makeDir("out/set_txt");
    tmp_.makeDir("left");
    const auto before = outside({"out", "left"});
    const std::string script =
        "mount -t tmpfs -o \"$0\" none out/set_txt || exit 99\n"
        "\"$@\"\nstatus=$?\ncp -a out/set_txt/. left/ && exit $status";
    Process mounted(tmp_.path(), {"unshare", "-rm", "sh", "-c", script, row.options,
                                  test::binaryUnderTest(), "-o", "out", "set.txt"});
    expectClean(mounted.finish(), row.output, 1);
    EXPECT_EQ(pictures("left"), row.written);
    EXPECT_EQ(outside({"out", "left"}), before);
  }
}

TEST_F(Faults, MissingOrBlockedOutputDirectory) {
  tmp_.write("a.txt", "A");
  put("out/a_txt", "a file in the way");
  const auto before = outside({});
  expectClean(run({"-o", "out", "a.txt", "a.txt"}), kDirectoryMessage + kDirectoryMessage, 1);
  expectClean(run({"-o", "nowhere/deeper", "a.txt"}), kDirectoryMessage, 1);
  EXPECT_EQ(outside({}), before) << "nothing made, the file in the way untouched";
}

TEST_F(Faults, PictureDirectoriesThatAreLinks) {
  // A shared root, sticky and writable by all as /tmp is, where links have been planted in
  // place of picture directories: the user's own link is followed, another user's is not.
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  constexpr uid_t kOther = 54321;
  tmp_.write("mine.txt", "A");
  tmp_.write("theirs.txt", "A");
  const std::string root = tmp_.makeDir("root");
  ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
  tmp_.makeDir("victim");
  tmp_.makeDir("own");
  ASSERT_EQ(::symlink("../victim", (root + "/theirs_txt").c_str()), 0);
  ASSERT_EQ(::lchown((root + "/theirs_txt").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::symlink("../own", (root + "/mine_txt").c_str()), 0);
  expectClean(run({"-o", "root", "theirs.txt", "mine.txt"}), kDirectoryMessage, 1);
  EXPECT_EQ(test::namesIn(tmp_.file("victim")), Names{}) << "nothing written where it points";
  EXPECT_EQ(pictures("own"), Names{"00000.png"});
}

TEST_F(Faults, MemoryThatRunsOutCostsOnlyWhatNeedsIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized binary needs far more address space than the limit leaves";
#endif
  // An address space limit of 1 GiB. The second picture of set.txt is 24,000 × 30,000 pixels
  // (2.1 GB as 24-bit pixels, within the size limits) and cannot get its buffer; big.txt has
  // 1.5 GiB (sparse) and cannot be read into memory. Only those two are lost.
  std::string text = "A\r\n[SPLIT]\r\n";
  for (int line = 0; line < 1875; ++line)
    text += std::string(2000, 'W') + "\r\n";
  text += "[SPLIT]\r\nB";
  tmp_.write("set.txt", text);
  tmp_.write("big.txt", "");
  fs::resize_file(tmp_.file("big.txt"), std::uintmax_t{3} << 29);
  tmp_.write("next.txt", "C");
  tmp_.makeDir("out");
  const auto before = outside();
  Process limited(tmp_.path(),
                  {"sh", "-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"", test::binaryUnderTest(),
                   "-o", "out", "set.txt", "big.txt", "next.txt"},
                  test::Capture::OutputAndErrors);
  // Nothing on standard output; on standard error, what was left out.
  expectClean(limited.finish(),
              "brimlet: out/set_txt//00001.png: picture 1 left out: not enough memory\n"
              "brimlet: big.txt: not enough memory to convert it; skipped\n",
              1);
  EXPECT_EQ(pictures("out/set_txt"), (Names{"00000.png", "00002.png"}));
  EXPECT_EQ(test::namesIn(tmp_.file("out")), (Names{"next_txt", "set_txt"}));
  EXPECT_EQ(pictures("out/next_txt"), Names{"00000.png"});
  EXPECT_EQ(outside(), before);
}

TEST_F(Faults, MessagesPrintedBeforeASignalAreNotLost) {
  // Forty pictures whose names are taken by directories print forty messages (less than a
  // stdio buffer); then a file of many large pictures keeps the run busy until SIGTERM comes.
  constexpr int kTaken = 40;
  std::string taken;
  std::string expected;
  for (int k = 0; k < kTaken; ++k) {
    taken += (k == 0 ? "" : "\r\n[SPLIT]\r\n") + std::string("x");
    char name[32];
    std::snprintf(name, sizeof name, "%05d.png", k);
    tmp_.makeDir(std::string("out/taken_txt/") + name);
    expected += writeFailed(std::string("out/taken_txt//") + name);
  }
  tmp_.write("taken.txt", taken);
  std::u16string heavy;
  for (int picture = 0; picture < 300; ++picture) {
    heavy += u"[SPLIT]\r\n";
    for (int line = 0; line < 60; ++line)
      heavy += std::u16string(100, static_cast<char16_t>(0x4E00 + picture)) + u"\r\n";
  }
  tmp_.write("heavy.txt", test::utf16LeFile(heavy));

  // The heavy file's directory appears once every message has been printed: on one thread,
  // a file's directory is made only after the earlier file's pictures are all released.
  test::DirectoryWatch watch(tmp_.file("out"), IN_CREATE);
  ASSERT_TRUE(watch.watching());
  Process process(tmp_.path(),
                  test::brimletArgv({"-j", "1", "-o", "out", "taken.txt", "heavy.txt"}));
  ASSERT_TRUE(process.started());
  ASSERT_TRUE(watch.await([](std::uint32_t, std::string_view name) { return name == "heavy_txt"; }))
      << "the heavy file's directory never appeared";
  ASSERT_EQ(::kill(process.pid(), SIGTERM), 0);
  const Ending ending = process.finish();
  EXPECT_EQ(ending.signal, SIGTERM) << "the run ended before the signal came";
  EXPECT_TRUE(ending.output == expected)
      << "printed " << ending.output.size() << " bytes of " << expected.size();
}

TEST_F(Faults, InputsThatChangeBeforeTheirTurn) {
  // The run first reports a blocked directory for thousands of copies of one input. Its
  // standard output is not read meanwhile, so it stops on the full pipe long before the other
  // inputs' turn, which have by then been changed behind its back.
  tmp_.write("stall.txt", "S");
  put("out/stall_txt", "in the way");
  for (const char* name : {"removed.txt", "replaced.txt", "emptied.txt", "now_dir.txt",
                           "now_fifo.txt", "now_huge.txt", "now_link.txt", "same.txt"})
    tmp_.write(name, "before");
  constexpr int kStalls = 3000;
  std::vector<std::string> arguments = {"-o", "out"};
  arguments.insert(arguments.end(), kStalls, "stall.txt");
  for (const char* name : {"removed.txt", "replaced.txt", "emptied.txt", "now_dir.txt",
                           "now_fifo.txt", "now_huge.txt", "now_link.txt", "same.txt"})
    arguments.push_back(name);

  Process process(tmp_.path(), test::brimletArgv(arguments));
  ASSERT_TRUE(process.started());
  ASSERT_LT(::fcntl(process.outputPipe(), F_GETPIPE_SZ), kStalls * 61 / 2)
      << "the messages must be able to fill the pipe";
  ASSERT_TRUE(process.waitForOutput());
  ASSERT_FALSE(fs::exists(tmp_.file("out/same_txt"))) << "the later inputs have had no turn";

  fs::remove(tmp_.file("removed.txt"));
  tmp_.write("replaced.txt", "new\r\n[SPLIT]\r\ncontent");
  tmp_.write("emptied.txt", "");
  fs::remove(tmp_.file("now_dir.txt"));
  tmp_.makeDir("now_dir.txt");
  fs::remove(tmp_.file("now_fifo.txt"));
  ASSERT_EQ(::mkfifo(tmp_.file("now_fifo.txt").c_str(), 0600), 0);
  fs::resize_file(tmp_.file("now_huge.txt"), std::uintmax_t{1} << 31);  // sparse
  fs::remove(tmp_.file("now_link.txt"));
  fs::create_symlink("/dev/zero", tmp_.file("now_link.txt"));

  std::string stalls;
  for (int i = 0; i < kStalls; ++i)
    stalls += kDirectoryMessage;
  expectClean(process.finish(), stalls, 1);
  // Inputs without content when their turn came get no directory; the others are converted as
  // they are then.
  EXPECT_EQ(test::namesIn(tmp_.file("out")), (Names{"replaced_txt", "same_txt", "stall_txt"}));
  EXPECT_EQ(pictures("out/replaced_txt"), (Names{"00000.png", "00001.png"}));
  EXPECT_EQ(pictures("out/same_txt"), Names{"00000.png"});
}

TEST_F(Faults, OutputRootThatGoesAwayBeforeTheTurn) {
  tmp_.write("stall.txt", "S");
  put("root/stall_txt", "in the way");
  tmp_.write("a.txt", "A");
  constexpr int kStalls = 3000;
  std::vector<std::string> arguments = {"-o", "root"};
  arguments.insert(arguments.end(), kStalls, "stall.txt");
  arguments.push_back("a.txt");

  Process process(tmp_.path(), test::brimletArgv(arguments));
  ASSERT_TRUE(process.waitForOutput());
  // Moved away in one step: the run goes on meanwhile and must find no root at any moment.
  fs::rename(tmp_.file("root"), tmp_.file("moved"));
  const auto before = outside({});

  std::string expected;
  for (int i = 0; i <= kStalls; ++i)
    expected += kDirectoryMessage;
  expectClean(process.finish(), expected, 1);
  EXPECT_FALSE(fs::exists(tmp_.file("root"))) << "the root is never made";
  EXPECT_EQ(outside({}), before);
}

TEST_F(Faults, InputsWithoutTextAreSkippedSilently) {
  tmp_.write("empty.txt", "");
  tmp_.write("mark_only.txt", "\xFF\xFE");
  tmp_.write("mark_and_half.txt", "\xFF\xFE\x41");
  tmp_.write("big_endian.txt", "\xFE\xFF");
  tmp_.write("signature_only.txt", "\xEF\xBB\xBF");
  ASSERT_EQ(::mkfifo(tmp_.file("fifo.txt").c_str(), 0600), 0);
  tmp_.write("huge.txt", "");
  fs::resize_file(tmp_.file("huge.txt"), std::uintmax_t{1} << 31);  // 2 GiB, sparse: not read
  tmp_.makeDir("out");
  const auto before = outside({});
  // An input that holds no picture is no failure; one that cannot be read is.
  expectClean(run({"-o", "out", "empty.txt", "mark_only.txt", "mark_and_half.txt", "big_endian.txt",
                   "signature_only.txt", "fifo.txt"}),
              "", 0);
  expectClean(run({"-o", "out", "huge.txt", "/dev/null", "/dev/zero", "/dev/urandom", "/dev/full"}),
              "", 1);
  EXPECT_EQ(outside({}), before) << "no directory for any of them";
}

TEST_F(Faults, HugeTextsWriteNothingTooLarge) {
  // Each is one collection: the directory is made, but no picture fits the limits or has
  // anything to draw.
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"breaks.txt", "A" + std::string(3000000, '\n')},  // 3,000,001 lines: far too tall
      {"line.txt", std::string(1000000, 'A')},           // a million characters: too wide
      {"empty_entries.txt",
       [] {  // 100,000 entries without text
         std::string text;
         for (int i = 0; i < 100000; ++i)
           text += "\x02\x02name\r\n";
         return text;
       }()},
  };
  std::vector<std::string> arguments = {"-o", "out"};
  for (const Row& row : rows) {
    tmp_.write(row.name, row.bytes);
    arguments.push_back(row.name);
  }
  tmp_.makeDir("out");
  const auto before = outside();
  expectClean(run(arguments), "", 1);  // the pictures too large are lost
  EXPECT_EQ(test::namesIn(tmp_.file("out")),
            (Names{"breaks_txt", "empty_entries_txt", "line_txt"}));
  for (const char* dir : {"out/breaks_txt", "out/line_txt", "out/empty_entries_txt"})
    EXPECT_EQ(test::namesIn(tmp_.file(dir)), Names{}) << dir;
  EXPECT_EQ(outside(), before);
}

TEST_F(Faults, EveryByteValueAsAOneByteFile) {
  std::vector<std::string> arguments = {"-o", "out"};
  for (int value = 0; value < 256; ++value) {
    char name[16];
    std::snprintf(name, sizeof name, "b%03d", value);
    tmp_.write(name, std::string(1, static_cast<char>(value)));
    arguments.push_back(name);
  }
  tmp_.makeDir("out");
  const auto before = outside();
  expectClean(run(arguments), "", 0);
  EXPECT_EQ(outside(), before);

  // What each byte stands for in code page 932, and so which character the picture is of.
  auto characterOf = [](int value) -> char32_t {
    if (value < 0x80) return static_cast<char32_t>(value);
    if (value == 0x80) return U'\u0080';
    if (value == 0xA0) return U'\uF8F0';
    if (value >= 0xA1 && value <= 0xDF) return static_cast<char32_t>(0xFF61 + (value - 0xA1));
    if (value >= 0xFD) return static_cast<char32_t>(0xF8F1 + (value - 0xFD));
    return U'\u30FB';  // a lead byte without its trail byte
  };
  // Every character is one line of 16 pixels, as wide as FreeType says its glyph in Mona is.
  test::ReferenceFace mona(test::kMonaPath, 16);
  ASSERT_TRUE(mona.ok());
  ASSERT_EQ(mona.advance(mona.glyphIndex(U'A')), 10);
  for (int value = 0; value < 256; ++value) {
    char dir[32];
    std::snprintf(dir, sizeof dir, "out/b%03d", value);
    SCOPED_TRACE(dir);
    const char32_t character = characterOf(value);
    const bool lineBreak = character == U'\r' || character == U'\n';
    const int width = lineBreak ? 0 : mona.advance(mona.glyphIndex(character));
    ASSERT_TRUE(fs::is_directory(tmp_.file(dir)));
    if (width == 0) {
      EXPECT_EQ(test::namesIn(tmp_.file(dir)), Names{});
      continue;
    }
    ASSERT_EQ(test::namesIn(tmp_.file(dir)), Names{"00000.png"});
    test::DecodedPng png = test::decodePngFile(tmp_.file(std::string(dir) + "/00000.png"));
    ASSERT_TRUE(png.decoded) << png.error;
    EXPECT_EQ(png.width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(png.height, 16u);
  }
}

TEST_F(Faults, InvalidCodePage932Everywhere) {
  const std::string fixture =
      test::readFile(BRIMLET_TEST_DATA "/cp932_invalid_bytes_everywhere.txt");
  tmp_.write("bad.txt", fixture);
  // The same bytes cut at every length, so that each broken sequence also ends a file.
  std::vector<std::string> arguments = {"-o", "out", "bad.txt"};
  for (std::size_t length = 1; length < fixture.size(); ++length) {
    const std::string name = "cut" + std::to_string(length);
    tmp_.write(name, fixture.substr(0, length));
    arguments.push_back(name);
  }
  tmp_.makeDir("out");
  const auto before = outside();
  expectClean(run(arguments), "", 0);
  EXPECT_EQ(outside(), before);
  EXPECT_EQ(pictures("out/bad_txt"), Names{"00000.png"}) << "the second entry has no text";
  for (std::size_t length = 1; length < fixture.size(); ++length)
    pictures("out/cut" + std::to_string(length));
}

TEST_F(Faults, OptionValuesWithLineBreaksAndInvalidUtf8) {
  const std::string odd = "new\nline\xFF\xFE\x80";
  tmp_.write("a.txt", "A");
  tmp_.write(odd + ".txt", "A");
  tmp_.makeDir(odd);
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::string pictureDir;  // relative; empty when none is written
    std::string output;
  } rows[] = {
      {"a face name with a line break", {"-f", "Mo\nna", "a.txt"}, "a_txt", ""},
      {"a face name that is not UTF-8", {"-f", "\xFF\xFE\x80\xC0", "a.txt"}, "a_txt", ""},
      {"a size with a line break", {"-fs", "16\n", "a.txt"}, "a_txt", ""},
      {"a size that is not UTF-8",
       {"-fs",
        "\xFF"
        "12",
        "a.txt"},
       "a_txt",
       ""},
      {"a root with a line break that names nothing",
       {"-o", "no\nsuch\xFF", "a.txt"},
       "",
       kDirectoryMessage},
      {"an existing root with such a name", {"-o", odd, "a.txt"}, odd + "/a_txt", ""},
      {"an input with such a name", {"-o", odd, odd + ".txt"}, odd + "/" + odd + "_txt", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string written =
        row.pictureDir.empty() ? "" : row.pictureDir.substr(0, row.pictureDir.find('/'));
    const auto before = outside({written});
    expectClean(run(row.arguments), row.output, row.output.empty() ? 0 : 1);
    if (!row.pictureDir.empty()) {
      EXPECT_EQ(pictures(row.pictureDir), Names{"00000.png"});
      fs::remove_all(tmp_.file(row.pictureDir));
    }
    EXPECT_EQ(outside({written}), before);
  }
}

TEST_F(Faults, FontSizesFromOneToBeyondAnyFont) {
  // Positive sizes ask for the cell height, which in Mona is the em; negative ones for the em.
  // No font is made beyond an em of 4096 pixels.
  tmp_.write("a.txt", "A");
  const struct {
    std::int32_t size;
    std::uint32_t width, height;  // of the picture of "A"; 0 when none is written
  } rows[] = {
      {1, 1, 1},          // an em of one pixel: "A" rounds to one pixel
      {1000, 625, 1000},  // an em of 1000 pixels: "A" is 0.625 em wide
      {100000, 0, 0},     // far beyond 4096 pixels: no font
      {INT32_MIN, 0, 0},  // an em of 2^31 pixels: no font
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("size " + std::to_string(row.size));
    fs::remove_all(tmp_.file("out"));
    tmp_.makeDir("out");
    const auto before = outside();
    // A run without a font has failed.
    expectClean(run({"-o", "out", "-fs", std::to_string(row.size), "a.txt"}), "",
                row.width == 0 ? 1 : 0);
    EXPECT_EQ(outside(), before);
    if (row.width == 0) {
      // No font can be made at that size: nothing is drawn.
      EXPECT_EQ(test::namesIn(tmp_.file("out/a_txt")), Names{});
      continue;
    }
    ASSERT_EQ(pictures("out/a_txt"), Names{"00000.png"});
    test::DecodedPng png = test::decodePngFile(tmp_.file("out/a_txt/00000.png"));
    EXPECT_EQ(png.width, row.width);
    EXPECT_EQ(png.height, row.height);
  }
}

TEST_F(Faults, ClosedStandardOutputDoesNotEndTheRun) {
  // Enough messages to go out in the middle of the run, into a pipe nobody reads any more.
  tmp_.write("stall.txt", "S");
  put("out/stall_txt", "in the way");
  tmp_.write("last.txt", "L");
  std::vector<std::string> arguments = {"-o", "out"};
  arguments.insert(arguments.end(), 500, "stall.txt");
  arguments.push_back("last.txt");
  Ending ending = run(arguments, test::Capture::ClosedOutput);
  EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
  EXPECT_EQ(ending.status, 1);  // the blocked directories
  EXPECT_EQ(pictures("out/last_txt"), Names{"00000.png"});
}

TEST_F(Faults, FontFilesCutShortDuringTheRun) {
  // The run's font and a fallback font are copies of their own. The run draws from both, then
  // stalls on its full output pipe while both files are cut to nothing, then draws glyphs it
  // has not drawn before: it must end normally with the pictures the whole files give.
  const std::string mona = put("fonts/mona.ttf", test::readFile(test::kMonaPath));
  const std::string dejaVu = put("fonts/DejaVuSans.ttf", test::readFile(test::kDejaVuSansPath));
  test::FontconfigSandbox fonts({mona, dejaVu});
  tmp_.write("first.txt", test::utf16LeFile(u"Aʖ"));  // ʖ from DejaVu Sans
  tmp_.write("stall.txt", "S");
  put("out/stall_txt", "in the way");
  tmp_.write("last.txt", test::utf16LeFile(u"あ山⠿ɛ∰"));  // new glyphs from both fonts
  constexpr int kStalls = 3000;
  std::vector<std::string> arguments = {"-o", "out", "first.txt"};
  arguments.insert(arguments.end(), kStalls, "stall.txt");
  arguments.push_back("last.txt");

  Process process(tmp_.path(), test::brimletArgv(arguments));
  ASSERT_TRUE(process.started());
  ASSERT_LT(::fcntl(process.outputPipe(), F_GETPIPE_SZ), kStalls * 61 / 2)
      << "the messages must be able to fill the pipe";
  ASSERT_TRUE(process.waitForOutput());
  ASSERT_FALSE(fs::exists(tmp_.file("out/last_txt"))) << "the last input has had no turn";
  fs::resize_file(mona, 0);
  fs::resize_file(dejaVu, 0);
  std::string stalls;
  for (int i = 0; i < kStalls; ++i)
    stalls += kDirectoryMessage;
  expectClean(process.finish(), stalls, 1);

  // The same inputs with the files whole again.
  tmp_.write("fonts/mona.ttf", test::readFile(test::kMonaPath));
  tmp_.write("fonts/DejaVuSans.ttf", test::readFile(test::kDejaVuSansPath));
  tmp_.makeDir("whole");
  expectClean(run({"-o", "whole", "first.txt", "last.txt"}), "", 0);
  for (const char* picture : {"first_txt/00000.png", "last_txt/00000.png"}) {
    SCOPED_TRACE(picture);
    ASSERT_EQ(pictures(std::string("out/") + fs::path(picture).parent_path().string()),
              Names{"00000.png"});
    EXPECT_TRUE(test::readFile(tmp_.file(std::string("out/") + picture)) ==
                test::readFile(tmp_.file(std::string("whole/") + picture)));
  }
}

// How a font file that fontconfig's cache still lists can be broken when a run starts.
enum class Broken { Empty, Garbage, Removed, Fifo, Huge };

void breakFontFile(const std::string& path, Broken how) {
  auto overwrite = [&path](std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  };
  switch (how) {
    case Broken::Empty:
      fs::resize_file(path, 0);
      break;
    case Broken::Garbage:
      overwrite(std::string(4096, '\x5A'));
      break;
    case Broken::Removed:
      fs::remove(path);
      break;
    case Broken::Fifo:
      fs::remove(path);
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Broken::Huge:  // sparse: larger than a font may be, without the disk space
      overwrite("not read");
      fs::resize_file(path, (std::uintmax_t{64} << 20) + 1);
      break;
  }
}

TEST_F(Faults, BrokenFontFilesAreSkippedWithALine) {
  // The fonts are links (as a font directory may hold) to copies of their own, so that a copy
  // can be broken while the font directory, and with it fontconfig's cache, stays as it was.
  // The broken font is the run's font (Mona) or the fallback font for 﨑 (IPA P Gothic): either
  // way the run goes on with the next font, as if the broken one were not installed, and a run
  // that draws in another font than Mona says so once more.
  const char* instead = "Mona cannot be loaded; drawing in IPAGothic\n";
  struct Row {
    const char* what;
    const char* font;  // file name of the copy that is broken
    Broken how;
    const char* reason;
    const char* after;  // the line after the file's, if any
  } rows[] = {
      {"the run's font cut to nothing", "mona.ttf", Broken::Empty,
       "FreeType cannot load this font (an empty or damaged file)", instead},
      {"the run's font replaced by garbage", "mona.ttf", Broken::Garbage,
       "FreeType cannot load this font (an empty or damaged file)", instead},
      {"the run's font removed", "mona.ttf", Broken::Removed,
       "cannot read this font: No such file or directory", instead},
      {"the run's font a FIFO", "mona.ttf", Broken::Fifo, "this font is not a regular file",
       instead},
      {"the run's font huge", "mona.ttf", Broken::Huge, "this font is larger than 64 MiB", instead},
      {"a fallback font cut to nothing", "ipagp.ttf", Broken::Empty,
       "FreeType cannot load this font (an empty or damaged file)", ""},
      {"a fallback font a FIFO", "ipagp.ttf", Broken::Fifo, "this font is not a regular file", ""},
      {"a fallback font huge", "ipagp.ttf", Broken::Huge, "this font is larger than 64 MiB", ""},
  };
  tmp_.write("a.txt", test::utf16LeFile(u"Aあ﨑"));  // 﨑 is not in Mona
  const std::vector<std::string> system = {test::kMonaPath, test::kIpaPGothicPath,
                                           test::kIpaGothicPath, test::kDejaVuSansPath};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string storeName = "store" + std::to_string(n++);
    const std::string store = tmp_.makeDir(storeName);
    std::vector<std::string> linked;
    std::vector<std::string> others;  // the fonts without the one that breaks
    for (const std::string& file : system) {
      const std::string name = fs::path(file).filename().string();
      linked.push_back(put(storeName + "/" + name, test::readFile(file)));
      if (name != row.font) others.push_back(file);
    }
    std::vector<std::string> expected;
    {
      test::FontconfigSandbox without(others);
      fs::remove_all(tmp_.file("out"));
      tmp_.makeDir("out");
      expectClean(run({"-o", "out", "a.txt"}), "", 0);
      ASSERT_EQ(pictures("out/a_txt"), Names{"00000.png"});
      fs::rename(tmp_.file("out/a_txt/00000.png"), tmp_.file("expected.png"));
    }
    test::FontconfigSandbox fonts(linked);
    fs::remove_all(tmp_.file("out"));
    tmp_.makeDir("out");
    expectClean(run({"-o", "out", "a.txt"}), "", 0);  // whole: fontconfig's cache is made
    breakFontFile(store + "/" + row.font, row.how);
    fs::remove_all(tmp_.file("out"));
    tmp_.makeDir("out");

    const Ending ending = run({"-o", "out", "a.txt"}, test::Capture::OutputAndErrors);
    EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
    EXPECT_EQ(ending.status, 0);
    const std::string lines = std::string("/") + row.font + ": " + row.reason + "; skipped\n" +
                              (*row.after != '\0' ? "brimlet: " : "") + row.after;
    EXPECT_TRUE(ending.output.starts_with("brimlet: /")) << ending.output;
    EXPECT_TRUE(ending.output.ends_with(lines)) << ending.output;
    EXPECT_EQ(std::count(ending.output.begin(), ending.output.end(), '\n'),
              *row.after != '\0' ? 2 : 1)
        << "each line once: " << ending.output;
    ASSERT_EQ(pictures("out/a_txt"), Names{"00000.png"});
    EXPECT_TRUE(test::samePicture(test::decodePngFile(tmp_.file("expected.png")).picture,
                                  test::decodePngFile(tmp_.file("out/a_txt/00000.png")).picture))
        << "drawn as without the broken font";
  }
}

TEST_F(Faults, ABrokenFallbackFontMetOnManyThreadsIsSkippedOnce) {
  // Every picture needs the fallback font for 﨑 (IPA P Gothic), whose file is broken when the
  // run starts: each drawing thread has fallback fonts of its own, but the font is judged once,
  // said once, and the pictures are those of one thread.
  std::u16string text;
  for (int n = 0; n < 24; ++n)
    text += (n > 0 ? u"\r\n[SPLIT]\r\n" : u"") + std::u16string(1 + n % 5, u'﨑') + u"Aあ";
  tmp_.write("a.txt", test::utf16LeFile(text));
  std::vector<std::string> linked;
  for (const std::string& file :
       {std::string(test::kMonaPath), std::string(test::kIpaPGothicPath),
        std::string(test::kIpaGothicPath), std::string(test::kDejaVuSansPath)})
    linked.push_back(put("store/" + fs::path(file).filename().string(), test::readFile(file)));
  test::FontconfigSandbox fonts(linked);
  tmp_.makeDir("out");
  expectClean(run({"-o", "out", "a.txt"}), "", 0);  // whole: fontconfig's cache is made
  breakFontFile(tmp_.file("store/ipagp.ttf"), Broken::Garbage);
  std::map<std::string, std::string> first;
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + threads);
    fs::remove_all(tmp_.file("out"));
    tmp_.makeDir("out");
    const Ending ending =
        run({"-j", threads, "-o", "out", "a.txt"}, test::Capture::OutputAndErrors);
    EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
    EXPECT_TRUE(ending.output.ends_with(
        "/ipagp.ttf: FreeType cannot load this font (an empty or damaged file); skipped\n"))
        << ending.output;
    EXPECT_EQ(std::count(ending.output.begin(), ending.output.end(), '\n'), 1)
        << "one line, once: " << ending.output;
    std::map<std::string, std::string> files;
    for (const std::string& name : pictures("out/a_txt"))
      files[name] = test::readFile(tmp_.file("out/a_txt/" + name));
    EXPECT_EQ(files.size(), 24u);
    if (first.empty()) {
      first = files;
    } else {
      EXPECT_TRUE(files == first) << "eight threads draw other pictures";
    }
  }
}

TEST_F(Faults, TheLocaleChangesNoFallbackFont) {
  // The fallback fonts are asked for Japanese whatever the locale says: runs under Chinese,
  // Korean and English locales (and fontconfig's own language variable) draw what the C locale
  // draws, byte for byte. The text has what the Japanese fonts lack, and what fonts of other
  // languages have too.
  tmp_.write("a.txt", test::utf16LeFile(u"( ͡° ͜ʖ ͡°) ಠ_ಠ ʕ•ᴥ•ʔ ÀÇÑ ⣿ ✿ 🐈 﨑 ㄅ 한 々"));
  const std::vector<std::string> settings[] = {
      {"LC_ALL=C"},
      {"LC_ALL=zh_CN.UTF-8", "LANG=zh_CN.UTF-8"},
      {"LC_ALL=ko_KR.UTF-8", "LANG=ko_KR.UTF-8"},
      {"LC_ALL=en_US.UTF-8", "LANG=en_US.UTF-8"},
      {"LC_ALL=C", "FC_LANG=zh-tw"},
  };
  std::string first;
  for (const std::vector<std::string>& setting : settings) {
    SCOPED_TRACE(setting.back());
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), setting.begin(), setting.end());
    fs::remove_all(tmp_.file("out"));
    tmp_.makeDir("out");
    for (const std::string& word : test::brimletArgv({"-o", "out", "a.txt"}))
      argv.push_back(word);
    Process process(tmp_.path(), argv);
    ASSERT_TRUE(process.started());
    expectClean(process.finish(), "", 0);
    ASSERT_EQ(pictures("out/a_txt"), Names{"00000.png"});
    const std::string picture = test::readFile(tmp_.file("out/a_txt/00000.png"));
    if (first.empty()) {
      first = picture;
    } else {
      EXPECT_TRUE(picture == first) << "the picture differs from the C locale's";
    }
  }
}

}  // namespace
}  // namespace brimlet
