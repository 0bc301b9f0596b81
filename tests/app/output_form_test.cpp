// The output options through the real binary, on a generated collection: every picture of every
// form decodes to the default form's picture, scaled and recoloured.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/mona_metrics.h"
#include "support/png_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::DecodedPng;
using test::Rgba;
using test::RgbaPicture;

// A collection of seeded pictures in UTF-8, apart by [SPLIT] lines: lines of the characters text
// art is drawn with, of every width from one character up, blank lines and a reference among
// them, and characters whose ink reaches beyond their cell (Å, ƒ, ÿ, Ǻ, ƪ, ﬀ: cut at the
// picture's edge).
std::string generatedCollection(std::uint32_t seed, int pictures) {
  static const char* const kPool[] = {"　", "｜", "／", "＼", "(",  ")",  "´",  "∀",        "｀",
                                      "ﾟ",  "ω",  "∇",  "・", "ノ", "ヽ", "＿", "_",        "i",
                                      " ",  "l",  "あ", "茶", "．", "'",  "\"", "&hearts;", "Д",
                                      "〃", "￣", "Å",  "ƒ",  "ÿ",  "Ǻ",  "ƪ",  "ﬀ"};
  std::mt19937 random(seed);
  std::string text;
  for (int p = 0; p < pictures; ++p) {
    if (p > 0) text += "\r\n[SPLIT]\r\n";
    // The first picture's ink reaches beyond it on every side: above and below, left and right
    // of the widest line.
    if (p == 0) {
      text += "ƪÅ\r\nƒÅﬀ\r\nÿ";
      continue;
    }
    const int lines = 1 + static_cast<int>(random() % 12);
    for (int line = 0; line < lines; ++line) {
      const int characters = static_cast<int>(random() % 40);
      for (int c = 0; c < characters; ++c)
        text += kPool[random() % std::size(kPool)];
      text += "\r\n";
    }
    text += "x";  // every picture draws something
  }
  return text;
}

struct FormRow {
  const char* name;
  std::vector<std::string> args;  // after "-o form"
  std::uint32_t scale;
  Rgba ink;
  Rgba paper;
  int colorType;
  int bitDepth;
  std::uint32_t margin = 0;  // pixels of paper on every side, before the scale
};

// The default form's picture with the margin's paper around it, each pixel an N × N block, black
// becoming the ink and white the paper.
RgbaPicture expectedPicture(const RgbaPicture& plain, const FormRow& row) {
  const std::uint32_t m = row.margin;
  RgbaPicture picture((plain.width + 2 * m) * row.scale, (plain.height + 2 * m) * row.scale);
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint32_t px = x / row.scale, py = y / row.scale;
      const bool inside = px >= m && py >= m && px - m < plain.width && py - m < plain.height;
      const bool ink = inside && plain.at(px - m, py - m) == Rgba{0, 0, 0, 255};
      picture.set(x, y, ink ? row.ink : row.paper);
    }
  return picture;
}

