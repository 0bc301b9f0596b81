// The real binary in surroundings that work against it: standard descriptors closed before the
// start, a run killed with SIGKILL in the middle of writing and the hidden files it leaves, an
// output root that is another user's link in a shared directory, names with terminal control
// characters. Every picture a run leaves is a PNG that libpng decodes whole.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
                                     BRIMLET_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process process(tmp_.path(), argv);
    EXPECT_TRUE(process.started());
    return process.finish();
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
  const std::vector<std::string> arguments = {"-j", "4",          "-o",         "out",
                                              "set.txt", "blocked.txt", "nosuch.txt", "-",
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
    EXPECT_EQ(ending.status, 0);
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

}  // namespace
}  // namespace brimlet
