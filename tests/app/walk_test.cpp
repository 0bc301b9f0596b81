// The real binary walking trees with --recursive that work against it: folders and files
// replaced by symbolic links while the run is under way, a tree deeper than any stack allows
// for a walk of one call per folder, and a tree deeper than the descriptors the process may
// hold. Whatever happens to the tree, nothing outside it is read, and every file the walk
// reaches is converted from what the walk found.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/directory_watch.h"
#include "support/png_reader.h"
#include "support/process.h"
#include "support/reference_font.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using test::Ending;
using test::filesUnder;
using test::Process;
using test::TempDir;

// A pipe to give a run as its standard error, filled up before the start: the run's first line
// there waits until the test reads, so that the test can change the tree at that moment.
class FullPipe {
 public:
  FullPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    reader_ = fds[0];
    writer_ = fds[1];
    // Filled without waiting; the run then gets a descriptor that waits, as a pipe's writer does.
    ::fcntl(writer_, F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, '.');
    for (ssize_t wrote; (wrote = ::write(writer_, chunk.data(), chunk.size())) > 0;)
      filled_ += static_cast<std::size_t>(wrote);
    ::fcntl(writer_, F_SETFL, 0);
  }
  ~FullPipe() {
    closeWriter();
    if (reader_ >= 0) ::close(reader_);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  int writer() const { return writer_; }
  void closeWriter() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }
  // Everything the run wrote, once every writer has closed it.
  std::string drained() {
    closeWriter();
    return test::readToEnd(reader_).substr(filled_);
  }

 private:
  int reader_ = -1;
  int writer_ = -1;
  std::size_t filled_ = 0;
};

// The picture a run draws of a file holding `text`, converted on its own.
test::DecodedPng pictureOf(const std::string& text) {
  TempDir tmp;
  tmp.write("set.txt", text);
  const Ending ending = test::runBrimlet(tmp.path(), {"-o", ".", "set.txt"});
  EXPECT_EQ(ending.status, 0);
  return test::decodePngFile(tmp.file("set_txt/00000.png"));
}

void expectSamePicture(const std::string& path, const test::DecodedPng& expected) {
  const test::DecodedPng png = test::decodePngFile(path);
  ASSERT_TRUE(png.decoded) << path << ": " << png.error;
  EXPECT_EQ(png.width, expected.width) << path;
  EXPECT_EQ(png.height, expected.height) << path;
  EXPECT_TRUE(png.picture.rgba == expected.picture.rgba) << path << ": other pixels";
}

class Walks : public ::testing::Test {
 protected:
  test::FontconfigSandbox fonts_{{test::kMonaPath}};
  TempDir tmp_;
};

TEST_F(Walks, WhatIsReplacedByALinkDuringTheRunIsNeverFollowed) {
  // The tree outside: a collection of five lines that must never be drawn.
  const std::string secret = "S\nS\nS\nS\nS";
  const std::string own = "A";
  struct Row {
    const char* what;
    std::vector<std::string> files;  // under the test's directory, each holding `own`
    std::string watched;             // the folder whose empty "0.txt" the run is held at
    std::function<void(const TempDir&)> change;
    Names written;  // under out/
    std::string errors;
    int status;
  };
  const auto replaceByLink = [](const TempDir& tmp, const std::string& name,
                                const std::string& target) {
    fs::rename(tmp.file(name), tmp.file(name + ".orig"));
    ASSERT_EQ(::symlink(tmp.file(target).c_str(), tmp.file(name).c_str()), 0);
  };
  const std::vector<Row> rows = {
      {"a folder replaced before the walk enters it",
       {"arch/sub/set.txt"},
       "arch",
       [&](const TempDir& tmp) { replaceByLink(tmp, "arch/sub", "secret"); },
       {},
       "brimlet: arch/0.txt: empty; skipped\n"
       "brimlet: arch/sub: replaced by a symbolic link during the run; not followed, skipped\n",
       1},
      {"a file replaced before it is opened",
       {"arch/set.txt"},
       "arch",
       [&](const TempDir& tmp) { replaceByLink(tmp, "arch/set.txt", "secret/set.txt"); },
       {},
       "brimlet: arch/0.txt: empty; skipped\n"
       "brimlet: arch/set.txt: replaced by a symbolic link during the run; not followed, "
       "skipped\n",
       1},
      {"a folder replaced after the walk listed it: its files come from the folder listed",
       {"arch/sub/set.txt"},
       "arch/sub",
       [&](const TempDir& tmp) { replaceByLink(tmp, "arch/sub", "secret"); },
       {"arch/sub/set_txt/00000.png"},
       "brimlet: arch/sub/0.txt: empty; skipped\n",
       0},
  };
  const test::DecodedPng ownPicture = pictureOf(own);
  ASSERT_TRUE(ownPicture.decoded);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir tmp;
    fs::create_directories(tmp.file("secret"));
    tmp.write("secret/set.txt", secret);
    tmp.write("secret/0.txt", "");
    fs::create_directories(tmp.file(row.watched));
    tmp.write(row.watched + "/0.txt", "");
    for (const std::string& file : row.files) {
      fs::create_directories(fs::path(tmp.file(file)).parent_path());
      tmp.write(file, own);
    }
    tmp.makeDir("out");

    test::DirectoryWatch watch(tmp.file(row.watched), IN_OPEN);
    ASSERT_TRUE(watch.watching());
    FullPipe errors;
    Process run(tmp.path(), test::brimletArgv({"-o", "out", "-r", "arch"}), test::Capture::Output,
                errors.writer());
    ASSERT_TRUE(run.started());
    errors.closeWriter();
    // The run is held at its line about the empty 0.txt, which it has just read.
    const bool held = watch.await([](std::uint32_t mask, std::string_view name) {
      return (mask & IN_OPEN) != 0 && name == "0.txt";
    });
    ASSERT_TRUE(held) << "the run never opened " << row.watched << "/0.txt";
    row.change(tmp);
    const std::string printed = errors.drained();
    const Ending ending = run.finish();

    EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
    EXPECT_EQ(ending.status, row.status);
    EXPECT_EQ(ending.output, "");
    EXPECT_EQ(printed, row.errors);
    EXPECT_EQ(filesUnder(tmp.file("out")), row.written);
    for (const std::string& picture : row.written)
      expectSamePicture(tmp.file("out/" + picture), ownPicture);
  }
}

