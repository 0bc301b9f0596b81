// The walk of a real directory tree: which files it finds, in which order, with which folder,
// and what it does with hidden names, symbolic links, other kinds of files and a folder it
// cannot read.
#include "platform/tree_walk.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST(TreeWalk, CollectionNamesEndInTheirSuffixInAnyCase) {
  struct Row {
    const char* name;
    bool collection;
  };
  const std::vector<Row> rows = {
      {"a.txt", true},  {"a.TXT", true},        {"b.Mlt", true},      {"c.ast", true},
      {"d.AsT", true},  {"set.part.txt", true}, {"a.txt.bak", false}, {"txt", false},
      {"a_txt", false}, {"a.tx", false},        {"a.text", false},    {".txt", true},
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

TEST(FolderWalk, FoldersHoldingTheFileInTheWalksOrderNeverThroughALink) {
  test::TempDir tmp;
  for (const char* folder : {"root", "root/b_txt", "root/a", "root/a/x_txt", "root/a/x_txt/in_txt",
                             "root/a-z_txt", "root/.hidden", "root/.hidden/h_txt", "root/none",
                             "root/file_txt", "elsewhere", "elsewhere/out_txt"})
    tmp.makeDir(folder);
  for (const char* file : {"root/index.jsonl", "root/b_txt/index.jsonl", "root/a/x_txt/index.jsonl",
                           "root/a/x_txt/in_txt/index.jsonl", "root/a-z_txt/index.jsonl",
                           "root/.hidden/h_txt/index.jsonl", "root/none/other.jsonl",
                           "elsewhere/out_txt/index.jsonl"})
    tmp.write(file, "");
  tmp.makeDir("root/file_txt/index.jsonl");  // a folder of that name holds no such file
  ASSERT_EQ(::symlink("../elsewhere", tmp.file("root/link").c_str()), 0);
  ASSERT_EQ(::symlink("../../elsewhere/out_txt/index.jsonl",
                      tmp.file("root/none/index.jsonl").c_str()), 0);
  // Byte order, each folder before what is inside it: "a" comes before "a-z_txt".
  const std::vector<std::string> expected = {"a/x_txt", "a/x_txt/in_txt", "a-z_txt", "b_txt"};
  for (const std::string& top : {tmp.file("root"), tmp.file("root") + "/"}) {
    SCOPED_TRACE(top);
    std::vector<std::string> found;
    ASSERT_TRUE(foldersHoldingFile(top, "index.jsonl", [&](int folder, const std::string& path) {
      // The descriptor is the folder's: the file is there relative to it.
      struct stat st {};
      EXPECT_EQ(::fstatat(folder, "index.jsonl", &st, AT_SYMLINK_NOFOLLOW), 0) << path;
      found.push_back(path);
    }));
    EXPECT_EQ(found, expected);
  }
  EXPECT_FALSE(foldersHoldingFile(tmp.file("nothing"), "index.jsonl",
                                  [](int, const std::string&) { FAIL(); }));
}

}  // namespace
}  // namespace brimlet::platform
