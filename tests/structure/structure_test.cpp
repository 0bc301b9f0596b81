// The source tree checked against what it says of itself: every #include of a header of ours
// follows the direction of the module links as CMake makes them (a header-only use against the
// direction links fine and is caught only here), the README's layout table names every header,
// and the README's list of options is the program's table of options.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/options.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

namespace fs = std::filesystem;

// The modules as CMake made them (BRIMLET_MODULES_FILE): which module each source file is in,
// and which modules each one links.
struct Modules {
  std::map<std::string, std::string> moduleOf;           // absolute path -> module
  std::map<std::string, std::set<std::string>> uses;     // module -> the modules it links
  std::map<std::string, std::set<std::string>> folders;  // folder -> the modules with sources there
};

Modules readModules() {
  Modules modules;
  std::istringstream lines(test::readFile(BRIMLET_MODULES_FILE));
  std::string module, fact, value;
  while (lines >> module >> fact >> value) {
    if (fact == "source") {
      modules.moduleOf[value] = module;
      modules.folders[fs::path(value).parent_path().string()].insert(module);
    } else if (fact == "uses") {
      modules.uses[module].insert(value);
    }
  }
  return modules;
}

// The module a file of src/ belongs to: the one whose sources list it, else the one whose
// sources list the .cpp of the same name beside it, else the one module with sources in its
// folder; empty when none of these says.
std::string moduleOf(const Modules& modules, const fs::path& file) {
  for (const fs::path& candidate : {file, fs::path(file).replace_extension(".cpp")}) {
    auto found = modules.moduleOf.find(candidate.string());
    if (found != modules.moduleOf.end()) return found->second;
  }
  auto folder = modules.folders.find(file.parent_path().string());
  if (folder != modules.folders.end() && folder->second.size() == 1) return *folder->second.begin();
  return "";
}

// The modules a module may use: those it links, and theirs in turn.
std::set<std::string> reachable(const Modules& modules, const std::string& from) {
  std::set<std::string> seen;
  std::vector<std::string> next = {from};
  while (!next.empty()) {
    const std::string module = next.back();
    next.pop_back();
    auto uses = modules.uses.find(module);
    if (uses == modules.uses.end()) continue;
    for (const std::string& used : uses->second)
      if (seen.insert(used).second) next.push_back(used);
  }
  return seen;
}

// A file of src/ and the headers of ours it includes ("module/name.h"), as written.
struct SourceFile {
  fs::path path;
  std::vector<std::string> includes;
};

SourceFile read(const fs::path& path) {
  SourceFile file{path, {}};
  std::ifstream in(path);
  const std::string directive = "#include \"";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(directive, 0) != 0) continue;
    const std::size_t end = line.find('"', directive.size());
    if (end != std::string::npos)
      file.includes.push_back(line.substr(directive.size(), end - directive.size()));
  }
  return file;
}

