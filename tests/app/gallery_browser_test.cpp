// Loads a gallery that the real binary wrote into a real browser, headless Chromium, and looks
// at what it makes of the page: the document it parsed (every picture there, in order, with its
// text, and nothing from the input turned into markup) and a screenshot, decoded with libpng, in
// which every picture must show pixel for pixel at a place of its own, in reading order, the
// rows wrapped to the window.
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/color_names.h"
#include "support/markup.h"
#include "support/png_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace brimlet {
namespace {

using test::HtmlToken;
using test::JsonValue;

// The browser, as the build found it (BRIMLET_CHROMIUM).
constexpr const char* kChromium = BRIMLET_CHROMIUM;

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 1000;

class GalleryBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::string(kChromium), "")
        << "no chromium found when the build was configured; scripts/test installs it "
           "(apt install chromium), or set BRIMLET_CHROMIUM";
  }

  // Runs the browser headless on the page with the arguments, in a profile of its own; its
  // standard output comes back, its messages go to a log shown when it fails.
  std::string browse(const std::string& page, const std::vector<std::string>& arguments) {
    const std::string profile = tmp_.makeDir("profile-" + std::to_string(++runs_));
    const std::string log = tmp_.file("browser-" + std::to_string(runs_) + ".log");
    std::string command = "timeout 60 " + test::shellQuote(kChromium) +
                          " --headless --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir=" +
                          test::shellQuote(profile);
    // The sandbox cannot run as root (as in CI); everyone else keeps it.
    if (::geteuid() == 0) command += " --no-sandbox";
    for (const std::string& argument : arguments)
      command += " " + test::shellQuote(argument);
    command += " " + test::shellQuote("file://" + page) + " 2>" + test::shellQuote(log);
    const test::Ending ending = test::runCommand(command);
    EXPECT_EQ(ending.status, 0) << test::readFile(log);
    return ending.output;
  }

  test::TempDir tmp_;
  int runs_ = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

bool dark(const test::RgbaPicture& picture, std::uint32_t x, std::uint32_t y) {
  const test::Rgba pixel = picture.at(x, y);
  return pixel.r + pixel.g + pixel.b < 3 * 128;
}

// Where the picture shows in the screenshot pixel for pixel (ink on ink, paper on paper, a few
// pixels of slack for the edges), or nothing.
std::optional<Point> findPicture(const test::RgbaPicture& shot, const test::RgbaPicture& picture) {
  std::optional<Point> anchor;  // the picture's first ink pixel
  for (std::uint32_t y = 0; y < picture.height && !anchor; ++y)
    for (std::uint32_t x = 0; x < picture.width && !anchor; ++x)
      if (dark(picture, x, y)) anchor = Point{static_cast<int>(x), static_cast<int>(y)};
  if (!anchor) return std::nullopt;
  const std::uint64_t slack = std::uint64_t{picture.width} * picture.height / 200;
  for (std::uint32_t sy = 0; sy < shot.height; ++sy) {
    for (std::uint32_t sx = 0; sx < shot.width; ++sx) {
      if (!dark(shot, sx, sy)) continue;
      const int left = static_cast<int>(sx) - anchor->x;
      const int top = static_cast<int>(sy) - anchor->y;
      if (left < 0 || top < 0 || left + picture.width > shot.width ||
          top + picture.height > shot.height)
        continue;
      std::uint64_t differing = 0;
      for (std::uint32_t y = 0; y < picture.height && differing <= slack; ++y)
        for (std::uint32_t x = 0; x < picture.width && differing <= slack; ++x)
          differing += dark(picture, x, y) != dark(shot, left + x, top + y);
      if (differing <= slack) return Point{left, top};
    }
  }
  return std::nullopt;
}

