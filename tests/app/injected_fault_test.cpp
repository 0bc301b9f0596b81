// Failures of single system calls while one input file is read and exported, injected at the
// call (support/system_faults.h): interrupted and short reads and writes change nothing, a read
// error skips the file, a failed write, flush, close, link or rename costs exactly that picture
// (its hidden file removed, an earlier picture of its name untouched, the message printed), a
// directory that another run makes at the same moment is used, and a file system without
// unnamed files gets the same pictures through named temporary files.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/pipeline.h"
#include "app/run_observer.h"
#include "image/output_form.h"
#include "render/export.h"
#include "render/glyph_metrics.h"
#include "support/mona_metrics.h"
#include "support/system_faults.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::SystemCall;
using test::Target;

// Three pictures in code page 932 text.
constexpr std::string_view kInput = "A\r\n[SPLIT]\r\nBB\r\n[SPLIT]\r\nCCC";
const std::string kEarlier = "earlier picture";
const char* const kPictures[] = {"00000.png", "00001.png", "00002.png"};

// One input file converted on one thread, as a run of it alone does.
void convert(const std::string& input, const std::string& directory) {
  app::Reporter reporter;
  app::Pipeline pipeline(render::glyphMetrics(), image::OutputForm{}, reporter, 1,
                         app::memoryBudget());
  pipeline.convertFile({input, 1, 1, directory});
  pipeline.finish();
}

class InjectedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    render::glyphMetrics() = std::move(*test::monaMetrics());
    ASSERT_TRUE(render::glyphMetrics().font);
    input_ = tmp_.write("set.txt", kInput);
    // The pictures as a run without faults writes them.
    const std::string reference = tmp_.makeDir("reference") + "/set_txt/";
    ::testing::internal::CaptureStdout();
    convert(input_, reference);
    ASSERT_EQ(::testing::internal::GetCapturedStdout(), "");
    for (const char* name : kPictures)
      reference_.push_back(test::readFile(reference + name));
  }
  void TearDown() override { render::glyphMetrics().font.reset(); }

  test::TempDir tmp_;
  std::string input_;
  std::vector<std::string> reference_;
};

struct Row {
  const char* what;
  std::vector<Fault> faults;
  bool directoryExists;             // with 00001.png holding kEarlier before the run
  const char* pictures;             // for each picture: R the reference bytes, E kEarlier, - none
  std::vector<int> failed;          // the pictures whose write failure is printed
  bool hiddenWhileWriting = false;  // a hidden name exists while the bytes are written
  int flushes = -1;                 // fsync calls, when counted
  int renames = -1;                 // renameat calls, when counted
};

