/*
 * Exercises the path helpers, the whole-file reader and the writers of a picture directory on real
 * files, pipes, sockets and devices. openPictureDirectory() fills a handle, and writePicture() and
 * FileSet then work through that handle rather than through the path. Writing and clean-up are
 * tied together by hidden files: a writer keeps its hidden file locked, and opening a directory
 * with a name predicate removes hidden files whose writer is gone. Failures are brought about by a
 * FaultPlan, by devices such as /dev/full or by resource limits, and some tests fork a child to
 * feed a pipe or to carry a limit.
 */
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/system_faults.h"
#include "support/temp_dir.h"

namespace brimlet::platform {
namespace {

using test::TempDir;

TEST(PathClassification, FilesDirectoriesAndNothing) {
  TempDir tmp;
  std::string file = tmp.write("a.txt", "x");
  std::string dir = tmp.makeDir("d");
  std::string missing = tmp.file("missing");

  EXPECT_TRUE(pathExists(file.c_str()));
  EXPECT_FALSE(pathIsDirectory(file.c_str()));
  EXPECT_TRUE(pathExists(dir.c_str()));
  EXPECT_TRUE(pathIsDirectory(dir.c_str()));
  // A trailing slash is accepted on a directory, which is how picture directories are often given
  // below.
  EXPECT_TRUE(pathIsDirectory((dir + "/").c_str()));
  EXPECT_FALSE(pathExists(missing.c_str()));
  EXPECT_FALSE(pathIsDirectory(missing.c_str()));
  EXPECT_FALSE(pathExists(""));
}

TEST(FinalPathComponent, OnlySlashSeparates) {
  struct Row {
    const char* path;
    const char* expected;
  } rows[] = {
      {"a.txt", "a.txt"},
      {"dir/a.txt", "a.txt"},
      {"/abs/dir/set.part2.txt", "set.part2.txt"},
      {"dir/", ""},
      {"C:\\art\\set.part2.txt", "C:\\art\\set.part2.txt"},  // a backslash is part of a name
      {"\x82\x5C/\x95\x5C.txt", "\x95\x5C.txt"},             // bytes above 0x7F are never split
      {"", ""},
  };
  for (const Row& row : rows) {
    // For "dir/" the result is row.path + 4, the terminating null, so a path without a final name
    // gives an empty string and not a null pointer. It stays valid only as long as the path does.
    const char* result = finalPathComponent(row.path);
    EXPECT_STREQ(result, row.expected) << row.path;
    // The result is a pointer into the given string.
    EXPECT_GE(result, row.path);
  }
}

// Opens a picture directory; returns 0 or the errno, and whether the handle holds a descriptor
// exactly when it succeeds.
int open(const std::string& path, PictureDirectory& directory) {
  // This helper hides the system call of the same name inside the namespace, so the system's
  // open() has to be written with a leading :: throughout.
  const int error = openPictureDirectory(path.c_str(), directory);
  EXPECT_EQ(error == 0, static_cast<bool>(directory.descriptor)) << path;
  return error;
}

TEST(OpenPictureDirectory, MakesOneLevelOnly) {
  TempDir tmp;
  std::string file = tmp.write("plain", "x");
  // The order of the rows matters: the first makes "new", and the next three must find it there
  // and accept it with one slash, none or several.
  struct Row {
    std::string path;
    int error;
  } rows[] = {
      {tmp.file("new") + "/", 0},
      {tmp.file("new") + "/", 0},  // exists already: used as it is
      {tmp.file("new"), 0},
      {tmp.path() + "//new//", 0},
      {tmp.file("missing") + "/child/", ENOENT},
      {file + "/", ENOTDIR},
      {file, ENOTDIR},
      {file + "/child/", ENOTDIR},
      {"", ENOENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // A new handle for each row, so that a descriptor left from an earlier row cannot satisfy the
    // check in open().
    PictureDirectory directory;
    EXPECT_EQ(open(row.path, directory), row.error);
  }
  EXPECT_TRUE(pathIsDirectory(tmp.file("new").c_str()));
  EXPECT_EQ(test::namesIn(tmp.path()), (std::vector<std::string>{"new", "plain"}))
      << "no parent is made";
}

TEST(OpenPictureDirectory, FollowsOnlyLinksOfTheUserOrTheDirectoryOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users can only be made by root";
  // No account needs to have this id, because chown() takes the bare number.
  constexpr uid_t kOther = 54321;
  TempDir tmp;
  const std::string target = tmp.makeDir("target");
  const std::string shared = tmp.makeDir("shared");  // owned by root, as the user running
  const std::string foreign = tmp.makeDir("foreign");
  ASSERT_EQ(::chown(foreign.c_str(), kOther, kOther), 0);
  // A link counts by its own owner, compared with the user and with the owner of the directory it
  // lies in. kOther's link is refused in "shared", which is root's, but followed in "foreign",
  // which belongs to kOther as well.
  struct Row {
    const char* what;
    std::string link;
    uid_t owner;
    int error;
  } rows[] = {
      {"the user's own link", shared + "/own", 0, 0},
      {"another user's link", shared + "/planted", kOther, EACCES},
      {"a link of the directory's owner", foreign + "/owners", kOther, 0},
      {"a dangling link of the user", shared + "/dangling", 0, ENOENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string pointsTo = row.link.ends_with("dangling") ? tmp.file("none") : target;
    ASSERT_EQ(::symlink(pointsTo.c_str(), row.link.c_str()), 0);
    // lchown() changes the link itself. chown() would follow it, giving away the target or failing
    // on the dangling link.
    ASSERT_EQ(::lchown(row.link.c_str(), row.owner, row.owner), 0);
    PictureDirectory directory;
    // The trailing slash is part of the test: on Linux it makes the kernel follow a final link
    // even under O_NOFOLLOW, so that flag alone would not refuse the planted one.
    EXPECT_EQ(open(row.link + "/", directory), row.error);
    if (row.error == 0) {
      // Writing through the handle and reading at the target shows which directory was really
      // opened. The picture is removed again so that the target must be empty at the end,
      // whichever rows were followed.
      EXPECT_EQ(writePicture(directory, "p.png", reinterpret_cast<const unsigned char*>("x"), 1),
                0);
      EXPECT_EQ(test::readFile(target + "/p.png"), "x");
      std::filesystem::remove(target + "/p.png");
    }
  }
  EXPECT_EQ(test::namesIn(target), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(tmp.file("none"))) << "a dangling link makes nothing";
}

// The id of a process that has ended and been reaped: no process has it now.
pid_t endedProcessId() {
  // The child leaves by _exit(), which runs no exit handlers and flushes no output buffers copied
  // from the test process. Until waitpid() reaps it, the ended child would still occupy its id.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

// The names of the files the program writes, for the tests of the clean-up: as the program's own
// list would have them (app::isOwnFileName), a few of each kind.
bool ownNames(std::string_view name) {
  // Passed to openPictureDirectory() as the predicate for the name inside the hidden one: for
  // ".00001.png.123-0-0.tmp" that name is "00001.png". The comparison is exact, so "00001.PNG" is
  // not accepted.
  return name == "00001.png" || name == "00004.png" || name == "00005.png" ||
         name == "00003 cat.png" || name == "index.html" || name == "index.jsonl";
}

// A hidden file goes only if several things hold together: its name has the writer's exact form,
// the predicate accepts the inner name, the process id belongs to no living process, and nobody
// holds its lock. The rows mostly break one condition at a time.
TEST(OpenPictureDirectory, RemovesOnlyTheHiddenFilesOfWritersThatAreGone) {
  TempDir tmp;
  const std::string ended = std::to_string(endedProcessId());
  // The parent stands for a living process other than this one.
  const std::string living = std::to_string(::getppid());
  // The form is a dot, the file's name, a dot, the process id, the slot, a further number and
  // ".tmp". Slots run up to 255, so "-255-17" is accepted and "-256-0" is not. Numbers must be
  // plain decimals: a sign, a leading zero or a value too large for a process id leaves the file
  // alone.
  struct Row {
    std::string name;
    bool removed;
    bool locked = false;  // a writer holds its lock: alive, though its id is unknown here
  } rows[] = {
      {".00001.png." + ended + "-0-0.tmp", true},
      {".00001.png." + ended + "-255-17.tmp", true},
      {".index.html." + ended + "-3-0.tmp", true},
      {".index.jsonl." + ended + "-3-1.tmp", true},
      {".00003 cat.png." + ended + "-2-4.tmp", true},
      // A writer in another PID namespace: the id is none here, its lock is held.
      {".00005.png." + ended + "-1-0.tmp", false, true},
      // Of the writer's form, but for names the program never writes.
      {".thesis.doc." + ended + "-0-0.tmp", false},
      {".my notes." + ended + "-1-3.tmp", false},
      {".00001.PNG." + ended + "-0-0.tmp", false},
      {".00001.png." + living + "-0-0.tmp", false},
      {".00001.png." + std::to_string(::getpid()) + "-0-0.tmp", false},  // this process
      {"00001.png." + ended + "-0-0.tmp", false},                        // not hidden
      {".00001.png." + ended + "-0-0.tmp~", false},
      {".00001.png." + ended + "-0-0.TMP", false},
      {".00001.png." + ended + "-0.tmp", false},
      {".00001.png." + ended + "-256-0.tmp", false},  // no such slot
      {".00001.png.0" + ended + "-0-0.tmp", false},   // leading zeros
      {".00001.png." + ended + "-00-0.tmp", false},
      {".00001.png." + ended + "-0-01.tmp", false},
      {".00001.png.+" + ended + "-0-0.tmp", false},
      {".00001.png.0-0-0.tmp", false},  // no process has the id 0
      {".00001.png.99999999999999999999-0-0.tmp", false},
      {".." + ended + "-0-0.tmp", false},  // no name
      {"." + ended + "-0-0.tmp", false},
      {"00001.png", false},
  };
  const std::string dir = tmp.makeDir("pictures");
  for (const Row& row : rows)
    tmp.write("pictures/" + row.name, "left behind");
  // Of the writer's form and of a process that is gone, but no regular file of the user.
  const std::string directoryForm = ".00002.png." + ended + "-0-0.tmp";
  const std::string linkForm = ".00003.png." + ended + "-0-0.tmp";
  tmp.makeDir("pictures/" + directoryForm);
  ASSERT_EQ(::symlink("00001.png", (dir + "/" + linkForm).c_str()), 0);
  std::vector<std::string> kept = {directoryForm, linkForm};
  if (::geteuid() == 0) {
    // The inner name is one that ownNames() accepts and the process is gone, so what keeps this
    // file is its owner. Only root can set that up.
    const std::string foreign = ".00004.png." + ended + "-0-0.tmp";
    tmp.write("pictures/" + foreign, "another user's");
    ASSERT_EQ(::chown((dir + "/" + foreign).c_str(), 54321, 54321), 0);
    kept.push_back(foreign);
  }
  // The descriptors must live as long as the locks are needed. A flock() lock belongs to the open
  // file description, so it also stands against another open in this same process, and closing the
  // descriptor releases it.
  std::vector<FileDescriptor> locks;
  for (const Row& row : rows) {
    if (!row.removed) kept.push_back(row.name);
    if (!row.locked) continue;
    locks.emplace_back(::open((dir + "/" + row.name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(locks.back().get(), LOCK_EX), 0) << row.name;
  }
  // Sorted, to be compared with the list from namesIn().
  std::sort(kept.begin(), kept.end());

  // Without the names the program writes, nothing is cleared away.
  const std::vector<std::string> before = test::namesIn(dir);
  // The same handle is opened again for each step; the clean-up happens as part of opening, before
  // any picture is written.
  PictureDirectory directory;
  ASSERT_EQ(openPictureDirectory(dir.c_str(), directory), 0);
  EXPECT_EQ(test::namesIn(dir), before);
  ASSERT_EQ(openPictureDirectory(dir.c_str(), directory, ownNames), 0);
  EXPECT_EQ(test::namesIn(dir), kept);
  // Once its writer has let go, a locked file goes too.
  locks.clear();
  // The id in the name still belongs to no process here, so the lock was the only thing that had
  // kept the file.
  ASSERT_EQ(openPictureDirectory(dir.c_str(), directory, ownNames), 0);
  const std::vector<std::string> after = test::namesIn(dir);
  EXPECT_EQ(std::count(after.begin(), after.end(), ".00005.png." + ended + "-1-0.tmp"), 0);
}

TEST(ReadWholeFile, ContentOfRegularFiles) {
  TempDir tmp;
  // The length is given because the bytes contain nulls, at which a plain C string would end: two,
  // then "A", null, CR, null, LF, null, and "z" make 9. The literal is split because "\xFEA" would
  // be read as one hexadecimal escape.
  const std::string bytes(
      "\xFF\xFE"
      "A\0\r\0\n\0"
      "z",
      9);
  std::optional<FileContent> content = readWholeFile(tmp.write("odd", bytes).c_str());
  ASSERT_TRUE(content);
  ASSERT_EQ(content->byteCount, bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->bytes()), content->byteCount),
            bytes);

  std::optional<FileContent> empty = readWholeFile(tmp.write("empty", "").c_str());
  // An empty file is a success with a count of 0. Only a failure gives an empty optional, so
  // callers must tell the two apart.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->byteCount, 0u);

  std::optional<FileContent> one = readWholeFile(tmp.write("one", "q").c_str());
  ASSERT_TRUE(one);
  ASSERT_EQ(one->byteCount, 1u);
  EXPECT_EQ(one->bytes()[0], 'q');

  EXPECT_FALSE(readWholeFile(tmp.file("missing").c_str()));
}

TEST(ReadWholeFile, ObjectsWithoutSizeReadEmptyWithoutBlocking) {
  TempDir tmp;
  std::string fifo = tmp.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens the FIFO: a blocking open or read would hang the test.
  std::optional<FileContent> fromFifo = readWholeFile(fifo.c_str());
  ASSERT_TRUE(fromFifo);
  EXPECT_EQ(fromFifo->byteCount, 0u);

  // /dev/zero reports a size of 0 but never ends, so reading on until the end of the data would
  // not return.
  std::optional<FileContent> fromZero = readWholeFile("/dev/zero");
  ASSERT_TRUE(fromZero);
  EXPECT_EQ(fromZero->byteCount, 0u);
}

// The bytes 0, 1, 2 ... 250, 0, 1 ... : a pattern in which a lost or doubled chunk shows.
std::string patternOf(std::size_t size) {
  // 251 does not divide the usual block sizes, so a chunk that is lost or doubled shifts the
  // pattern. After 4096 bytes, for example, the value is 80 and not 0.
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k)
    bytes[k] = static_cast<char>(k % 251);
  return bytes;
}

// Reads the read end of a pipe by its /proc name while a child process writes the bytes into the
// other end and exits.
std::optional<FileContent> readPipeFedByChild(const std::string& bytes, std::size_t limit) {
  // Each process closes the end it does not use. If the parent kept the write end, its reads would
  // never see the end of the data; if the child kept the read end, its writes would never fail
  // once the parent stops reading.
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  // The writer has to run beside the reader: a pipe holds a limited number of bytes, so writing
  // 300000 of them before reading any would block for good.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    FileDescriptor writer(ends[1]);
    ::_exit(writeAll(writer, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
                ? 0
                : 1);
  }
  ::close(ends[1]);
  FileDescriptor reader(ends[0]);
  // Opening this name gives a new descriptor on the same pipe, as if the pipe were a file with a
  // path. The original read end stays open beside it and has to be closed separately, before the
  // wait below.
  const std::string path = "/proc/self/fd/" + std::to_string(reader.get());
  std::optional<FileContent> content = readWholeFile(path.c_str(), limit);
  reader = FileDescriptor();  // a child still writing past the limit ends on the closed pipe
  int status = 0;
  // The child's status is not compared, since a child cut off at the limit ends by a signal or
  // with 1, and that is expected.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return content;
}

TEST(ReadWholeFile, PipesAreReadToTheirEnd) {
  // The limit is exclusive: 99999 bytes pass under a limit of 100000, while exactly 100000 are
  // refused. A stream that is too long gives nothing at all rather than its first part.
  struct Row {
    const char* label;
    std::size_t size;
    std::size_t limit;
    bool read;
  } rows[] = {
      {"empty", 0, kMaxInputFileSize, true},
      {"one byte", 1, kMaxInputFileSize, true},
      {"more than a pipe holds at once", 300000, kMaxInputFileSize, true},
      {"one byte below the limit", 99999, 100000, true},
      {"exactly the limit", 100000, 100000, false},
      {"far past the limit", 300000, 100000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string bytes = patternOf(row.size);
    std::optional<FileContent> content = readPipeFedByChild(bytes, row.limit);
    ASSERT_EQ(content.has_value(), row.read);
    if (!content) continue;
    ASSERT_EQ(content->byteCount, bytes.size());
    // The comparison is made inside EXPECT_TRUE, so a failure does not print hundreds of thousands
    // of bytes.
    EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(content->bytes()),
                                 content->byteCount) == bytes);
  }
}

TEST(ReadWholeFile, PipeReadsInterruptedOrShortChangeNothingAndAnErrorDropsTheStream) {
  const std::string bytes = patternOf(5000);
  // In the last row the first read gives 2500 of the 5000 bytes and the second fails with EIO. The
  // half already read must not be returned as if it were the whole content. An interrupted read is
  // simply repeated, and short reads are joined.
  struct Row {
    const char* label;
    std::vector<test::Fault> faults;
    bool read;
  } rows[] = {
      {"EINTR first", {{test::SystemCall::Read, test::Target::InputFile, 1, 1, EINTR}}, true},
      {"one byte a call", {{test::SystemCall::Read, test::Target::InputFile, 1, 0, 0, 1}}, true},
      {"EIO halfway",
       {{test::SystemCall::Read, test::Target::InputFile, 1, 1, 0, 2500},
        {test::SystemCall::Read, test::Target::InputFile, 2, 1, EIO}},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    test::FaultPlan plan(row.faults);
    std::optional<FileContent> content = readPipeFedByChild(bytes, kMaxInputFileSize);
    ASSERT_EQ(content.has_value(), row.read);
    if (!content) continue;
    EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(content->bytes()),
                                 content->byteCount) == bytes);
  }
}

TEST(ReadWholeFile, LimitAppliesToRegularFiles) {
  TempDir tmp;
  const std::string path = tmp.write("ten", patternOf(10));
  // Ten bytes pass under 11 and are refused at 10, the same exclusive limit as for pipes.
  EXPECT_TRUE(readWholeFile(path.c_str(), 11));
  EXPECT_FALSE(readWholeFile(path.c_str(), 10));
}

TEST(ReadWholeFile, SocketsAndDirectoriesAreNotRead) {
  TempDir tmp;
  const std::string path = tmp.file("socket");
  // bind() creates the socket's name in the file system, which gives readWholeFile() a path to
  // try.
  FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listening);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a fixed array, and the strict comparison leaves room for the terminating null that
  // is copied with the path.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(::listen(listening.get(), 1), 0);
  EXPECT_FALSE(readWholeFile(path.c_str())) << "a socket cannot be opened as a file";