// Makes `depth` folders named "d", each inside the one before, under `top`; returns the path of
// the innermost (longer than a path may be: made through descriptors).
std::string nestFolders(const std::string& top, int depth) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < depth && fd >= 0; ++level) {
    if (::mkdirat(fd, "d", 0755) != 0 && errno != EEXIST) ADD_FAILURE() << "mkdirat";
    const int inner = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = inner;
  }
  if (fd >= 0) {
    // A collection at the bottom, written through the descriptor.
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(file, "B", 1), 1);
    ::close(file);
    ::close(fd);
  }
  std::string path = top;
  for (int level = 0; level < depth; ++level)
    path += "/d";
  return path;
}

TEST_F(Walks, ATreeDeeperThanTheStackOfARecursiveWalk) {
  // 20,000 folders: a walk that takes a call of its own for each folder overflows the stack, and
  // one that keeps each folder's path beside it takes memory in the square of the depth. A
  // megabyte of stack and a gigabyte of address space are room enough for a walk that needs
  // neither.
  constexpr int kDepth = 20000;
  tmp_.makeDir("arch");
  tmp_.write("arch/a.txt", "A");
  tmp_.write("arch/z.txt", "Z");
  nestFolders(tmp_.file("arch"), kDepth);
  tmp_.write("arch/d/d/mid.txt", "M");
  tmp_.makeDir("out");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string memory = "";  // a sanitized binary maps far more than the limit leaves
#else
  const std::string memory = "ulimit -v 1048576 && ";
#endif
  Process run(tmp_.path(), {"sh", "-c", "ulimit -s 1024 && " + memory + "exec \"$0\" \"$@\" 2>&1",
                            test::binaryUnderTest(), "-o", "out", "-r", "arch"});
  const Ending ending = run.finish();
  // Deep inside, the output directory's path is far too long: only that file is left out.
  std::string bottom = "arch";
  for (int level = 0; level < kDepth; ++level)
    bottom += "/d";
  bottom += "/bottom.txt: its output directory path would be longer than ";
  EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
  EXPECT_EQ(ending.status, 1);
  EXPECT_TRUE(ending.output.starts_with("brimlet: " + bottom)) << ending.output.substr(0, 200);
  EXPECT_EQ(std::count(ending.output.begin(), ending.output.end(), '\n'), 1);
  EXPECT_EQ(filesUnder(tmp_.file("out")),
            (Names{"arch/a_txt/00000.png", "arch/d/d/mid_txt/00000.png", "arch/z_txt/00000.png"}));
  // Removed here: deeper than the paths the test's own clean-up can take.
  EXPECT_EQ(test::runCommand("rm -rf " + test::shellQuote(tmp_.file("arch"))).status, 0);
}

TEST_F(Walks, ATreeDeeperThanTheDescriptorsTheProcessMayHold) {
  // 100 folders deep, under a limit of 32 descriptors: a walk that holds each folder open on its
  // way down runs out of them; the files at the bottom and on the way back are converted.
  constexpr int kDepth = 100;
  tmp_.makeDir("arch");
  nestFolders(tmp_.file("arch"), kDepth);
  tmp_.write("arch/d/z.txt", "Z");
  tmp_.makeDir("out");
  Process run(tmp_.path(), {"sh", "-c", "ulimit -n 32 && exec \"$0\" \"$@\" 2>&1",
                            test::binaryUnderTest(), "-o", "out", "-r", "arch"});
  const Ending ending = run.finish();
  EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
  EXPECT_EQ(ending.output, "");
  EXPECT_EQ(ending.status, 0);
  std::string bottom = "arch";
  for (int level = 0; level < kDepth; ++level)
    bottom += "/d";
  EXPECT_EQ(filesUnder(tmp_.file("out")),
            (Names{bottom + "/bottom_txt/00000.png", "arch/d/z_txt/00000.png"}));
}

}  // namespace
}  // namespace brimlet
