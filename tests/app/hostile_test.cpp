// The real binary in surroundings that work against it: standard descriptors closed before the
// start, a run killed with SIGKILL in the middle of writing and the hidden files it leaves, an
// output root that is another user's link in a shared directory, names with terminal control
// characters. Every picture a run leaves is a PNG that libpng decodes whole.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/directory_watch.h"
#include "support/notation.h"
#include "support/png_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using test::Ending;
using test::Process;
using test::TempDir;

const std::string kDirectoryMessage = "出力先ディレクトリの作成に失敗しました。\n";

// count pictures of one line each, in [SPLIT] layout.
std::string splitText(int count) {
  std::string text;
  for (int k = 0; k < count; ++k)
    text += (k == 0 ? "" : "\r\n[SPLIT]\r\n") + std::string(1 + k % 7, 'A' + k % 26);
  return text;
}

// "00000.png" ... for count pictures.
Names pictureNames(int count) {
  Names names;
  for (int k = 0; k < count; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.png", k);
    names.emplace_back(name);
  }
  return names;
}

// count pictures of 30 lines of 60 scattered ideographs each (a PNG of about 40 KB), in UTF-16.
std::string heavyText(int count) {
  std::u16string text;
  std::uint32_t state = 1;
  for (int k = 0; k < count; ++k) {
    if (k > 0) text += u"\r\n[SPLIT]\r\n";
    for (int line = 0; line < 30; ++line) {
      for (int i = 0; i < 60; ++i) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char16_t>(0x4E00 + (state >> 8) % 0x5000);
      }
      text += u"\r\n";
    }
  }
  return test::utf16LeFile(text);
}

// The hidden names (beginning with ".") among the names.
Names hiddenOf(const Names& names) {
  Names hidden;
  for (const std::string& name : names)
    if (name.starts_with(".")) hidden.push_back(name);
  return hidden;
}

class Hostile : public ::testing::Test {
 protected:
  // The names in a directory; each must be a PNG that decodes whole, with nothing after IEND.
  Names pictures(const std::string& relative) {
    const Names names = test::namesIn(tmp_.file(relative));
    for (const std::string& name : names) {
      const test::DecodedPng png = test::decodePngFile(tmp_.file(relative + "/" + name));
      EXPECT_TRUE(png.decoded) << relative << "/" << name << ": " << png.error;
      EXPECT_EQ(png.trailingBytes, 0u) << relative << "/" << name;
    }
    return names;
  }
  // Runs the binary through the shell after the redirections: its standard output is the
  // captured pipe unless they move it.
  Ending runAfter(const std::string& redirections, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"sh", "-c", redirections + "\nexec \"$0\" \"$@\"",
                                     test::binaryUnderTest()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process process(tmp_.path(), argv);
    EXPECT_TRUE(process.started());
    return process.finish();
  }

  // Starts a run of the arguments, waits for `count` events of the mask in the directory, and
  // ends it with SIGKILL; returns its process id.
  pid_t killAfter(const std::string& watched, std::uint32_t mask, int count,
                  const std::vector<std::string>& arguments) {
    test::DirectoryWatch watch(tmp_.file(watched), mask);
    EXPECT_TRUE(watch.watching());
    Process process(tmp_.path(), test::brimletArgv(arguments));
    EXPECT_TRUE(process.started());
    int left = count;
    const bool reached = watch.await(
        [&](std::uint32_t got, std::string_view) { return (got & mask) != 0 && --left == 0; });
    EXPECT_TRUE(reached) << "fewer than " << count << " events came";
    const pid_t pid = process.pid();
    EXPECT_EQ(::kill(pid, SIGKILL), 0);
    const Ending ending = process.finish();
    EXPECT_EQ(ending.signal, SIGKILL) << "the run ended before the signal came";
    return pid;
  }

  TempDir tmp_;
};