  // Unlike the socket, a directory can be opened, so it gives an empty content and not a failure.
  std::optional<FileContent> directory = readWholeFile(tmp.makeDir("dir").c_str());
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->byteCount, 0u);
}

TEST(ReadWholeFile, RefusesFilesOfTwoGibibytes) {
  TempDir tmp;
  std::string sparse = tmp.file("sparse");
  {
    FileDescriptor fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(fd);
    // 1 << 31 is 2147483648, one more than a 32-bit signed integer holds, so the shift is done in
    // off_t. The enclosing block closes the descriptor before the file is read.
    ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 31), 0);  // sparse: no disk space used
  }
  EXPECT_FALSE(readWholeFile(sparse.c_str()));
}

// Passes on the result of writePicture(): 0, or the errno of what went wrong.
int writeText(const PictureDirectory& directory, const char* name, std::string_view text) {
  return writePicture(directory, name, reinterpret_cast<const unsigned char*>(text.data()),
                      text.size());
}

// The directory at path, opened; fails the test when it cannot be.
PictureDirectory opened(const std::string& path) {
  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. After a
  // failure the caller gets a handle without a descriptor, through which writes give EINVAL.
  PictureDirectory directory;
  EXPECT_EQ(openPictureDirectory(path.c_str(), directory), 0) << path;
  return directory;
}