TEST_F(InjectedFaults, EachCallFailingInTurn) {
  const std::size_t half = kInput.size() / 2;
  const std::string out = tmp_.file("out");
  const std::string directory = out + "/set_txt/";
  const auto madeByAnotherRun = [&] { ::mkdir(directory.c_str(), 0777); };
  const std::vector<Row> rows = {
      {"no fault", {}, true, "RRR", {}, false, 1, 1},
      {"no fault, a new directory", {}, false, "RRR", {}, false, 0, 0},
      {"EINTR first",
       {{SystemCall::Read, Target::InputFile, 1, 1, EINTR},
        {SystemCall::Write, Target::OutputFile, 1, 1, EINTR}},
       true,
       "RRR",
       {}},
      {"one byte a call",
       {{SystemCall::Read, Target::InputFile, 1, 0, 0, 1},
        {SystemCall::Write, Target::OutputFile, 1, 0, 0, 1}},
       true,
       "RRR",
       {}},
      {"EIO halfway through the read",
       {{SystemCall::Read, Target::InputFile, 1, 1, 0, half},
        {SystemCall::Read, Target::InputFile, 2, 1, EIO}},
       true,
       "-E-",
       {}},
      {"EIO opening the input",
       {{SystemCall::Openat, Target::InputFile, 1, 1, EIO}},
       true,
       "-E-",
       {}},
      {"ENOSPC writing a picture that replaces one",
       {{SystemCall::Write, Target::OutputFile, 2, 1, ENOSPC}},
       true,
       "RER",
       {1}},
      {"ENOSPC on the last write",
       {{SystemCall::Write, Target::OutputFile, 3, 1, ENOSPC}},
       true,
       "RR-",
       {2}},
      {"EIO from close", {{SystemCall::Close, Target::OutputFile, 2, 1, EIO}}, true, "RER", {1}},
      {"EIO from the flush before replacing",
       {{SystemCall::Fsync, Target::OutputFile, 1, 0, EIO}},
       true,
       "RER",
       {1},
       false,
       1},
      // Only a picture that replaces another is renamed: a new one is linked to its name.
      {"EXDEV from rename", {{SystemCall::Renameat, Target::Any, 1, 1, EXDEV}}, true, "RER", {1}},
      {"EACCES from rename", {{SystemCall::Renameat, Target::Any, 1, 1, EACCES}}, true, "RER", {1}},
      {"ENOSPC naming the unnamed file",
       {{SystemCall::Linkat, Target::Any, 2, 1, ENOSPC}},
       true,
       "RER",
       {1}},
      {"ENOSPC linking a new picture to its name",
       {{SystemCall::Linkat, Target::Any, 1, 1, ENOSPC}},
       true,
       "-RR",
       {0}},
      {"EIO from close after a new picture has its name",
       {{SystemCall::Close, Target::OutputFile, 1, 1, EIO}},
       true,
       "-RR",
       {0}},
      {"EEXIST linking a new picture: another run wrote it meanwhile, and it is replaced",
       {{SystemCall::Linkat, Target::Any, 1, 1, 0, 0,
         [&] { tmp_.write("out/set_txt/00000.png", kEarlier); }}},
       true,
       "RRR",
       {},
       false,
       2,
       2},
      {"EEXIST from mkdir: another run made the directory meanwhile",
       {{SystemCall::Mkdirat, Target::Any, 1, 1, EEXIST, 0, madeByAnotherRun}},
       false,
       "RRR",
       {}},
      {"EACCES from mkdir", {{SystemCall::Mkdirat, Target::Any, 1, 1, EACCES}}, false, "---", {}},
      // The root's path is looked at one component at a time before the directory is made.
      {"EIO looking at the root's path",
       {{SystemCall::Fstatat, Target::Any, 1, 1, EIO}},
       false,
       "---",
       {}},
      {"O_TMPFILE refused",
       {{SystemCall::Openat, Target::UnnamedCreation, 1, 0, EOPNOTSUPP}},
       true,
       "RRR",
       {},
       true,
       1},
      {"O_TMPFILE refused, ENOSPC creating a hidden file",
       {{SystemCall::Openat, Target::UnnamedCreation, 1, 0, EOPNOTSUPP},
        {SystemCall::Openat, Target::NamedCreation, 2, 1, ENOSPC}},
       true,
       "RER",
       {1},
       true},
      {"O_TMPFILE refused, ENOSPC on a write",
       {{SystemCall::Openat, Target::UnnamedCreation, 1, 0, EOPNOTSUPP},
        {SystemCall::Write, Target::OutputFile, 2, 1, ENOSPC}},
       true,
       "RER",
       {1},
       true},
      {"no /proc to name the unnamed file",
       {{SystemCall::Linkat, Target::Any, 1, 0, ENOENT}},
       true,
       "RRR",
       {},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(out);
    tmp_.makeDir("out");
    if (row.directoryExists) {
      tmp_.makeDir("out/set_txt");
      tmp_.write("out/set_txt/00001.png", kEarlier);
    }
    bool hiddenSeen = false;
    std::vector<Fault> faults = row.faults;
    faults.push_back({SystemCall::Write, Target::OutputFile, 1, 0, 0, 0, [&] {
                        for (const std::string& name : test::namesIn(directory))
                          hiddenSeen = hiddenSeen || name[0] == '.';
                      }});
    int flushes = 0;
    int renames = 0;
    ::testing::internal::CaptureStdout();
    {
      test::FaultPlan plan(std::move(faults));
      convert(input_, directory);
      flushes = plan.calls(SystemCall::Fsync);
      renames = plan.calls(SystemCall::Renameat);
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();

    std::string expected;
    if (std::string_view(row.pictures) == "---")
      expected = render::kDirectoryFailedMessage + std::string("\n");
    for (int k : row.failed)
      expected += directory + "/" + kPictures[k] + ": " + render::kWriteFailedMessage + "\n";
    EXPECT_EQ(printed, expected);
    std::vector<std::string> present;
    for (int k = 0; k < 3; ++k) {
      const std::string path = directory + kPictures[k];
      const char want = row.pictures[k];
      if (want == '-') {
        EXPECT_FALSE(fs::exists(path)) << kPictures[k];
        continue;
      }
      present.push_back(kPictures[k]);
      EXPECT_EQ(test::readFile(path),
                want == 'R' ? reference_[static_cast<std::size_t>(k)] : kEarlier)
          << kPictures[k] << " should be " << want;
    }
    EXPECT_EQ(test::namesIn(directory), present) << "nothing else, no hidden file";
    EXPECT_EQ(hiddenSeen, row.hiddenWhileWriting);
    if (row.flushes >= 0) {
      EXPECT_EQ(flushes, row.flushes);
    }
    if (row.renames >= 0) {
      EXPECT_EQ(renames, row.renames);
    }
  }
}

}  // namespace
}  // namespace brimlet