TEST_F(Hostile, ClosedStandardDescriptorsTakeNoPictureOrInput) {
  // Many pictures on several threads, messages for both streams between them (a blocked
  // directory, an argument that names nothing) and "-" for standard input.
  constexpr int kPictures = 60;
  tmp_.write("set.txt", splitText(kPictures));
  tmp_.write("again.txt", splitText(kPictures));
  tmp_.write("blocked.txt", "B");
  tmp_.write("in.txt", splitText(3));
  const std::vector<std::string> arguments = {"-j",        "4",           "-o",         "out",
                                              "set.txt",   "blocked.txt", "nosuch.txt", "-",
                                              "again.txt", "blocked.txt"};
  const std::string missing = "brimlet: nosuch.txt: No such file or directory; skipped\n";
  const std::string closedInput = "brimlet: -: standard input is closed; skipped\n";
  const std::string blocked =
      "brimlet: out/blocked_txt/: cannot create the directory: Not a directory\n";
  struct Row {
    const char* what;
    const char* redirections;  // in the shell, before the binary starts
    std::string output;        // what the captured pipe gets (the arguments' lines come first)
  } rows[] = {
      {"standard output closed", "exec 2>&1 >&- <in.txt", missing + blocked + blocked},
      {"standard error closed", "exec 2>&- <in.txt", kDirectoryMessage + kDirectoryMessage},
      {"both closed", "exec >&- 2>&- <in.txt", ""},
      {"standard input closed", "exec 2>&1 <&-",
       missing + closedInput + kDirectoryMessage + blocked + kDirectoryMessage + blocked},
      {"all three closed", "exec >&- 2>&- <&-", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(tmp_.file("out"));
    tmp_.makeDir("out");
    tmp_.write("out/blocked_txt", "in the way");
    const Ending ending = runAfter(row.redirections, arguments);
    EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
    EXPECT_EQ(ending.status, 1);  // nosuch.txt and blocked.txt are lost
    EXPECT_EQ(ending.output, row.output);
    // A standard input that is open is read; a closed one makes no directory.
    const bool inputOpen = std::string_view(row.redirections).find("<&-") == std::string::npos;
    Names directories = {"again_txt", "blocked_txt", "set_txt"};
    if (inputOpen) directories.push_back("stdin");
    EXPECT_EQ(test::namesIn(tmp_.file("out")), directories);
    if (inputOpen) {
      EXPECT_EQ(pictures("out/stdin"), pictureNames(3));
    }
    EXPECT_EQ(pictures("out/set_txt"), pictureNames(kPictures));
    EXPECT_EQ(pictures("out/again_txt"), pictureNames(kPictures));
  }
}

TEST_F(Hostile, KilledRunsLeaveWholePicturesAndTheNextRunClearsTheirHiddenFiles) {
  constexpr int kPictures = 100;
  tmp_.write("set.txt", heavyText(kPictures));
  tmp_.makeDir("fresh/set_txt");
  tmp_.makeDir("again");
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"-o", "again", "set.txt"}).status, 0);
  const Names all = pictureNames(kPictures);
  ASSERT_EQ(pictures("again/set_txt"), all);

  // New pictures are linked to their names when whole: a kill in the middle leaves no other
  // name behind.
  killAfter("fresh/set_txt", IN_CREATE, 20, {"-j", "4", "-o", "fresh", "set.txt"});
  const Names fresh = pictures("fresh/set_txt");
  EXPECT_EQ(hiddenOf(fresh), Names{});
  EXPECT_GE(fresh.size(), 20u);
  EXPECT_LT(fresh.size(), all.size()) << "the run ended before the signal came";

  // Pictures that replace others get a hidden name first, which a kill can leave behind. Then
  // a run that opens the directory removes the hidden files of that process, and only those:
  // one of a process that is running stays, and so do names of another form.
  const pid_t killed =
      killAfter("again/set_txt", IN_MOVED_TO, 20, {"-j", "4", "-o", "again", "set.txt"});
  for (const std::string& name : test::namesIn(tmp_.file("again/set_txt"))) {
    if (name.starts_with(".")) continue;
    EXPECT_TRUE(test::decodePngFile(tmp_.file("again/set_txt/" + name)).decoded) << name;
  }
  const std::string gone = ".00001.png." + std::to_string(killed) + "-0-0.tmp";
  const std::string running = ".00001.png." + std::to_string(::getpid()) + "-0-0.tmp";
  const std::string unlike = gone + ".keep";
  for (const std::string& name : {gone, running, unlike})
    tmp_.write("again/set_txt/" + name, "left behind");
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"-o", "again", "set.txt"}).status, 0);
  const Names after = test::namesIn(tmp_.file("again/set_txt"));
  Names kept = {unlike, running};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(hiddenOf(after), kept);
  Names shown;
  for (const std::string& name : after)
    if (!name.starts_with(".")) shown.push_back(name);
  EXPECT_EQ(shown, all);
  for (const std::string& name : shown)
    EXPECT_TRUE(test::decodePngFile(tmp_.file("again/set_txt/" + name)).decoded) << name;
}

