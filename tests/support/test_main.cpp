// The main of every test executable: GoogleTest's, inside a fontconfig sandbox of the fonts the
// scripts install (kTestFonts). Whatever else the machine has installed (another Japanese font,
// a font that can be made at sizes Mona cannot), a test and every program it starts see exactly
// these fonts, or those a sandbox of the test's own names.
#include <gtest/gtest.h>

#include "support/font_sandbox.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const brimlet::test::FontconfigSandbox fonts(brimlet::test::kTestFonts);
  return RUN_ALL_TESTS();
}