TEST(WritePicture, ReplacesWhateverHasTheName) {
  TempDir tmp;
  std::string dir = tmp.makeDir("pictures");
  std::string outside = tmp.write("outside.txt", "not to be touched");
  PictureDirectory pictures = opened(dir);

  EXPECT_EQ(writeText(pictures, "new.png", "first"), 0);
  EXPECT_EQ(test::readFile(dir + "/new.png"), "first");
  EXPECT_EQ(writeText(opened(tmp.path() + "//pictures//"), "new.png", "second"), 0)
      << "a doubled separator";
  EXPECT_EQ(test::readFile(dir + "/new.png"), "second");
  EXPECT_EQ(writeText(pictures, "empty.png", ""), 0);
  EXPECT_EQ(test::readFile(dir + "/empty.png"), "");

  // A link is replaced by the new file; what it points at is never written.
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/link.png").c_str()), 0);
  // Each write to /dev/full fails with ENOSPC, so a picture written under this name can only
  // succeed if the link was not followed.
  ASSERT_EQ(::symlink("/dev/full", (dir + "/full.png").c_str()), 0);
  EXPECT_EQ(writeText(pictures, "link.png", "picture"), 0);
  EXPECT_EQ(writeText(pictures, "full.png", "picture"), 0);
  EXPECT_EQ(test::readFile(outside), "not to be touched");
  for (const char* name : {"/link.png", "/full.png"}) {
    // symlink_status() looks at the name itself. Plain status() would follow a link that had been
    // left in place and could report a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir + name)))
        << name;
    EXPECT_EQ(test::readFile(dir + name), "picture") << name;
  }
  // The exact list also shows that no hidden file is left after these writes.
  EXPECT_EQ(test::namesIn(dir),
            (std::vector<std::string>{"empty.png", "full.png", "link.png", "new.png"}));
}