TEST_F(Hostile, OutputRootsThroughLinksOfOtherUsersInSharedDirectories) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t other = nobody->pw_uid;
  tmp_.write("a.txt", "A");
  const std::string target = tmp_.makeDir("target");
  const std::string refused =
      "brimlet: -o ROOT: another user's symbolic link in a shared "
      "directory is on its way; not followed, no picture is written\n"
      "出力先ディレクトリの作成に失敗しました。\n"
      "brimlet: ROOT/a_txt/: cannot create the directory: Permission "
      "denied\n";
  struct Link {
    const char* name;  // in the shared directory
    const char* to;
    uid_t owner;
  };
  struct Row {
    const char* what;
    mode_t mode;           // of the shared directory
    uid_t directoryOwner;  // of the shared directory
    std::vector<Link> links;
    const char* root;
    bool followed;
  } rows[] = {
      {"another user's link as the root",
       01777,
       0,
       {{"out", "../target", other}},
       "shared/out",
       false},
      {"another user's link on the way to the root",
       01777,
       0,
       {{"out", "..", other}},
       "shared/out/target",
       false},
      {"the user's own link to another user's link",
       01777,
       0,
       {{"out", "theirs", 0}, {"theirs", "../target", other}},
       "shared/out",
       false},
      {"the user's own link", 01777, 0, {{"out", "../target", 0}}, "shared/out", true},
      {"a link of the shared directory's owner",
       01777,
       other,
       {{"out", "../target", other}},
       "shared/out",
       true},
      {"another user's link in a directory that only its owner writes to",
       01755,
       0,
       {{"out", "../target", other}},
       "shared/out",
       true},
      {"another user's link in a directory without the sticky bit",
       0777,
       0,
       {{"out", "../target", other}},
       "shared/out",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(tmp_.file("shared"));
    fs::remove_all(target + "/a_txt");
    const std::string shared = tmp_.makeDir("shared");
    for (const Link& link : row.links) {
      const std::string path = shared + "/" + link.name;
      ASSERT_EQ(::symlink(link.to, path.c_str()), 0);
      ASSERT_EQ(::lchown(path.c_str(), link.owner, link.owner), 0);
    }
    ASSERT_EQ(::chown(shared.c_str(), row.directoryOwner, row.directoryOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), row.mode), 0);
    Process process(tmp_.path(), test::brimletArgv({"-o", row.root, "a.txt"}),
                    test::Capture::OutputAndErrors);
    const Ending ending = process.finish();
    EXPECT_EQ(ending.status, row.followed ? 0 : 1);  // a refused root loses the input
    if (row.followed) {
      EXPECT_EQ(ending.output, "");
      EXPECT_EQ(pictures("target/a_txt"), pictureNames(1));
    } else {
      std::string expected = refused;
      for (std::size_t at; (at = expected.find("ROOT")) != std::string::npos;)
        expected.replace(at, 4, row.root);
      EXPECT_EQ(ending.output, expected);
      EXPECT_EQ(test::namesIn(target), Names{}) << "nothing where the link points";
    }
  }
}

TEST_F(Hostile, NamesWithControlCharactersAreQuotedInDiagnostics) {
  const std::string evil = "e\x1B[31mvil";
  const std::string title = "t\x1B]0;x\x07";
  tmp_.write(evil + ".txt", "");
  tmp_.write(title + ".txt", "T");
  tmp_.write("plain.txt", "P");
  tmp_.makeDir("out");
  tmp_.write("out/" + title + "_txt", "in the way");
  tmp_.write("out/plain_txt", "in the way");
  Process process(tmp_.path(),
                  test::brimletArgv({"-o", "out", "missing\x1B[2J.txt", evil + ".txt",
                                     title + ".txt", "plain.txt"}),
                  test::Capture::OutputAndErrors);
  const Ending ending = process.finish();
  EXPECT_EQ(ending.status, 1);  // inputs were lost
  // Standard output keeps its messages as they are; the diagnostics quote the names that need
  // it and leave the others as typed.
  EXPECT_EQ(ending.output,
            "brimlet: $'missing\\033[2J.txt': No such file or directory; skipped\n"
            "brimlet: $'e\\033[31mvil.txt': empty; skipped\n" +
                kDirectoryMessage +
                "brimlet: $'out/t\\033]0;x\\007_txt/': cannot create the directory: Not a "
                "directory\n" +
                kDirectoryMessage +
                "brimlet: out/plain_txt/: cannot create the directory: Not a directory\n");
}