TEST_F(GalleryBrowser, ShowsEveryPictureInOrderAsTheDocumentSays) {
  // Pictures of different widths and heights, one with nothing to draw, and names and texts
  // that would be markup if the page let them.
  const std::string hostile = "<img src=x onerror=alert(1)>";
  std::string file = "[AA][" + hostile + "]\n<script>alert(1)</script> &lt;b&gt;\n";
  file += "[AA][blank]\n\n";
  const char* const faces[] = {"(´・ω・`)", "(＾ω＾)",  "ｷﾀ━━━(ﾟ∀ﾟ)━━━!!", "(´∀｀)", "（　ﾟДﾟ）",
                               "(ﾉ∀`)",     "ヽ(`Д´)ﾉ", "(-_-)zzz",        "m9(^Д^)"};
  int k = 0;
  for (const char* face : faces) {
    file += "[AA][face " + std::to_string(k) + "]\n";
    for (int line = 0; line <= k % 4; ++line)
      file += std::string(static_cast<std::size_t>(k % 3 + 1), ' ') + face + " No." +
              std::to_string(k) + std::string(static_cast<std::size_t>(line), '#') + "\n";
    ++k;
  }
  tmp_.makeDir("out");
  tmp_.write("faces.txt", file);
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"--gallery", "-o", "out", "faces.txt"}).output, "");
  const std::string directory = tmp_.file("out/faces_txt/");
  std::vector<JsonValue> written;
  for (JsonValue& row : test::jsonLines(test::readFile(directory + "index.jsonl")))
    if (row.member("file")->kind == JsonValue::Kind::String) written.push_back(std::move(row));
  ASSERT_EQ(written.size(), std::size(faces) + 1);

  // The document as the browser parsed it.
  const test::HtmlTokens dom = test::tokenizeHtml(browse(directory + "index.html", {"--dump-dom"}));
  ASSERT_TRUE(dom.ok) << dom.error;
  std::vector<const HtmlToken*> images;
  std::string text;
  for (const HtmlToken& token : dom.tokens) {
    EXPECT_NE(token.name, "script");
    if (token.kind == HtmlToken::Kind::StartTag && token.name == "img") images.push_back(&token);
    if (token.kind == HtmlToken::Kind::Text) text += token.text;
  }
  ASSERT_EQ(images.size(), written.size());
  for (std::size_t n = 0; n < images.size(); ++n) {
    SCOPED_TRACE("picture " + std::to_string(n));
    EXPECT_EQ(images[n]->attributes.at("src"), written[n].member("file")->string);
    EXPECT_EQ(images[n]->attributes.at("alt"), written[n].member("text")->string);
    EXPECT_EQ(images[n]->attributes.count("onerror"), 0u);
  }
  EXPECT_NE(text.find(hostile), std::string::npos);
  EXPECT_NE(text.find("nothing to draw"), std::string::npos);

  // What it shows.
  const std::string shot = tmp_.file("shot.png");
  browse(directory + "index.html",
         {"--hide-scrollbars", "--force-device-scale-factor=1",
          "--window-size=" + std::to_string(kWindowWidth) + "," + std::to_string(kWindowHeight),
          "--screenshot=" + shot});
  const test::DecodedPng screen = test::decodePngFile(shot);
  ASSERT_TRUE(screen.decoded) << screen.error;
  ASSERT_EQ(screen.width, static_cast<std::uint32_t>(kWindowWidth));
  std::vector<Point> places;
  for (const JsonValue& row : written) {
    const std::string name = row.member("file")->string;
    SCOPED_TRACE(name);
    const test::DecodedPng picture = test::decodePngFile(directory + name);
    ASSERT_TRUE(picture.decoded) << picture.error;
    const std::optional<Point> place = findPicture(screen.picture, picture.picture);
    ASSERT_TRUE(place) << "not in the screenshot";
    places.push_back(*place);
  }
  // In reading order: to the right on the same row, or on a row below, which starts further left.
  int rows = 1;
  for (std::size_t n = 1; n < places.size(); ++n) {
    SCOPED_TRACE("picture " + std::to_string(n));
    const Point before = places[n - 1], here = places[n];
    if (here.y == before.y) {
      EXPECT_GT(here.x, before.x);
    } else {
      EXPECT_GT(here.y, before.y);
      EXPECT_LT(here.x, before.x);
      ++rows;
    }
  }
  EXPECT_GE(rows, 2) << "the pictures do not wrap";
}