TEST(WritePicture, FailuresLeaveNoFileAndTheOldOneIntact) {
  TempDir tmp;
  std::string dir = tmp.makeDir("pictures");
  // The directory is not empty, and the file in it shows afterwards that nothing was cleared to
  // make room for the picture.
  tmp.makeDir("pictures/taken.png");
  tmp.write("pictures/taken.png/inside", "kept");
  tmp.write("pictures/old.png", "old");
  PictureDirectory pictures = opened(dir);

  EXPECT_EQ(writeText(pictures, "taken.png", "new"), EISDIR) << "a directory has the name";
  EXPECT_EQ(test::readFile(dir + "/taken.png/inside"), "kept");
  // This handle never gets a descriptor, so writing through it has to fail without falling back to
  // the current directory.
  PictureDirectory none;
  EXPECT_EQ(openPictureDirectory((dir + "/missing/deeper/").c_str(), none), ENOENT);
  EXPECT_EQ(writeText(none, "x.png", "new"), EINVAL) << "no directory";
  EXPECT_EQ(openPictureDirectory((dir + "/old.png/").c_str(), none), ENOTDIR)
      << "a file is no directory";
  // A name whose hidden name does not fit: a new file needs none, one that replaces it does.
  tmp.write("pictures/" + std::string(250, 'n'), "old long");
  // The hidden name adds two dots, the process id and at least the 8 characters of "-0-0.tmp", so
  // 250 characters become 261 or more. That is over the 255 bytes a name may have on common Linux
  // file systems.
  EXPECT_EQ(writeText(pictures, std::string(250, 'n').c_str(), "new"), ENAMETOOLONG);
  EXPECT_EQ(test::readFile(dir + "/" + std::string(250, 'n')), "old long");
  std::filesystem::remove(dir + "/" + std::string(250, 'n'));
  EXPECT_EQ(writeText(pictures, std::string(251, 'n').c_str(), "new"), 0);
  EXPECT_EQ(test::readFile(dir + "/" + std::string(251, 'n')), "new");
  std::filesystem::remove(dir + "/" + std::string(251, 'n'));
  // A separator in the name is refused even before the question whether "sub" exists, so a name
  // cannot lead out of the opened directory.
  EXPECT_EQ(writeText(pictures, "sub/x.png", "new"), EINVAL) << "one component only";
  EXPECT_EQ(writePicture(pictures, nullptr, nullptr, 0), EINVAL);
  EXPECT_EQ(test::readFile(dir + "/old.png"), "old");
  EXPECT_EQ(test::namesIn(dir), (std::vector<std::string>{"old.png", "taken.png"}));
  EXPECT_EQ(test::namesIn(dir + "/taken.png"), std::vector<std::string>{"inside"});
}

