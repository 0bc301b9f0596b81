// The walk of a real directory tree: which files it finds, in which order, with which folder,
// and what it does with hidden names, symbolic links, other kinds of files and a folder it
// cannot read.
#include "platform/tree_walk.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet::platform {
namespace {

// An entry as "folder|name" for a file, "folder!error" for a folder that could not be read.
std::vector<std::string> described(const std::vector<TreeEntry>& entries) {
  std::vector<std::string> lines;
  for (const TreeEntry& entry : entries)
    lines.push_back(entry.folder +
                    (entry.error == 0 ? "|" + entry.name : "!" + std::to_string(entry.error)));
  return lines;
}

// An entry's file below the top: "a.txt", "sub/a.txt".
std::string joined(const TreeEntry& entry) {
  return entry.folder.empty() ? entry.name : entry.folder + "/" + entry.name;
}

TEST(TreeWalk, CollectionNamesEndInTheirSuffixInAnyCase) {
  struct Row {
    const char* name;
    bool collection;
  };
  const std::vector<Row> rows = {
      {"a.txt", true},   {"a.TXT", true},        {"b.Mlt", true},      {"c.ast", true},
      {"d.AsT", true},   {"set.part.txt", true}, {"a.txt.bak", false}, {"txt", false},
      {"a_txt", false},  {"a.tx", false},        {"a.text", false},    {".txt", true},
      {"log.dat", true}, {"1234.DAT", true},     {"a.data", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isCollectionName(row.name), row.collection);
  }
}

TEST(TreeWalk, FilesInByteOrderWithFoldersAtTheirPlace) {
  test::TempDir tmp;
  tmp.makeDir("top");
  tmp.makeDir("top/b");
  tmp.makeDir("top/b/deep");
  tmp.makeDir("top/B");
  tmp.makeDir("top/empty");
  tmp.makeDir("top/.hidden");
  tmp.makeDir("other");
  for (const char* file : {"top/a.txt", "top/c.MLT", "top/Z.ast", "top/b/set.txt",
                           "top/b/deep/set.txt", "top/B/set.txt", "top/.hidden/set.txt",
                           "top/.secret.txt", "top/notes.md", "top/b/readme", "other/far.txt"})
    tmp.write(file, "x");
  // Links lead out of the tree or back into it; neither is followed.
  ASSERT_EQ(::symlink("../other", tmp.file("top/link").c_str()), 0);
  ASSERT_EQ(::symlink("../other/far.txt", tmp.file("top/far.txt").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", tmp.file("top/again.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.file("top/fifo.txt").c_str(), 0600), 0);
  tmp.makeDir("top/folder.txt");  // a folder, whatever its name
  tmp.write("top/folder.txt/in.txt", "x");

  const std::vector<std::string> expected = {"B|set.txt",        "|Z.ast",    "|a.txt",
                                             "b/deep|set.txt",   "b|set.txt", "|c.MLT",
                                             "folder.txt|in.txt"};
  for (const std::string& top : {tmp.file("top"), tmp.file("top") + "/", tmp.file("top") + "//"}) {
    SCOPED_TRACE(top);
    const std::vector<TreeEntry> entries = collectionsUnder(top);
    EXPECT_EQ(described(entries), expected);
    ASSERT_EQ(entries.size(), expected.size());
    EXPECT_EQ(entries[3].path, tmp.file("top") + "/b/deep/set.txt");
    EXPECT_EQ(entries[2].path, tmp.file("top") + "/a.txt");
  }
  // A link named as the top is followed: it was named.
  ASSERT_EQ(::symlink("top", tmp.file("named").c_str()), 0);
  EXPECT_EQ(described(collectionsUnder(tmp.file("named"))), expected);
}

// The walk's entries as described(), from a child process that runs it as the user nobody when
// this process is root (root reads every folder, whatever its mode).
std::vector<std::string> describedAsAnotherUser(const std::string& top) {
  if (::geteuid() != 0) {
    return described(collectionsUnder(top));
  }
  int ends[2];
  if (::pipe(ends) != 0) return {"no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    std::string text;
    for (const std::string& line : described(collectionsUnder(top)))
      text += line + "\n";
    const bool sent =
        ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(ends[1]);
  const std::string text = test::readToEnd(ends[0]);
  ::close(ends[0]);
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

TEST(TreeWalk, AFolderThatCannotBeReadIsOneEntryAndTheWalkGoesOn) {
  test::TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);  // another user may enter it
  tmp.makeDir("top");
  tmp.makeDir("top/locked");
  tmp.makeDir("top/shut");
  tmp.write("top/locked/set.txt", "x");
  tmp.write("top/shut/set.txt", "x");
  tmp.write("top/z.txt", "x");
  ASSERT_EQ(::chmod(tmp.file("top/locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod(tmp.file("top/shut").c_str(), 0311), 0);  // may be entered, not listed
  const std::vector<std::string> lines = describedAsAnotherUser(tmp.file("top"));
  ASSERT_EQ(::chmod(tmp.file("top/locked").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tmp.file("top/shut").c_str(), 0755), 0);
  const std::string denied = std::to_string(EACCES);
  EXPECT_EQ(lines, (std::vector<std::string>{"locked!" + denied, "shut!" + denied, "|z.txt"}));
  const std::vector<TreeEntry> entries = collectionsUnder(tmp.file("top"));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].path, tmp.file("top/locked/set.txt"));  // readable again
}

TEST(TreeWalk, ATopThatIsNoReadableFolderIsOneEntry) {
  test::TempDir tmp;
  tmp.write("plain.txt", "x");
  struct Row {
    std::string top;
    int error;
  };
  const std::vector<Row> rows = {{tmp.file("plain.txt"), ENOTDIR}, {tmp.file("none"), ENOENT}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.top);
    const std::vector<TreeEntry> entries = collectionsUnder(row.top);
    EXPECT_EQ(described(entries), std::vector<std::string>{"!" + std::to_string(row.error)});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, row.top);
  }
}

// The descriptors this process has open.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)item;
    ++count;
  }
  return count;
}