// A thread log's gallery reads as the thread: the thread's title heads the page, above the
// file's name, and the figures' captions follow the posts in order, each with the post's
// number, name and date.
TEST_F(GalleryBrowser, ThreadLogIsHeadedByItsTitleWithThePostsInOrder) {
  const char* const names[] = {"名無しさん", "<b>職人</b> </b>◆Trip<b>", "あぼーん", "名無し&amp;"};
  const char* const shownNames[] = {"名無しさん", "職人 ◆Trip", "あぼーん", "名無し&"};
  std::string log;
  for (int k = 0; k < 12; ++k) {
    const char* name = names[k % 4];
    const std::string date =
        "2026/01/" + std::to_string(10 + k) + " 21:00:00 ID:x" + std::to_string(k);
    if (k % 4 == 2) {
      log += "あぼーん<>あぼーん<>あぼーん<>あぼーん<>\n";
      continue;
    }
    log += std::string(name) + "<><>" + date + "<> (´・ω・) No." + std::to_string(k) +
           " <br>  &gt;&gt;" + std::to_string(k) + " <>" +
           (k == 0 ? "【AA】&lt;b&gt;スレ&amp;雑談<b></b>" : "") + "\n";
  }
  tmp_.makeDir("out");
  tmp_.write("1768046651.dat", log);
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"--gallery", "-o", "out", "1768046651.dat"}).output, "");
  const test::HtmlTokens dom =
      test::tokenizeHtml(browse(tmp_.file("out/1768046651_dat/index.html"), {"--dump-dom"}));
  ASSERT_TRUE(dom.ok) << dom.error;

  std::string title, heading, underHeading;
  std::vector<std::string> captions;
  for (std::size_t k = 0; k < dom.tokens.size(); ++k) {
    const HtmlToken& token = dom.tokens[k];
    if (token.kind != HtmlToken::Kind::StartTag) continue;
    if (token.name == "title") title = test::textInside(dom.tokens, k);
    if (token.name == "h1") {
      heading = test::textInside(dom.tokens, k);
      // The element after the heading's end.
      std::size_t next = k + 1;
      while (next < dom.tokens.size() && dom.tokens[next].kind != HtmlToken::Kind::StartTag)
        ++next;
      if (next < dom.tokens.size()) underHeading = test::textInside(dom.tokens, next);
    }
    if (token.name == "figcaption") captions.push_back(test::textInside(dom.tokens, k));
  }
  EXPECT_EQ(heading, "【AA】<b>スレ&雑談");  // its own markup gone, the escaped markup text
  EXPECT_EQ(title, heading);
  EXPECT_EQ(underHeading, "1768046651.dat");
  ASSERT_EQ(captions.size(), 12u);
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE("post " + std::to_string(k + 1));
    char number[8];
    std::snprintf(number, sizeof number, "%05d", k);
    const std::string date =
        k % 4 == 2 ? "あぼーん"
                   : "2026/01/" + std::to_string(10 + k) + " 21:00:00 ID:x" + std::to_string(k);
    const std::string expected =
        std::string(number) + std::to_string(k + 1) + " " + shownNames[k % 4] + " " + date;
    EXPECT_EQ(captions[k].substr(0, expected.size()), expected) << captions[k];
  }
}

// Every colour name --ink and --paper take is the colour the browser gives it: a page with one
// element of each name's colour, which a script lists as the browser computed them.
TEST_F(GalleryBrowser, EveryCssColourNameIsTheColourTheBrowserGivesIt) {
  std::string page = "<!DOCTYPE html><html><body>";
  for (const app::NamedColor& row : app::cssColorNames())
    page += std::string("<i id=\"") + row.name + "\" style=\"color:" + row.name + "\"></i>";
  page +=
      "<pre id=\"out\"></pre><script>let o = '';"
      "for (const e of document.querySelectorAll('i')) o += e.id + ' ' + getComputedStyle(e).color"
      " + '\\n'; document.getElementById('out').textContent = o;</script></body></html>";
  const std::string path = tmp_.write("colours.html", page);
  const std::string dom = browse(path, {"--dump-dom"});
  const std::string opening = "<pre id=\"out\">";
  const std::size_t start = dom.find(opening);
  ASSERT_NE(start, std::string::npos) << dom.substr(0, 500);
  const std::size_t from = start + opening.size();
  std::istringstream lines(dom.substr(from, dom.find("</pre>", from) - from));
  std::size_t count = 0;
  std::string name, rgb;
  while (lines >> name && std::getline(lines, rgb)) {
    SCOPED_TRACE(name);
    const std::optional<image::Rgb> value = app::cssColorNamed(name);
    ASSERT_TRUE(value);
    EXPECT_EQ(rgb, " rgb(" + std::to_string(value->red) + ", " + std::to_string(value->green) +
                       ", " + std::to_string(value->blue) + ")");
    ++count;
  }
  EXPECT_EQ(count, app::cssColorNames().size());
}

// A path with its %XX escapes decoded, as a browser reads a relative address for a file.
std::string percentDecoded(const std::string& address) {
  std::string out;
  for (std::size_t k = 0; k < address.size(); ++k) {
    if (address[k] == '%' && k + 2 < address.size()) {
      out += static_cast<char>(std::stoi(address.substr(k + 1, 2), nullptr, 16));
      k += 2;
    } else {
      out += address[k];
    }
  }
  return out;
}