TEST(OutputForms, EveryPictureIsTheDefaultPictureScaledAndRecoloured) {
  test::TempDir tmp;
  constexpr int kPictures = 60;
  tmp.write("set.txt", generatedCollection(20, kPictures));
  tmp.makeDir("plain");
  const test::Ending plainRun = test::runBrimlet(tmp.path(), {"-o", "plain", "set.txt"});
  ASSERT_EQ(plainRun.status, 0);

  const Rgba black{0, 0, 0, 255}, white{255, 255, 255, 255};
  const std::vector<FormRow> rows = {
      {"mono", {"--mono", "set.txt"}, 1, black, white, 3, 1},
      {"mono on one thread", {"--mono", "-j", "1", "set.txt"}, 1, black, white, 3, 1},
      {"mono at 2", {"--scale=2", "--mono", "set.txt"}, 2, black, white, 3, 1},
      {"mono colours, transparent, at 3",
       {"--mono", "--ink", "#c00", "--paper=#fffef0", "--transparent", "--scale", "3", "set.txt"},
       3,
       {0xCC, 0, 0, 255},
       {0xFF, 0xFE, 0xF0, 0},
       3,
       1},
      {"colours",
       {"--ink", "#123456", "--paper", "#FEDCBA", "set.txt"},
       1,
       {0x12, 0x34, 0x56, 255},
       {0xFE, 0xDC, 0xBA, 255},
       2,
       8},
      {"white on black", {"--ink", "white", "--paper", "black", "set.txt"}, 1, white, black, 2, 8},
      {"transparent", {"--transparent", "set.txt"}, 1, black, {255, 255, 255, 0}, 6, 8},
      {"at 3", {"--scale", "3", "set.txt"}, 3, black, white, 2, 8},
      {"transparent colours at 2, the options last",
       {"set.txt", "--ink", "#0f0", "--transparent", "--scale", "2"},
       2,
       {0, 0xFF, 0, 255},
       {255, 255, 255, 0},
       6,
       8},
      {"smallest", {"--smallest", "set.txt"}, 1, black, white, 2, 8},
      {"mono smallest at 2",
       {"--mono", "--smallest", "--scale", "2", "set.txt"},
       2,
       black,
       white,
       3,
       1},
      // The margin is paper around the picture drawn without it, scaled with it.
      {"a margin of 7", {"--margin", "7", "set.txt"}, 1, black, white, 2, 8, 7},
      {"mono at 2 with a margin of 3",
       {"--mono", "--margin=3", "--scale", "2", "set.txt"},
       2,
       black,
       white,
       3,
       1,
       3},
      {"transparent colours with a margin of 1",
       {"--ink", "navy", "--paper", "#fffbe6", "--transparent", "--margin", "1", "set.txt"},
       1,
       {0, 0, 0x80, 255},
       {0xFF, 0xFB, 0xE6, 0},
       6,
       8,
       1},
  };
  for (const FormRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-o", "form"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::filesystem::remove_all(tmp.file("form"));
    tmp.makeDir("form");
    const test::Ending run = test::runBrimlet(tmp.path(), args);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    const std::vector<std::string> names = test::namesIn(tmp.file("plain/set_txt"));
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kPictures));
    ASSERT_EQ(test::namesIn(tmp.file("form/set_txt")), names);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const DecodedPng plain = test::decodePngFile(tmp.file("plain/set_txt/" + name));
      const DecodedPng png = test::decodePngFile(tmp.file("form/set_txt/" + name));
      ASSERT_TRUE(plain.decoded) << plain.error;
      ASSERT_TRUE(png.decoded) << png.error;
      EXPECT_EQ(png.colorType, row.colorType);
      EXPECT_EQ(png.bitDepth, row.bitDepth);
      ASSERT_TRUE(test::samePicture(expectedPicture(plain.picture, row), png.picture));
    }
  }
}

// The options at their defaults are the default form, byte for byte.
TEST(OutputForms, TheDefaultsSpelledOutChangeNoByte) {
  test::TempDir tmp;
  tmp.write("set.txt", generatedCollection(7, 20));
  tmp.makeDir("plain");
  tmp.makeDir("spelled");
  ASSERT_EQ(test::runBrimlet(tmp.path(), {"-o", "plain", "set.txt"}).status, 0);
  ASSERT_EQ(test::runBrimlet(tmp.path(), {"--ink", "#000", "-o", "spelled", "--paper=WHITE",
                                          "set.txt", "--scale", "1", "--margin", "0"})
                .status,
            0);
  const std::vector<std::string> names = test::namesIn(tmp.file("plain/set_txt"));
  ASSERT_EQ(names.size(), 20u);
  ASSERT_EQ(test::namesIn(tmp.file("spelled/set_txt")), names);
  for (const std::string& name : names)
    EXPECT_EQ(test::readFile(tmp.file("spelled/set_txt/" + name)),
              test::readFile(tmp.file("plain/set_txt/" + name)))
        << name;
}

// The bytes of every picture a run wrote into the directory.
std::uintmax_t pictureBytes(const std::string& directory) {
  std::uintmax_t bytes = 0;
  for (const auto& item : std::filesystem::directory_iterator(directory))
    bytes += item.file_size();
  return bytes;
}