// The hidden files among the names in a directory.
std::vector<std::string> hiddenIn(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const std::string& name : test::namesIn(dir))
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

// Whether another open of the file can take its lock now (it is then released at once).
bool lockFree(const std::string& path) {
  // LOCK_NB makes flock() return at once if another holds the lock. A lock that is taken goes when
  // the descriptor closes at the return. A file that cannot be opened counts as not free.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return file && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(WritePicture, AFileHoldsItsLockForAsLongAsItHasItsHiddenName) {
  // Held right before the rename that replaces the earlier picture: the hidden file exists,
  // and no one else can take its lock. Written as an unnamed file first, and where the file
  // system has none, under the hidden name from the start.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file first" : "hidden name from the start");
    TempDir tmp;
    const std::string dir = tmp.makeDir("pictures");
    tmp.write("pictures/p.png", "earlier");
    const PictureDirectory pictures = opened(dir);
    std::vector<std::string> seen;
    bool free = true;
    // The fault carries no error, only a function that runs when the first renameat() is reached,
    // so the rename still takes place afterwards. The function writes to seen and free by
    // reference, which is why both are declared outside the block that holds the plan.
    std::vector<test::Fault> faults = {
        {test::SystemCall::Renameat, test::Target::Any, 1, 1, 0, 0, [&] {
           seen = hiddenIn(dir);
           // The count is checked first, so seen[0] is read only if there is a hidden file.
           free = seen.size() == 1 && lockFree(dir + "/" + seen[0]);
         }}};
    // EOPNOTSUPP is how a file system without unnamed files answers O_TMPFILE, so this sends the
    // writer down its other path.
    if (!unnamed)
      faults.push_back({test::SystemCall::Openat, test::Target::UnnamedCreation, 1, 0, EOPNOTSUPP});
    {
      test::FaultPlan plan(std::move(faults));
      EXPECT_EQ(writeText(pictures, "p.png", "new"), 0);
    }
    // ASSERT stops the test here if no hidden file was seen, because the message below reads
    // seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(free) << "another run could have taken " << seen[0] << " for a leftover";
    EXPECT_EQ(test::readFile(dir + "/p.png"), "new");
    EXPECT_EQ(hiddenIn(dir), std::vector<std::string>{});
  }
}