// Every source and header under src/, sorted.
std::vector<fs::path> sourceTree() {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(BRIMLET_SOURCE_TREE)) {
    const std::string extension = item.path().extension().string();
    if (item.is_regular_file() && (extension == ".cpp" || extension == ".h" || extension == ".inc"))
      files.push_back(fs::canonical(item.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The edges against the direction, "FILE (MODULE) includes HEADER (MODULE)", and the files that
// belong to no module.
std::vector<std::string> edgesAgainstTheDirection(const Modules& modules,
                                                  const std::vector<SourceFile>& files) {
  const fs::path root = fs::canonical(BRIMLET_SOURCE_TREE);
  std::vector<std::string> wrong;
  for (const SourceFile& file : files) {
    const std::string from = moduleOf(modules, file.path);
    const std::string name = fs::relative(file.path, root).string();
    if (from.empty()) {
      wrong.push_back(name + " belongs to no module: list it among its library's sources");
      continue;
    }
    const std::set<std::string> allowed = reachable(modules, from);
    for (const std::string& header : file.includes) {
      const fs::path target = root / header;
      if (!fs::exists(target)) continue;  // not a header of ours
      const std::string to = moduleOf(modules, fs::canonical(target));
      if (to.empty() || to == from || allowed.count(to) != 0) continue;
      wrong.push_back(name + " (" + from + ") includes " + header + " (" + to + ")");
    }
  }
  return wrong;
}

TEST(Structure, EveryIncludeFollowsTheDirectionOfTheModuleLinks) {
  const Modules modules = readModules();
  ASSERT_FALSE(modules.moduleOf.empty());
  std::vector<SourceFile> files;
  for (const fs::path& path : sourceTree())
    files.push_back(read(path));
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(edgesAgainstTheDirection(modules, files), std::vector<std::string>{});
}

TEST(Structure, TheScanFindsEdgesAgainstTheDirection) {
  // Files as they would be if written into the tree: a platform header that includes a render
  // header (a use that needs no symbol of render, which no link could ever refuse), a render
  // file that includes the pipeline, and two edges along the direction.
  const Modules modules = readModules();
  const fs::path root = fs::canonical(BRIMLET_SOURCE_TREE);
  struct Row {
    const char* what;
    SourceFile file;
    const char* found;  // the edge reported, or null for none
  } rows[] = {
      {"platform to render",
       {root / "platform/probe.h", {"render/layout.h"}},
       "platform/probe.h (brimlet_platform) includes render/layout.h (brimlet_render)"},
      {"collection to image",
       {root / "collection/probe.h", {"image/color_buffer.h"}},
       "collection/probe.h (brimlet_collection) includes image/color_buffer.h (brimlet_image)"},
      {"image to platform",
       {root / "image/probe.h", {"platform/files.h"}},
       "image/probe.h (brimlet_image) includes platform/files.h (brimlet_platform)"},
      {"render to the pipeline",
       {root / "render/probe.cpp", {"app/ordered_pool.h"}},
       "render/probe.cpp (brimlet_render) includes app/ordered_pool.h (brimlet_pipeline)"},
      {"the pipeline to the driver",
       {root / "app/pipeline.cpp", {"app/driver.h"}},
       "app/pipeline.cpp (brimlet_pipeline) includes app/driver.h (brimlet_app)"},
      {"render to platform", {root / "render/probe.h", {"platform/files.h"}}, nullptr},
      {"the driver to collection, through render",
       {root / "app/driver.cpp", {"collection/loader.h"}},
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<std::string> wrong = edgesAgainstTheDirection(modules, {row.file});
    if (row.found == nullptr) {
      EXPECT_EQ(wrong, std::vector<std::string>{});
    } else {
      EXPECT_EQ(wrong, std::vector<std::string>{row.found});
    }
  }
}

// The part of the README from the heading `from` up to the next line that begins with `to`.
std::string readmeSection(const std::string& from, const std::string& to) {
  const std::string readme = test::readFile(BRIMLET_README_SOURCE);
  const std::size_t start = readme.find("\n" + from + "\n");
  if (start == std::string::npos) return "";
  const std::size_t end = readme.find("\n" + to, start + from.size() + 2);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The words between backticks in text.
std::vector<std::string> quoted(const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t open = text.find('`'); open != std::string::npos;) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    words.push_back(text.substr(open + 1, close - open - 1));
    open = text.find('`', close + 1);
  }
  return words;
}

TEST(Structure, TheReadmeLayoutTableNamesEveryHeader) {
  const std::vector<std::string> named =
      quoted(readmeSection("## How the code is laid out", "## "));
  ASSERT_FALSE(named.empty());
  for (const fs::path& file : sourceTree()) {
    if (file.extension() == ".cpp") continue;
    const std::string name = file.filename().string();
    EXPECT_NE(std::find(named.begin(), named.end(), name), named.end())
        << name << " is not in the README's table of the code";
  }
}

// An option's label as the README and --help name it: its word and its value's name.
std::string labelOf(const char* word, const char* valueName) {
  return valueName != nullptr ? std::string(word) + " " + valueName : std::string(word);
}

TEST(Structure, TheReadmeListsEveryOptionOfTheTableAndNoOther) {
  // Each item of the list opens with the options it is about, quoted, before its first ": ".
  const std::string usage = readmeSection("## Usage", "Examples:");
  std::set<std::string> listed;
  for (std::size_t at = usage.find("\n- `"); at != std::string::npos;
       at = usage.find("\n- `", at + 1)) {
    const std::size_t head = usage.find(": ", at);
    ASSERT_NE(head, std::string::npos);
    for (const std::string& word : quoted(usage.substr(at, head - at)))
      listed.insert(word);
  }
  ASSERT_FALSE(listed.empty());
  std::set<std::string> known;  // every label and every word alone
  for (const app::OptionRow& row : app::optionTable()) {
    const std::string label = labelOf(row.word, row.valueName);
    EXPECT_EQ(listed.count(label), 1u) << label << " is not in the README's list of options";
    known.insert({label, row.word});
    if (row.alias != nullptr) {
      EXPECT_EQ(listed.count(labelOf(row.alias, row.valueName)), 1u)
          << row.alias << " is not in the README's list of options";
      known.insert({labelOf(row.alias, row.valueName), row.alias});
    }
  }
  for (const std::string& word : listed)
    EXPECT_EQ(known.count(word), 1u) << word << " is in the README's list but no option";
}

}  // namespace
}  // namespace brimlet