// --smallest writes the same pictures (above) in fewer bytes, in truecolour and with --mono.
TEST(OutputForms, TheSmallestFormTakesFewerBytes) {
  test::TempDir tmp;
  tmp.write("set.txt", generatedCollection(9, 40));
  for (const std::vector<std::string>& form : {std::vector<std::string>{}, {"--mono"}}) {
    SCOPED_TRACE(form.empty() ? "truecolour" : "mono");
    std::uintmax_t bytes[2] = {};
    for (int smallest = 0; smallest < 2; ++smallest) {
      std::filesystem::remove_all(tmp.file("out"));
      tmp.makeDir("out");
      std::vector<std::string> args = {"-o", "out", "set.txt"};
      args.insert(args.end(), form.begin(), form.end());
      if (smallest != 0) args.push_back("--smallest");
      ASSERT_EQ(test::runBrimlet(tmp.path(), args).status, 0);
      bytes[smallest] = pictureBytes(tmp.file("out/set_txt"));
    }
    EXPECT_GT(bytes[0], 0u);
    EXPECT_LT(bytes[1], bytes[0]);
  }
}

// The limits on a picture's size hold for the picture as written: a line that fits unscaled is
// too wide at 16.
TEST(OutputForms, SizeLimitsHoldForTheScaledPicture) {
  test::TempDir tmp;
  const auto mona = test::monaMetrics();
  const int advance = mona->advance[u'i'];
  const int count = 1000000 / 16 / advance + 1;  // more than 1,000,000 pixels at 16
  std::string wide(static_cast<std::size_t>(count), 'i');
  tmp.write("wide.txt", "x\r\n[SPLIT]\r\n" + wide);
  const test::Ending scaled =
      test::runBrimlet(tmp.path(), {"-o", ".", "--scale", "16", "--mono", "wide.txt"},
                       test::Capture::OutputAndErrors);
  EXPECT_EQ(scaled.status, 1);  // the picture too large is lost
  EXPECT_EQ(scaled.output, "brimlet: ./wide_txt//00001.png: picture 1 left out: " +
                               std::to_string(count * advance * 16) + " x " +
                               std::to_string(mona->lineHeight * 16) +
                               " pixels, more than 1000000 pixels a side\n");
  EXPECT_EQ(test::namesIn(tmp.file("wide_txt")), std::vector<std::string>{"00000.png"});
  const test::Ending plain =
      test::runBrimlet(tmp.path(), {"--mono", "wide.txt"}, test::Capture::OutputAndErrors);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.output, "");
  const DecodedPng png = test::decodePngFile(tmp.file("wide_txt/00001.png"));
  EXPECT_TRUE(png.decoded) << png.error;
  EXPECT_EQ(png.width, static_cast<std::uint32_t>(count * advance));
}

// The limits hold for the picture with its margin: a line that fits without it is too wide
// with a margin of 1,000 pixels.
TEST(OutputForms, SizeLimitsHoldForThePictureWithItsMargin) {
  test::TempDir tmp;
  const auto mona = test::monaMetrics();
  const int advance = mona->advance[u'i'];
  const int count = (1000000 - 2 * 1000) / advance + 1;  // more than 1,000,000 with the margin
  ASSERT_LE(count * advance, 1000000);
  tmp.write("wide.txt", "x\r\n[SPLIT]\r\n" + std::string(static_cast<std::size_t>(count), 'i'));
  const test::Ending run = test::runBrimlet(tmp.path(), {"--margin", "1000", "--mono", "wide.txt"},
                                            test::Capture::OutputAndErrors);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "brimlet: .//wide_txt//00001.png: picture 1 left out: " +
                            std::to_string(count * advance + 2000) + " x " +
                            std::to_string(mona->lineHeight + 2000) +
                            " pixels, more than 1000000 pixels a side\n");
  const DecodedPng first = test::decodePngFile(tmp.file("wide_txt/00000.png"));
  ASSERT_TRUE(first.decoded) << first.error;
  EXPECT_EQ(first.width, static_cast<std::uint32_t>(mona->advance[u'x'] + 2000));
}

}  // namespace
}  // namespace brimlet