// Every link of every page of an archive, followed from the root's page in the browser: each
// page as the browser parsed it, each href and src resolved against the page's directory.
TEST_F(GalleryBrowser, EveryLinkOfEveryPageOfAnArchiveLeadsToAFileThatExists) {
  const std::string hostile = "<script>alert(1)</script>";
  for (const std::string& folder : {"archive/" + hostile, std::string("archive/a/b")})
    std::filesystem::create_directories(tmp_.file(folder));
  tmp_.write("archive/" + hostile + "/set.txt", "[AA][a#b]\n(´・ω・`)\n[AA][50% ?]\n（　´∀｀）\n");
  tmp_.write("archive/a/b/deep.txt", "A\n[SPLIT]\n\n[SPLIT]\nBB\n");
  tmp_.write("archive/top.txt", "[AA][cat]\n(=^・^=)\n");
  tmp_.write("more.txt", "ｷﾀ━━━(ﾟ∀ﾟ)━━━!!\n");
  tmp_.makeDir("out");
  ASSERT_EQ(
      test::runBrimlet(tmp_.path(), {"--gallery", "--name-files", "-o", "out", "-r", "archive"})
          .output,
      "");
  ASSERT_EQ(test::runBrimlet(tmp_.path(), {"--gallery", "-o", "out", "more.txt"}).output, "");

  namespace fs = std::filesystem;
  const fs::path root = fs::canonical(tmp_.file("out"));
  std::vector<fs::path> pages = {root / "index.html"};
  std::set<fs::path> seen(pages.begin(), pages.end());
  std::set<fs::path> pictures;
  std::string rootText;
  for (std::size_t next = 0; next < pages.size(); ++next) {
    const fs::path page = pages[next];
    SCOPED_TRACE(page.string());
    const test::HtmlTokens dom = test::tokenizeHtml(browse(page.string(), {"--dump-dom"}));
    ASSERT_TRUE(dom.ok) << dom.error;
    std::set<std::string> ids;
    std::vector<std::string> addresses;
    for (const HtmlToken& token : dom.tokens) {
      EXPECT_NE(token.name, "script");
      if (token.kind == HtmlToken::Kind::Text && next == 0) rootText += token.text;
      if (token.kind != HtmlToken::Kind::StartTag) continue;
      if (token.attributes.count("id")) ids.insert(token.attributes.at("id"));
      for (const char* attribute : {"href", "src"})
        if (token.attributes.count(attribute)) addresses.push_back(token.attributes.at(attribute));
    }
    ASSERT_FALSE(addresses.empty());
    for (const std::string& address : addresses) {
      SCOPED_TRACE(address);
      EXPECT_EQ(address.find(':'), std::string::npos) << "not a relative address";
      if (address.starts_with("#")) {
        EXPECT_TRUE(ids.count(address.substr(1))) << "no element of that id";
        continue;
      }
      const fs::path target = (page.parent_path() / percentDecoded(address)).lexically_normal();
      EXPECT_TRUE(fs::is_regular_file(target)) << target;
      const std::string relative = target.lexically_relative(root).string();
      EXPECT_FALSE(relative.starts_with("..")) << "outside the root";
      if (target.extension() == ".png") pictures.insert(target);
      if (target.extension() == ".html" && seen.insert(target).second) pages.push_back(target);
    }
  }
  // The root's page, a page for each of the four collections, and every picture of theirs.
  EXPECT_EQ(pages.size(), 5u);
  EXPECT_EQ(pictures.size(), 6u);
  EXPECT_NE(rootText.find("archive/" + hostile + "/set_txt"), std::string::npos);

  // The thumbnails show on the root's page, each picture pixel for pixel (they are all smaller
  // than a thumbnail's most).
  const std::string shot = tmp_.file("archive.png");
  browse(root / "index.html",
         {"--hide-scrollbars", "--force-device-scale-factor=1",
          "--window-size=" + std::to_string(kWindowWidth) + "," + std::to_string(kWindowHeight),
          "--screenshot=" + shot});
  const test::DecodedPng screen = test::decodePngFile(shot);
  ASSERT_TRUE(screen.decoded) << screen.error;
  for (const char* first :
       {"more_txt/00000.png", "archive/top_txt/00000 cat.png", "archive/a/b/deep_txt/00000.png",
        "archive/<script>alert(1)</script>/set_txt/00000 a#b.png"}) {
    SCOPED_TRACE(first);
    const test::DecodedPng picture = test::decodePngFile((root / first).string());
    ASSERT_TRUE(picture.decoded) << picture.error;
    EXPECT_TRUE(findPicture(screen.picture, picture.picture)) << "not in the screenshot";
  }
}

}  // namespace
}  // namespace brimlet
