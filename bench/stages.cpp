// brimlet_bench: in-process figures for scripts/bench. It calls the converter's stages itself,
// in the order and with the arguments the exporter uses, and times each one; the product is
// not instrumented.
//
//   brimlet_bench startup [RUNS]        selectFont with the default face, RUNS times
//   brimlet_bench stages OUTDIR FILE... every picture of every file, stage by stage, and each
//                                       one also encoded once by libpng alone
//   brimlet_bench floor FILE...         the floor: every picture drawn and then encoded once by
//                                       libpng alone, and nothing else
//
// Each result is one line of JSON on standard output; times are in seconds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

#include "collection/loader.h"
#include "image/color_buffer.h"
#include "image/png_descriptor.h"
#include "image/png_encoder.h"
#include "platform/canvas.h"
#include "platform/files.h"
#include "render/export.h"
#include "render/glyph_metrics.h"
#include "render/layout.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

int startup(int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto metrics = std::make_unique<brimlet::render::GlyphMetrics>();
    const Clock::time_point start = Clock::now();
    const bool found = brimlet::render::selectFont(*metrics, "", 0);
    times.push_back(secondsSince(start));
    if (!found) {
      std::fprintf(stderr, "brimlet_bench: no font found\n");
      return 1;
    }
  }
  std::printf("{\"select_font_first\": %.6f, \"select_font_median\": %.6f, \"runs\": %d}\n",
              times.front(), median(times), runs);
  return 0;
}

// The floor's encoder: libpng's simplified writer with the settings encodePng uses, into an
// array large enough for any stream of the picture, so that one call always stores it whole.
class FloorEncoder {
 public:
  // Seconds for one encoding of the buffer, or a negative value when libpng fails.
  double encode(const brimlet::image::ColorBuffer& buffer) {
    png_image image = brimlet::image::pngDescriptor(buffer.width, buffer.height, PNG_FORMAT_BGR);
    const std::uint64_t room = brimlet::image::pngStreamBound(buffer);
    if (room > output_.size()) output_.resize(room);  // grown outside the timed call
    png_alloc_size_t size = output_.size();
    const Clock::time_point start = Clock::now();
    const int ok = png_image_write_to_memory(&image, output_.data(), &size, 0, buffer.pixels,
                                             static_cast<png_int_32>(3 * buffer.width), nullptr);
    const double seconds = secondsSince(start);
    png_image_free(&image);
    return ok != 0 ? seconds : -1;
  }

 private:
  std::vector<unsigned char> output_;
};

struct Stages {
  double decodeSplit = 0;
  double measure = 0;
  double drawCapture = 0;
  double encode = 0;
  double fileWrite = 0;
  double floor = 0;
  double loop = 0;  // the whole export loop, floor excluded
  std::uint64_t pictures = 0;
  std::uint64_t bytes = 0;
  std::uint64_t largestPicture = 0;  // pixel bytes of the largest captured buffer
};