// "d/d/.../d": `depth` folders.
std::string nested(int depth) {
  std::string folder;
  for (int level = 0; level < depth; ++level)
    folder += level == 0 ? "d" : "/d";
  return folder;
}

// A chain of `depth` folders "d" under top, each (and top) holding "z.txt".
void makeChain(const test::TempDir& tmp, const std::string& top, int depth) {
  tmp.makeDir(top);
  tmp.write(top + "/z.txt", "x");
  for (int level = 1; level <= depth; ++level) {
    tmp.makeDir(top + "/" + nested(level));
    tmp.write(top + "/" + nested(level) + "/z.txt", "x");
  }
}

TEST(TreeWalk, ADeepTreeHoldsFewDescriptorsAndComesBackThroughEveryFolder) {
  constexpr int kDepth = 300;
  test::TempDir tmp;
  makeChain(tmp, "top", kDepth);
  std::vector<std::string> expected;
  for (int level = kDepth; level >= 0; --level)
    expected.push_back(nested(level) + "|z.txt");
  const std::size_t before = openDescriptors();
  std::size_t most = 0;
  std::vector<TreeEntry> entries;
  {
    TreeWalk walk(tmp.file("top"));
    TreeEntry entry;
    while (walk.next(entry)) {
      most = std::max(most, openDescriptors() - before);
      // Each file is reached through the descriptor handed out with it.
      struct stat st {};
      EXPECT_EQ(::fstatat(entry.folderDescriptor, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0)
          << entry.folder;
      entries.push_back(entry);
    }
  }
  EXPECT_EQ(described(entries), expected);
  // The top, the innermost folders and the one openDescriptors lists.
  EXPECT_LE(most, kOpenFolders + 2);
  EXPECT_EQ(openDescriptors(), before) << "every folder closed at the end";
}

TEST(TreeWalk, WhatChangesWhileTheWalkGoesOnIsNeverReachedThroughALink) {
  struct Row {
    const char* what;
    std::vector<std::string> files;  // under top, each holding "own"
    std::string changeAfter;         // the change comes once the walk has handed this file out
    std::function<void(const test::TempDir&)> change;
    std::vector<std::string> expected;
    std::string read;  // what the file after the change holds when opened through its folder,
                       // or "!" and the errno
  };
  const auto replaceByLink = [](const test::TempDir& tmp, const std::string& name,
                                const std::string& target) {
    std::filesystem::rename(tmp.file(name), tmp.file(name + ".orig"));
    ASSERT_EQ(::symlink(tmp.file(target).c_str(), tmp.file(name).c_str()), 0);
  };
  const std::vector<Row> rows = {
      {"a folder replaced by a link before the walk enters it",
       {"a.txt", "sub/set.txt"},
       "a.txt",
       [&](const test::TempDir& tmp) { replaceByLink(tmp, "top/sub", "outside"); },
       {"|a.txt", "sub!" + std::to_string(ELOOP)},
       ""},
      {"a file replaced by a link after the walk listed it",
       {"a.txt", "set.txt"},
       "a.txt",
       [&](const test::TempDir& tmp) { replaceByLink(tmp, "top/set.txt", "outside/set.txt"); },
       {"|a.txt", "|set.txt"},
       "!" + std::to_string(ELOOP)},
      {"a folder replaced by a link after the walk entered it",
       {"sub/a.txt", "sub/set.txt"},
       "sub/a.txt",
       [&](const test::TempDir& tmp) { replaceByLink(tmp, "top/sub", "outside"); },
       {"sub|a.txt", "sub|set.txt"},
       "own"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir tmp;
    tmp.makeDir("outside");
    tmp.write("outside/set.txt", "outside");
    tmp.makeDir("top");
    for (const std::string& file : row.files) {
      std::filesystem::create_directories(
          std::filesystem::path(tmp.file("top/" + file)).parent_path());
      tmp.write("top/" + file, "own");
    }
    TreeWalk walk(tmp.file("top"));
    std::vector<TreeEntry> entries;
    std::string read;
    bool changed = false;
    for (TreeEntry entry; walk.next(entry);) {
      entries.push_back(entry);
      if (changed && entry.error == 0) {
        std::optional<FileContent> content =
            readWholeFile(FileAt(entry.folderDescriptor, entry.name.c_str()));
        read = content ? std::string(reinterpret_cast<const char*>(content->bytes()),
                                     content->byteCount)
                       : "!" + std::to_string(errno);
      }
      if (!changed && joined(entry) == row.changeAfter) {
        row.change(tmp);
        changed = true;
      }
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(described(entries), row.expected);
    EXPECT_EQ(read, row.read);
  }
}

TEST(TreeWalk, FoldersThatCannotBeReachedAgainAreEntriesAndTheWalkGoesOnAbove) {
  // 40 folders deep, each holding z.txt after its folder "d"; once the walk hands out the
  // innermost z.txt, the innermost folders it holds open are moved out of the tree and the
  // folders from 21 down to them are removed. The folders it holds open give the names they
  // listed (they are still the folders listed); each folder above them that the walk closed on
  // its way down can be reached neither through ".." nor from the top: it is an entry with
  // ENOENT and what it held is lost; from folder 20 up the walk goes on.
  constexpr int kDepth = 40;
  constexpr int kRemoved = 21;
  constexpr int kClosedUpTo = kDepth - static_cast<int>(kOpenFolders);
  static_assert(kClosedUpTo >= kRemoved, "the removed folders include closed ones");
  test::TempDir tmp;
  makeChain(tmp, "top", kDepth);
  std::vector<std::string> expected;
  for (int level = kDepth; level > kClosedUpTo; --level)
    expected.push_back(nested(level) + "|z.txt");
  for (int level = kClosedUpTo; level >= kRemoved; --level)
    expected.push_back(nested(level) + "!" + std::to_string(ENOENT));
  for (int level = kRemoved - 1; level >= 0; --level)
    expected.push_back(nested(level) + "|z.txt");
  TreeWalk walk(tmp.file("top"));
  std::vector<TreeEntry> entries;
  for (TreeEntry entry; walk.next(entry);) {
    entries.push_back(entry);
    if (entries.size() == 1) {
      std::filesystem::rename(tmp.file("top/" + nested(kClosedUpTo + 1)), tmp.file("moved"));
      std::filesystem::remove_all(tmp.file("top/" + nested(kRemoved)));
    }
  }
  EXPECT_EQ(described(entries), expected);
}

}  // namespace
}  // namespace brimlet::platform