// The files are written by add() and take their final names only in commit(). If one of them
// failed, commit() renames none and gives ECANCELED.
TEST(FileSet, ReplacesItsFilesTogetherOrNotAtAll) {
  struct Row {
    const char* what;
    std::vector<test::Fault> faults;
    int commit;     // what commit() gives
    bool replaced;  // the new contents are there
  };
  // In the second row index.html is written and index-2.html meets the full disk. All three names
  // must still show their earlier contents, including the one whose new bytes were complete.
  const std::vector<Row> rows = {
      {"every file written", {}, 0, true},
      {"the disk full on the second file",
       {{test::SystemCall::Write, test::Target::OutputFile, 2, 1, ENOSPC}},
       ECANCELED,
       false},
      {"no unnamed files: each under its hidden name from the start",
       {{test::SystemCall::Openat, test::Target::UnnamedCreation, 1, 0, EOPNOTSUPP}},
       0,
       true},
      {"the disk full on the third file, without unnamed files",
       {{test::SystemCall::Openat, test::Target::UnnamedCreation, 1, 0, EOPNOTSUPP},
        {test::SystemCall::Write, test::Target::OutputFile, 3, 1, ENOSPC}},
       ECANCELED,
       false},
  };
  const std::vector<std::string> names = {"index.html", "index-2.html", "index.jsonl"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir tmp;
    const std::string dir = tmp.makeDir("gallery");
    for (const std::string& name : names)
      tmp.write("gallery/" + name, "earlier " + name);
    const PictureDirectory gallery = opened(dir);
    bool heldWhileWritten = true;  // every hidden file locked before the commit
    // Starts at -1, so a commit that was never reached cannot pass for a success.
    int commit = -1;
    {
      test::FaultPlan plan(row.faults);
      // Declared after the plan, so the set is destroyed first, while the faults are still in
      // force.
      FileSet set(gallery);
      for (const std::string& name : names) {
        const std::string bytes = "new " + name;
        // The result of add() is not checked here, because in two rows one of the calls fails. The
        // caller may go on adding, and commit() still reports the failure.
        set.add(name.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      }
      // Nothing has its new content yet.
      for (const std::string& name : names)
        EXPECT_EQ(test::readFile(dir + "/" + name), "earlier " + name);
      for (const std::string& hidden : hiddenIn(dir))
        heldWhileWritten = heldWhileWritten && !lockFree(dir + "/" + hidden);
      commit = set.commit();
    }
    EXPECT_EQ(commit, row.commit);
    EXPECT_TRUE(heldWhileWritten);
    // Read after the set is gone, so this is what the directory holds in the end, for success and
    // failure alike.
    for (const std::string& name : names)
      EXPECT_EQ(test::readFile(dir + "/" + name), (row.replaced ? "new " : "earlier ") + name);
    EXPECT_EQ(hiddenIn(dir), std::vector<std::string>{});
  }
}

TEST(FileSet, MoreFilesThanWriterSlots) {
  // The files beyond kWriterSlots find no slot: they take hidden names of their own, locked all
  // the same, and replace their files with the others.
  const std::size_t count = kWriterSlots + 8;
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "no unnamed files");
    TempDir tmp;
    const std::string dir = tmp.makeDir("many");
    // Only the even numbers exist beforehand, so one commit both replaces files and makes new
    // ones.
    for (std::size_t k = 0; k < count; k += 2)
      tmp.write("many/f" + std::to_string(k), "earlier");
    const PictureDirectory many = opened(dir);
    std::vector<test::Fault> faults;
    if (!unnamed)
      faults.push_back({test::SystemCall::Openat, test::Target::UnnamedCreation, 1, 0, EOPNOTSUPP});
    std::size_t renamed = 0;
    bool held = true;
    int commit = -1;
    {
      test::FaultPlan plan(faults);
      FileSet set(many);
      for (std::size_t k = 0; k < count; ++k) {
        const std::string name = "f" + std::to_string(k);
        const std::string bytes = "new " + name;
        EXPECT_EQ(set.add(name.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size()),
                  0);
      }
      const std::vector<std::string> hidden = hiddenIn(dir);
      // Each file of a set waits under a hidden name until the commit, even one whose final name
      // is still unused. This differs from a single writePicture() of a new name, which needs no
      // hidden name.
      EXPECT_EQ(hidden.size(), count);
      for (const std::string& name : hidden)
        held = held && !lockFree(dir + "/" + name);
      // The optional argument receives the number of files renamed, which after a full success
      // equals the number added.
      commit = set.commit(&renamed);
    }
    EXPECT_EQ(commit, 0);
    EXPECT_EQ(renamed, count);
    EXPECT_TRUE(held);
    for (std::size_t k = 0; k < count; ++k)
      EXPECT_EQ(test::readFile(dir + "/f" + std::to_string(k)), "new f" + std::to_string(k));
    EXPECT_EQ(hiddenIn(dir), std::vector<std::string>{});
  }
}

