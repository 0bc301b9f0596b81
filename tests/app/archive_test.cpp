// The output of a tree as an archive, with the real binary on real trees: the root's page and
// manifest over every collection below the root, whichever run wrote it, and never over files
// of others; --update, which leaves alone what a stamp says is converted; --prune, which
// removes what earlier runs left and nothing else; --name-files.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/markup.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

namespace fs = std::filesystem;
using test::EndingApart;
using test::JsonValue;
using test::runBrimletApart;
using Names = std::vector<std::string>;

std::string field(const JsonValue& row, const char* key) {
  const JsonValue* value = row.member(key);
  if (value == nullptr) return "(none)";
  if (value->kind == JsonValue::Kind::Null) return "null";
  if (value->kind == JsonValue::Kind::Number)
    return std::to_string(static_cast<long>(value->number));
  return value->string;
}

// What every regular file below a directory is: its inode and the time its inode last changed
// (a file written again is a new file, and the file system may give it a number it freed a moment
// ago, but not that number at the same nanosecond) and its bytes, by its path below the directory.
struct FileState {
  ino_t inode = 0;
  std::int64_t changedNs = 0;
  std::string bytes;
  bool operator==(const FileState&) const = default;
};
using Tree = std::map<std::string, FileState>;

Tree treeOf(const std::string& top) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    if (::lstat(item.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    tree[fs::relative(item.path(), top).string()] = {
        st.st_ino, std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec,
        test::readFile(item.path().string())};
  }
  return tree;
}

// The paths of a tree whose file was written again, or is new, or is gone.
Names changed(const Tree& before, const Tree& after) {
  Names paths;
  for (const auto& [path, state] : after) {
    const auto earlier = before.find(path);
    if (earlier == before.end() || earlier->second != state) paths.push_back(path);
  }
  for (const auto& [path, state] : before)
    if (!after.count(path)) paths.push_back(path + " (gone)");
  std::sort(paths.begin(), paths.end());
  return paths;
}

// [SPLIT] pictures of one line each, `tag` in every one.
std::string split(int count, const std::string& tag) {
  std::string text;
  for (int k = 0; k < count; ++k)
    text += (k ? "[SPLIT]\n" : "") + tag + std::string(static_cast<std::size_t>(k + 1), '#') + "\n";
  return text;
}

class Archive : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"archive/a", "archive/b", "out"})
      tmp_.makeDir(folder);
    tmp_.write("archive/a/set.txt", split(3, "a"));
    tmp_.write("archive/b/set.txt", split(2, "b"));
    tmp_.write("archive/top.txt", "[AA][cat]\n(´・ω・`)\n[AA][dog]\n（　´∀｀）\n");
  }
  test::TempDir tmp_;
};