// One collection exported the way the exporter does it, each stage timed on its own, and each
// picture also encoded once by the floor's encoder. With floorOnly, every picture is drawn and
// captured and then only encoded by the floor's encoder: nothing else is encoded or written.
bool runStages(const brimlet::render::GlyphMetrics& metrics, const char* input,
               const std::string& directory, bool floorOnly, FloorEncoder& floorEncoder,
               Stages& stages) {
  using namespace brimlet;
  Clock::time_point start = Clock::now();
  std::unique_ptr<collection::ArtCollection> art = collection::readCollectionFile(input);
  stages.decodeSplit += secondsSince(start);
  if (!art) return false;
  platform::PictureDirectory pictures;
  if (!floorOnly && platform::openPictureDirectory(directory.c_str(), pictures) != 0) return false;

  const Clock::time_point loopStart = Clock::now();
  double floorTime = 0;
  std::unique_ptr<unsigned char[]> stream;
  for (std::uint64_t n = 0; n < art->entryCount; ++n) {
    const collection::ArtEntry& entry = art->entries[n];
    const std::optional<std::string> path = render::picturePath(directory.c_str(), n);
    if (!path) continue;

    start = Clock::now();
    const render::CanvasSize size = render::measureEntry(metrics, entry);
    stages.measure += secondsSince(start);
    if (!render::isDrawable(size)) continue;

    start = Clock::now();
    image::ColorBufferPtr buffer;
    {
      std::optional<platform::Canvas> canvas = platform::Canvas::create(size.width, size.height);
      if (!canvas) continue;
      render::drawEntry(*canvas, metrics, entry, size.width, size.height);
      buffer = render::captureCanvas(*canvas, size.width, size.height);
    }
    stages.drawCapture += secondsSince(start);
    if (!buffer) continue;

    std::uint64_t length = 0;
    if (!floorOnly) {
      // As the exporter does it: one write into an array of the stream's bound.
      start = Clock::now();
      const std::uint64_t bound = image::pngStreamBound(*buffer);
      stream.reset(new unsigned char[bound]);
      length = image::encodePng(buffer.get(), stream.get(), bound);
      stages.encode += secondsSince(start);
      if (length == 0 || length >= bound) continue;
    }

    const Clock::time_point floorStart = Clock::now();
    const double once = floorEncoder.encode(*buffer);
    floorTime += secondsSince(floorStart);
    if (once < 0) {
      std::fprintf(stderr, "brimlet_bench: libpng failed on picture %llu of %s\n",
                   static_cast<unsigned long long>(n), input);
      return false;
    }
    stages.floor += once;
    stages.largestPicture = std::max(stages.largestPicture, buffer->byteSize);
    buffer.reset();
    ++stages.pictures;
    if (floorOnly) continue;

    start = Clock::now();
    platform::writePicture(pictures, platform::finalPathComponent(path->c_str()), stream.get(),
                           length);
    stages.fileWrite += secondsSince(start);
    stages.bytes += length;
  }
  stages.loop += secondsSince(loopStart) - floorTime;
  return true;
}

int stages(const char* outputRoot, bool floorOnly, int count, char** inputs) {
  using namespace brimlet;
  render::GlyphMetrics& metrics = render::glyphMetrics();
  if (!render::selectFont(metrics, "", 0)) {
    std::fprintf(stderr, "brimlet_bench: no font found\n");
    return 1;
  }
  FloorEncoder floorEncoder;
  for (int i = 0; i < count; ++i) {
    const char* input = inputs[i];
    std::string directory = std::string(outputRoot) + "/" + platform::finalPathComponent(input);
    std::replace(directory.begin() + static_cast<std::ptrdiff_t>(std::strlen(outputRoot)),
                 directory.end(), '.', '_');
    Stages s;
    if (!runStages(metrics, input, directory, floorOnly, floorEncoder, s)) {
      std::fprintf(stderr, "brimlet_bench: %s could not be exported\n", input);
      return 1;
    }
    std::printf(
        "{\"file\": \"%s\", \"pictures\": %llu, \"png_bytes\": %llu, \"largest_picture\": %llu, "
        "\"decode_split\": %.6f, \"measure\": %.6f, \"draw_capture\": %.6f, "
        "\"encode\": %.6f, \"file_write\": %.6f, \"loop\": %.6f, "
        "\"floor\": %.6f}\n",
        platform::finalPathComponent(input), static_cast<unsigned long long>(s.pictures),
        static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.largestPicture),
        s.decodeSplit, s.measure, s.drawCapture, s.encode, s.fileWrite, s.loop, s.floor);
    std::fflush(stdout);
  }
  metrics.font.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "startup") return startup(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
  if (mode == "stages" && argc > 3) return stages(argv[2], false, argc - 3, argv + 3);
  if (mode == "floor" && argc > 2) return stages("", true, argc - 2, argv + 2);
  std::fprintf(stderr,
               "usage: brimlet_bench startup [RUNS]\n"
               "       brimlet_bench stages OUTDIR FILE...\n"
               "       brimlet_bench floor FILE...\n");
  return 2;
}
