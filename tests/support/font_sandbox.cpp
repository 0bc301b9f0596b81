/*
 * Points FONTCONFIG_FILE at a configuration written into a temporary directory, with links to the
 * chosen fonts and a cache of its own, and puts the variable back on destruction. Sandboxes may
 * nest if they end in reverse order.
 */
#include "support/font_sandbox.h"

#include <cstdlib>
#include <filesystem>

namespace brimlet::test {

FontconfigSandbox::FontconfigSandbox(const std::vector<std::string>& fontFiles,
                                     const std::string& extraConfig) {
  // The value is copied because setenv below may invalidate the pointer; the flag tells an unset
  // variable from an empty one.
  if (const char* previous = std::getenv("FONTCONFIG_FILE")) {
    hadPrevious_ = true;
    previous_ = previous;
  }
  // Readable by every user, and its cache writable, for the runs a test makes as another user.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  const std::string cache = dir_.makeDir("cache");
  std::filesystem::permissions(cache, std::filesystem::perms(01777));
  std::string fonts = dir_.makeDir("fonts");
  for (const std::string& file : fontFiles) {
    // Links keep the file's own name, so two fonts with the same file name would make this throw.
    std::filesystem::create_symlink(file,
                                    fonts + "/" + std::filesystem::path(file).filename().string());
  }
  std::string config = dir_.write(
      "fonts.conf",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<fontconfig>\n  <dir>" +
          fonts + "</dir>\n  <cachedir>" + cache + "</cachedir>\n" + extraConfig +
          "</fontconfig>\n");
  ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
}

FontconfigSandbox::~FontconfigSandbox() {
  if (hadPrevious_) {
    ::setenv("FONTCONFIG_FILE", previous_.c_str(), 1);
  } else {
    ::unsetenv("FONTCONFIG_FILE");
  }
}

}  // namespace brimlet::test