TEST_F(Hostile, StandardInputThatIsADirectoryIsSaidToBeOne) {
  tmp_.makeDir("somewhere");
  const Ending ending = runAfter("exec 2>&1 <somewhere", {"-o", ".", "-"});
  EXPECT_EQ(ending.status, 1);  // a directory is no input
  EXPECT_TRUE(ending.output.starts_with("brimlet: ")) << ending.output;
  EXPECT_TRUE(ending.output.ends_with(": not a text file (a directory); skipped\n"))
      << ending.output;
  EXPECT_EQ(ending.output.find('\n'), ending.output.size() - 1) << "one line";
  EXPECT_FALSE(fs::exists(tmp_.file("stdin")));
}

TEST_F(Hostile, SystemErrorTextsAreEnglishUnderAShiftJisLocale) {
  // A Shift_JIS locale of our own, which the system's Japanese messages would be written in.
  const std::string locales = tmp_.makeDir("locales");
  const Ending made =
      test::runCommand("localedef -c -f SHIFT_JIS -i ja_JP " +
                       test::shellQuote(locales + "/ja_JP.SJIS") + " >/dev/null 2>&1; echo $?");
  if (!fs::exists(locales + "/ja_JP.SJIS"))
    GTEST_SKIP() << "localedef cannot make ja_JP.SJIS here (" << made.output << ")";
  const Ending translated = test::runCommand(
      "LOCPATH=" + test::shellQuote(locales) +
      " LC_ALL=ja_JP.SJIS sh -c 'ls /nonexistent' 2>&1 | iconv -f SHIFT_JIS -t UTF-8");
  if (translated.output.find("No such file") != std::string::npos)
    GTEST_SKIP() << "the system has no Japanese messages";
  tmp_.write("a.txt", "A");
  tmp_.makeDir("out");
  tmp_.write("out/a_txt", "in the way");
  const Ending ending =
      runAfter("export LOCPATH=" + test::shellQuote(locales) + " LC_ALL=ja_JP.SJIS\nexec 2>&1",
               {"-o", "out", "nosuch.txt", "a.txt"});
  EXPECT_EQ(ending.status, 1);
  EXPECT_EQ(ending.output, "brimlet: nosuch.txt: No such file or directory; skipped\n" +
                               kDirectoryMessage +
                               "brimlet: out/a_txt/: cannot create the directory: Not a "
                               "directory\n");
}

TEST_F(Hostile, UnderAnAddressSpaceLimitAnyThreadCountWritesWhatOneThreadWrites) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized binary needs far more address space than the limit leaves";
#endif
  // Eight pictures of 8 to 17 MB of pixels, and one of 2.1 GB that no run under a limit of
  // 300,000 KiB can draw. Several of the eight do not fit that limit at once.
  std::string text;
  for (int k = 0; k < 8; ++k) {
    if (k == 3) {
      for (int line = 0; line < 1875; ++line)
        text += std::string(2000, 'W') + "\r\n";
      text += "[SPLIT]\r\n";
    }
    const int side = 180 + 10 * k;
    for (int line = 0; line < side; ++line)
      text += std::string(static_cast<std::size_t>(side), 'W') + (line + 1 < side ? "\r\n" : "");
    if (k < 7) text += "\r\n[SPLIT]\r\n";
  }
  tmp_.write("m.txt", text);
  const auto runLimited = [&](const std::string& threads) {
    const std::string out = "out" + threads;
    tmp_.makeDir(out);
    Process process(tmp_.path(), {"sh", "-c", "ulimit -v 300000 && exec \"$0\" \"$@\" 2>&1",
                                  test::binaryUnderTest(), "-j", threads, "-o", out, "m.txt"});
    const Ending ending = process.finish();
    EXPECT_EQ(ending.status, 1) << threads << " threads";  // picture 3 is lost
    // The lines name the directory: the same for every run but for its root.
    std::string lines = ending.output;
    for (std::size_t at; (at = lines.find(out + "/")) != std::string::npos;)
      lines.replace(at, out.size(), "out");
    return lines;
  };
  const std::string one = runLimited("1");
  EXPECT_EQ(one, "brimlet: out/m_txt//00003.png: picture 3 left out: not enough memory\n");
  const Names written = pictures("out1/m_txt");
  EXPECT_EQ(written, (Names{"00000.png", "00001.png", "00002.png", "00004.png", "00005.png",
                            "00006.png", "00007.png", "00008.png"}));
  for (const char* threads : {"4", "15"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    EXPECT_EQ(runLimited(threads), one);
    EXPECT_EQ(pictures(std::string("out") + threads + "/m_txt"), written);
    for (const std::string& name : written)
      EXPECT_TRUE(test::readFile(tmp_.file("out1/m_txt/" + name)) ==
                  test::readFile(tmp_.file(std::string("out") + threads + "/m_txt/" + name)))
          << name;
  }
}

}  // namespace
}  // namespace brimlet