TEST(WritePicture, WriteThatFailsHalfwayLeavesNoFile) {
  // A file size limit stops the write after its first bytes, as a full disk does.
  TempDir tmp;
  std::string dir = tmp.makeDir("pictures");
  tmp.write("pictures/old.png", "old");
  // The limit is set in a child because it holds for a whole process, and an ordinary user cannot
  // raise a lowered hard limit again. The other tests must not run under it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Going past the limit raises SIGXFSZ, which would end the process, so it is ignored and
    // write() gives EFBIG instead. Of the 100000 bytes the first 4096 can still be written, which
    // makes this a failure halfway and not one at the start.
    struct rlimit limit = {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    PictureDirectory pictures;
    const bool open = openPictureDirectory(dir.c_str(), pictures) == 0;
    const std::string big(100000, 'x');
    // The results are kept as plain values and combined into the exit status, since a failed
    // EXPECT in the child would not be counted in the parent.
    const int replaced = writeText(pictures, "old.png", big);
    const int fresh = writeText(pictures, "fresh.png", big);
    const int small = writeText(pictures, "small.png", "fits");
    ::_exit(open && replaced == EFBIG && fresh == EFBIG && small == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the two large writes fail, the small one succeeds";
  EXPECT_EQ(test::readFile(dir + "/old.png"), "old");
  EXPECT_EQ(test::namesIn(dir), (std::vector<std::string>{"old.png", "small.png"}));
}

TEST(WritePicture, GoesIntoTheDirectoryOpenedWhateverBecomesOfItsPath) {
  TempDir tmp;
  const std::string elsewhere = tmp.makeDir("elsewhere");
  // The handle is taken before the rename. From here on the path and the opened directory are two
  // different things.
  PictureDirectory pictures = opened(tmp.makeDir("pictures"));
  // The directory is moved away and a link to another directory takes its place.
  std::filesystem::rename(tmp.file("pictures"), tmp.file("moved"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), tmp.file("pictures").c_str()), 0);
  // The handle refers to the directory itself, not to its name, so the picture arrives in "moved"
  // and the link that took over the path has no effect.
  EXPECT_EQ(writeText(pictures, "00000.png", "picture"), 0);
  EXPECT_EQ(test::readFile(tmp.file("moved/00000.png")), "picture");
  EXPECT_EQ(test::namesIn(elsewhere), std::vector<std::string>{});
}

TEST(WritePicture, ManyThreadsAtOnce) {
  // More writers than slots, some of them on one name: every picture whole, nothing else left.
  TempDir tmp;
  PictureDirectory pictures = opened(tmp.makeDir("pictures"));
  constexpr int kThreads = 16;
  constexpr int kPerThread = 40;
  // The first 16 threads write 40 pictures each under names of their own. The remaining
  // kWriterSlots threads write one picture each, all to shared.png, so that there are more threads
  // than slots.
  const int writers = static_cast<int>(kWriterSlots) + kThreads;
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the threads need no lock between them. The vector is
  // not resized while they run.
  std::vector<int> failures(static_cast<std::size_t>(writers), 0);
  for (int t = 0; t < writers; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int k = 0; k < (t < kThreads ? kPerThread : 1); ++k) {
        const std::string name = t < kThreads ? "t" + std::to_string(t) + "-" + std::to_string(k)
                                              : std::string("shared.png");
        // The bytes identify their writer by length and letter: thread 30 writes 1030 times 'e',
        // since 30 % 26 is 4.
        const std::string bytes(1000 + static_cast<std::size_t>(t),
                                static_cast<char>('a' + t % 26));
        if (writeText(pictures, name.c_str(), bytes) != 0) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(static_cast<std::size_t>(writers), 0));
  const std::vector<std::string> names = test::namesIn(tmp.file("pictures"));
  // 16 times 40 pictures and the one shared name make 641. A hidden file left behind would raise
  // the number.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kPerThread + 1));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kPerThread; ++k) {
      const std::string name = "t" + std::to_string(t) + "-" + std::to_string(k);
      EXPECT_EQ(test::readFile(tmp.file("pictures/" + name)),
                std::string(1000 + static_cast<std::size_t>(t), static_cast<char>('a' + t % 26)))
          << name;
    }
  }
  // The shared name holds exactly one writer's bytes.
  const std::string shared = test::readFile(tmp.file("pictures/shared.png"));
  // Turns the length back into the thread: 1030 bytes mean thread 30. It must be one of those that
  // wrote the shared name, so from 16 up to but not including writers. The letter then shows that
  // the content is not a mixture of two writers.
  const int writer = static_cast<int>(shared.size()) - 1000;
  ASSERT_GE(writer, kThreads);
  ASSERT_LT(writer, writers);
  EXPECT_EQ(shared, std::string(shared.size(), static_cast<char>('a' + writer % 26)));
}

TEST(WriteAll, FullDeviceRefusesTheBytes) {
  // This device can be opened for writing like any other, but refuses each write of data with
  // ENOSPC, so the failure comes from the write and not from the open.
  FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  const unsigned char bytes[3] = {1, 2, 3};
  EXPECT_FALSE(writeAll(full, bytes, sizeof bytes));
  EXPECT_EQ(errno, ENOSPC);
  // With a length of 0 there is nothing to refuse, so even the full device gives success.
  EXPECT_TRUE(writeAll(full, bytes, 0)) << "nothing to write";

  FileDescriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(null);
  EXPECT_TRUE(writeAll(null, bytes, sizeof bytes));
}

}  // namespace
}  // namespace brimlet::platform