TEST_F(Archive, TheRootListsEveryCollectionBelowItWhicheverRunWroteIt) {
  ASSERT_EQ(runBrimletApart(tmp_.path(), {"--gallery", "-o", "out", "-r", "archive"}).status, 0);
  tmp_.write("single.txt", split(1, "s"));
  // A second run into the same root, of another input; what is no collection is not listed.
  tmp_.makeDir("out/notes");
  tmp_.write("out/notes/index.jsonl", "{\"id\":1}\n");
  tmp_.makeDir("out/.hidden_txt");
  tmp_.write("out/.hidden_txt/index.jsonl", "");
  ASSERT_EQ(::symlink("archive/a/set_txt", tmp_.file("out/again_txt").c_str()), 0);
  const EndingApart second = runBrimletApart(tmp_.path(), {"--gallery", "-o", "out", "single.txt"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");

  const std::vector<JsonValue> rows = test::jsonLines(test::readFile(tmp_.file("out/index.jsonl")));
  ASSERT_EQ(rows.size(), 4u);
  const struct {
    const char* collection;
    const char* source;
    const char* pictures;
    const char* first;
  } expected[] = {
      {"single_txt", "single.txt", "1", "single_txt/00000.png"},
      {"archive/top_txt", "archive/top.txt", "2", "archive/top_txt/00000.png"},
      {"archive/a/set_txt", "archive/a/set.txt", "3", "archive/a/set_txt/00000.png"},
      {"archive/b/set_txt", "archive/b/set.txt", "2", "archive/b/set_txt/00000.png"},
  };
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(expected[k].collection);
    EXPECT_EQ(rows[k].members.front().first, "brimlet_archive");
    EXPECT_EQ(field(rows[k], "brimlet_archive"), fs::path(tmp_.file("out")).filename().string());
    EXPECT_EQ(field(rows[k], "collection"), expected[k].collection);
    EXPECT_EQ(field(rows[k], "source"), expected[k].source);
    EXPECT_EQ(field(rows[k], "pictures"), expected[k].pictures);
    EXPECT_EQ(field(rows[k], "left_out"), "0");
    EXPECT_EQ(field(rows[k], "first"), expected[k].first);
    EXPECT_EQ(field(rows[k], "page"), std::string(expected[k].collection) + "/index.html");
    EXPECT_TRUE(fs::is_regular_file(tmp_.file("out/" + field(rows[k], "first"))));
  }
  const std::string page = test::readFile(tmp_.file("out/index.html"));
  EXPECT_NE(page.find("4 collections, 8 pictures."), std::string::npos);
  // Every line of a collection's manifest says which collection it is of.
  const std::vector<JsonValue> lines =
      test::jsonLines(test::readFile(tmp_.file("out/archive/a/set_txt/index.jsonl")));
  ASSERT_EQ(lines.size(), 3u);
  for (const JsonValue& line : lines) {
    EXPECT_EQ(line.members.front().first, "collection");
    EXPECT_EQ(field(line, "collection"), "archive/a/set_txt");
  }
}

TEST_F(Archive, OnlyARunWithTheGalleryThatNamesARootWritesTheRootsFiles) {
  tmp_.write("a.txt", "x\n");
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    const char* root;  // where the root's page goes, or null
  } rows[] = {
      {"a file in the working directory", {"--gallery", "a.txt"}, nullptr},
      {"no gallery", {"-o", "out", "-r", "archive"}, nullptr},
      {"a root named", {"--gallery", "-o", "out", "a.txt"}, "out"},
      {"a tree, the working directory its root", {"--gallery", "-r", "archive"}, "."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const test::TempDir scratch;
    fs::copy(tmp_.path(), scratch.path(), fs::copy_options::recursive);
    ASSERT_EQ(runBrimletApart(scratch.path(), row.arguments).status, 0);
    for (const char* root : {".", "out"}) {
      const bool expected = row.root != nullptr && std::string(row.root) == root;
      EXPECT_EQ(fs::exists(scratch.file(std::string(root) + "/index.html")), expected) << root;
      EXPECT_EQ(fs::exists(scratch.file(std::string(root) + "/index.jsonl")), expected) << root;
    }
  }
}

TEST_F(Archive, FilesAtTheRootThatTheProgramDidNotWriteStay) {
  const struct {
    const char* what;
    const char* name;
    std::string bytes;  // empty: not a file
    bool link = false;
  } rows[] = {
      {"a page of someone's", "index.html", "<!DOCTYPE html>\n<title>my archive</title>\n"},
      {"a manifest of someone's", "index.jsonl", "{\"id\":1}\n"},
      {"a folder in the way", "index.html", ""},
      {"a link", "index.jsonl", "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const test::TempDir scratch;
    fs::copy(tmp_.path(), scratch.path(), fs::copy_options::recursive);
    const std::string path = scratch.file(std::string("out/") + row.name);
    if (row.link) {
      scratch.write("mine.jsonl", "mine\n");
      ASSERT_EQ(::symlink("../mine.jsonl", path.c_str()), 0);
    } else if (row.bytes.empty()) {
      scratch.makeDir(std::string("out/") + row.name);
    } else {
      scratch.write(std::string("out/") + row.name, row.bytes);
    }
    const Tree before = treeOf(scratch.file("out"));
    const EndingApart run =
        runBrimletApart(scratch.path(), {"--gallery", "-o", "out", "-r", "archive"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "brimlet: out/" + std::string(row.name) +
                           ": not written by brimlet; the root's page and manifest are not "
                           "written, and no page links to them\n");
    // The collections are converted; nothing at the root changes, and no page links up to it.
    const Tree after = treeOf(scratch.file("out"));
    for (const char* name : {"index.html", "index.jsonl"})
      EXPECT_EQ(after.count(name) ? after.at(name) : FileState{},
                before.count(name) ? before.at(name) : FileState{});
    EXPECT_TRUE(after.count("archive/a/set_txt/00002.png"));
    EXPECT_EQ(after.at("archive/a/set_txt/index.html").bytes.find("rel=\"up\""), std::string::npos);
    if (row.link) {
      EXPECT_EQ(test::readFile(scratch.file("mine.jsonl")), "mine\n");
    }
  }
}

TEST_F(Archive, AnUnchangedArchiveIsUpToDateAndNothingOfItIsWritten) {
  const std::vector<std::string> arguments = {"--update", "--gallery", "-o",
                                              "out",      "-r",        "archive"};
  ASSERT_EQ(runBrimletApart(tmp_.path(), arguments).status, 0);
  const Tree first = treeOf(tmp_.file("out"));
  for (const char* stamp : {"archive/a/set_txt/brimlet.stamp", "archive/b/set_txt/brimlet.stamp",
                            "archive/top_txt/brimlet.stamp"})
    EXPECT_TRUE(first.count(stamp)) << stamp;

  const EndingApart again = runBrimletApart(tmp_.path(), arguments);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  const Tree second = treeOf(tmp_.file("out"));
  // Not a file is written, the root's neither: they would hold the same bytes.
  EXPECT_EQ(changed(first, second), Names{});

  // One file edited: only its collection is converted (and the root's page shows its new first
  // picture).
  tmp_.write("archive/b/set.txt", split(2, "B"));
  ASSERT_EQ(runBrimletApart(tmp_.path(), arguments).status, 0);
  Names written = changed(second, treeOf(tmp_.file("out")));
  std::erase_if(written, [](const std::string& path) { return path.starts_with("index."); });
  EXPECT_EQ(written, (Names{"archive/b/set_txt/00000.png", "archive/b/set_txt/00001.png",
                            "archive/b/set_txt/brimlet.stamp", "archive/b/set_txt/index.html",
                            "archive/b/set_txt/index.jsonl"}));
}

TEST_F(Archive, EverySettingThatChangesAPictureOrItsPageConvertsAgain) {
  const std::vector<std::string> base = {"--update", "-o", "out", "archive/a/set.txt"};
  const struct {
    const char* what;
    std::vector<std::string> more;
  } rows[] = {
      {"the size", {"-fs", "-12"}},
      {"another font", {"-f", "IPAPGothic"}},
      {"two colours", {"--mono"}},
      {"the ink", {"--ink", "#c00"}},
      {"the paper", {"--paper", "#eee"}},
      {"a transparent paper", {"--transparent"}},
      {"the scale", {"--scale", "2"}},
      {"a margin", {"--margin", "3"}},
      {"the smallest files", {"--smallest"}},
      {"the gallery", {"--gallery"}},
      {"names in the files", {"--name-files"}},
      {"an encoding named", {"--encoding", "utf-8"}},
      {"pruning after a run that did not prune", {"--prune"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(tmp_.file("out"));
    tmp_.makeDir("out");
    ASSERT_EQ(runBrimletApart(tmp_.path(), base).status, 0);
    const Tree before = treeOf(tmp_.file("out"));
    std::vector<std::string> arguments = row.more;
    arguments.insert(arguments.end(), base.begin(), base.end());
    ASSERT_EQ(runBrimletApart(tmp_.path(), arguments).status, 0);
    const Tree after = treeOf(tmp_.file("out"));
    EXPECT_TRUE(changed(before, after).size() >= 2) << "not converted again";
    EXPECT_NE(before.at("set_txt/brimlet.stamp").bytes, after.at("set_txt/brimlet.stamp").bytes);
    // The same setting once more is up to date.
    ASSERT_EQ(runBrimletApart(tmp_.path(), arguments).status, 0);
    EXPECT_EQ(changed(after, treeOf(tmp_.file("out"))), Names{});
  }
}

TEST_F(Archive, AStampSpeaksOnlyForAWholeConversion) {
  // Without --update no stamp is written, and a conversion removes the stamp of an earlier one:
  // the pictures it writes are not those the stamp speaks for.
  const std::vector<std::string> update = {"--update", "-o", "out", "archive/a/set.txt"};
  ASSERT_EQ(runBrimletApart(tmp_.path(), {"-o", "out", "archive/a/set.txt"}).status, 0);
  EXPECT_FALSE(fs::exists(tmp_.file("out/set_txt/brimlet.stamp")));
  ASSERT_EQ(runBrimletApart(tmp_.path(), update).status, 0);
  ASSERT_TRUE(fs::exists(tmp_.file("out/set_txt/brimlet.stamp")));
  ASSERT_EQ(runBrimletApart(tmp_.path(), {"--mono", "-o", "out", "archive/a/set.txt"}).status, 0);
  EXPECT_FALSE(fs::exists(tmp_.file("out/set_txt/brimlet.stamp")));
  const Tree mono = treeOf(tmp_.file("out"));
  ASSERT_EQ(runBrimletApart(tmp_.path(), update).status, 0);
  EXPECT_EQ(changed(mono, treeOf(tmp_.file("out"))),
            (Names{"set_txt/00000.png", "set_txt/00001.png", "set_txt/00002.png",
                   "set_txt/brimlet.stamp"}));

  // A picture that could not be written leaves no stamp: the next run tries again.
  fs::remove(tmp_.file("out/set_txt/00001.png"));
  tmp_.makeDir("out/set_txt/00001.png");
  tmp_.write("archive/a/set.txt", split(3, "x"));
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first run" : "second run");
    const Tree before = treeOf(tmp_.file("out"));
    const EndingApart run = runBrimletApart(tmp_.path(), update);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(tmp_.file("out/set_txt/brimlet.stamp")));
    Names written = {"set_txt/00000.png", "set_txt/00002.png"};
    if (first) written.push_back("set_txt/brimlet.stamp (gone)");
    EXPECT_EQ(changed(before, treeOf(tmp_.file("out"))), written);
  }
}

TEST_F(Archive, PruneRemovesWhatEarlierRunsLeftAndNothingElse) {
  tmp_.write("set.txt", split(4, "p"));
  ASSERT_EQ(runBrimletApart(tmp_.path(), {"-o", "out", "set.txt"}).status, 0);
  tmp_.write("set.txt", split(2, "p"));
  // Beside the pictures: files of other names, a link and a folder of picture names, and a
  // file of another user.
  tmp_.write("out/set_txt/notes.txt", "mine");
  tmp_.write("out/set_txt/00001.png.bak", "mine");
  tmp_.write("out/set_txt/0007.png", "mine");
  tmp_.write("kept.png", "the target");
  ASSERT_EQ(::symlink("../../kept.png", tmp_.file("out/set_txt/00005.png").c_str()), 0);
  tmp_.makeDir("out/set_txt/00006.png");
  const bool root = ::geteuid() == 0;
  if (root) {
    tmp_.write("out/set_txt/00007.png", "theirs");
    ASSERT_EQ(::chown(tmp_.file("out/set_txt/00007.png").c_str(), 12345, 12345), 0);
  }
  const Names others = {"0007.png", "00001.png.bak", "00005.png", "00006.png", "notes.txt"};

  // Without --prune the earlier pictures stay.
  ASSERT_EQ(runBrimletApart(tmp_.path(), {"-o", "out", "set.txt"}).status, 0);
  EXPECT_TRUE(fs::exists(tmp_.file("out/set_txt/00003.png")));

  const EndingApart run = runBrimletApart(tmp_.path(), {"--prune", "-o", "out", "set.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "brimlet: out/set_txt/: removed 2 pictures of an earlier run\n");
  Names expected = {"00000.png", "00001.png"};
  expected.insert(expected.end(), others.begin(), others.end());
  if (root) expected.push_back("00007.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::namesIn(tmp_.file("out/set_txt")), expected);
  EXPECT_EQ(test::readFile(tmp_.file("kept.png")), "the target");
  // Nothing more to remove: nothing said.
  EXPECT_EQ(runBrimletApart(tmp_.path(), {"--prune", "-o", "out", "set.txt"}).err, "");
}

TEST_F(Archive, PruneRemovesTheGalleryPagesOfALongerRun) {
  std::string many;
  for (int k = 0; k < 2100; ++k)
    many += k ? "[SPLIT]\nx\n" : "x\n";
  tmp_.write("set.txt", many);
  ASSERT_EQ(runBrimletApart(tmp_.path(), {"--gallery", "-o", "out", "set.txt"}).status, 0);
  ASSERT_TRUE(fs::exists(tmp_.file("out/set_txt/index-3.html")));
  tmp_.write("set.txt", split(3, "q"));
  const EndingApart run =
      runBrimletApart(tmp_.path(), {"--prune", "--gallery", "-o", "out", "set.txt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "brimlet: out/set_txt/: removed 2097 pictures and 2 gallery pages of an "
            "earlier run\n");
  EXPECT_EQ(test::namesIn(tmp_.file("out/set_txt")),
            (Names{"00000.png", "00001.png", "00002.png", "index.html", "index.jsonl"}));

  // At the root, the pages of a longer archive go too, but only the program's own.
  tmp_.write("out/index-2.html", test::readFile(tmp_.file("out/index.html")));
  tmp_.write("out/index-3.html", "<!DOCTYPE html>\n<title>mine</title>\n");
  const EndingApart root =
      runBrimletApart(tmp_.path(), {"--prune", "--gallery", "-o", "out", "set.txt"});
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.err, "brimlet: out/: removed 1 gallery page of an earlier run\n");
  EXPECT_FALSE(fs::exists(tmp_.file("out/index-2.html")));
  EXPECT_TRUE(fs::exists(tmp_.file("out/index-3.html")));
}

TEST_F(Archive, NamedFilesAreKnownToTheGalleryTheStampsAndPrune) {
  const std::string longName(300, 'n');
  const std::string text =
      "C\n[AA][cat]\nA\n[AA][a/b\x01"
      "c]\nB\n[AA][" +
      longName + "]\n";
  tmp_.write("set.txt", text + "D\n");
  const std::vector<std::string> named = {"--name-files", "--prune", "--update", "--gallery",
                                          "-o",           "out",     "set.txt"};
  ASSERT_EQ(runBrimletApart(tmp_.path(), {"-o", "out", "set.txt"}).status, 0);
  const EndingApart run = runBrimletApart(tmp_.path(), named);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string cut = "00003 " + longName.substr(0, 214 - 10) + ".png";  // the most
  Names files = {"00000.png", "00001 cat.png", "00002 a_b_c.png", cut};
  EXPECT_EQ(run.err, "brimlet: out/set_txt/: removed 3 pictures of an earlier run\n");
  EXPECT_EQ(cut.size(), 214u);
  Names expected = files;
  expected.insert(expected.end(), {"brimlet.stamp", "index.html", "index.jsonl"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::namesIn(tmp_.file("out/set_txt")), expected);
  const std::vector<JsonValue> rows =
      test::jsonLines(test::readFile(tmp_.file("out/set_txt/index.jsonl")));
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t k = 0; k < rows.size(); ++k)
    EXPECT_EQ(field(rows[k], "file"), files[k]);
  EXPECT_NE(test::readFile(tmp_.file("out/set_txt/index.html")).find("src=\"00002%20a_b_c.png\""),
            std::string::npos);

  // Up to date as it stands; changed, the longest name is written over its earlier file (its
  // hidden name fits too).
  EXPECT_EQ(runBrimletApart(tmp_.path(), named).status, 0);
  EXPECT_TRUE(test::namesIn(tmp_.file("out/set_txt")) == expected);
  tmp_.write("set.txt", text + "E\n");
  const Tree before = treeOf(tmp_.file("out"));
  const EndingApart again = runBrimletApart(tmp_.path(), named);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(before.at("set_txt/" + cut).bytes, treeOf(tmp_.file("out")).at("set_txt/" + cut).bytes);

  // A thread log's posts are named by number and poster, as the gallery shows them: the tags
  // gone, the references decoded.
  tmp_.write("log.dat",
             "<b>名無し&gt;</b><>sage<>2026/01/10 ID:a<> (´・ω・`) <>スレ\n"
             "a/b<><>2026/01/11 ID:b<> （　´∀｀） <>\n");
  ASSERT_EQ(runBrimletApart(tmp_.path(), {"--name-files", "-o", "out", "log.dat"}).status, 0);
  EXPECT_EQ(test::namesIn(tmp_.file("out/log_dat")),
            (Names{"00000 1 名無し>.png", "00001 2 a_b.png"}));
}

}  // namespace
}  // namespace brimlet
