// brimlet_bench: in-process figures for scripts/bench. It takes every picture through the
// converter's per-picture path (render/export.h) itself, step by step as the pipeline does, and
// times each step; the product is not instrumented.
//
//   brimlet_bench startup [RUNS]        selectFont with the default face, RUNS times
//   brimlet_bench stages OUTDIR FILE... every picture of every file, stage by stage, and each
//                                       one also encoded once by libpng alone
//   brimlet_bench floor FILE...         the floors: every picture drawn and then encoded once by
//                                       libpng alone, as 24-bit truecolour and, packed to one
//                                       bit (not timed), as a 1-bit palette, and nothing else
//   brimlet_bench levels L,L... FILE... every picture drawn, then encoded in the default form
//                                       and with --mono at each libdeflate level L (and at the
//                                       form's own), every level on the same pictures, one
//                                       thread
//   brimlet_bench floor-threads J FILE... the floor on J threads: the pictures drawn first (in
//                                       batches of at most 1 GiB), then each encoded once by
//                                       libpng alone on J threads that take them from a shared
//                                       counter; only the encoding is timed. Beside it the
//                                       one-bit floor: the same pictures packed to one bit and
//                                       encoded by libpng's low-level writer with its defaults
//                                       for a 1-bit palette image
//
// Each result is one line of JSON on standard output; times are in seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "collection/loader.h"
#include "image/color_buffer.h"
#include "image/output_form.h"
#include "image/two_level_png.h"
#include "platform/canvas.h"
#include "platform/files.h"
#include "render/export.h"
#include "render/gallery.h"
#include "render/glyph_metrics.h"
#include "render/layout.h"
#include "render/picture_names.h"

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

// The floor's encoder: libpng's simplified writer with its defaults (the converter's 24-bit
// form: 8-bit truecolour and an sRGB chunk), into an array large enough for any stream of the
// picture, so that one call always stores it whole.
class FloorEncoder {
 public:
  // Seconds for one encoding of the buffer, or a negative value when libpng fails.
  double encode(const brimlet::image::ColorBuffer& buffer) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = buffer.width;
    image.height = buffer.height;
    image.format = PNG_FORMAT_BGR;
    const std::uint64_t room = PNG_IMAGE_PNG_SIZE_MAX(image);
    if (room > output_.size()) output_.resize(room);  // grown outside the timed call
    png_alloc_size_t size = output_.size();
    const Clock::time_point start = Clock::now();
    const int ok = png_image_write_to_memory(&image, output_.data(), &size, 0, buffer.pixels,
                                             static_cast<png_int_32>(3 * buffer.width), nullptr);
    const double seconds = secondsSince(start);
    png_image_free(&image);
    bytes_ = size;
    return ok != 0 ? seconds : -1;
  }
  // The length of the last stream.
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> output_;
  std::uint64_t bytes_ = 0;
};

// The one-bit floor's picture: a canvas's rows as they are, one bit a pixel, 1 for ink, most
// significant bit leftmost, each row whole bytes, as a two-colour PNG stores its rows.
struct PackedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t rowBytes = 0;
  std::vector<unsigned char> bits;
};

PackedPicture packCanvas(const brimlet::platform::Canvas& canvas) {
  PackedPicture packed;
  packed.width = static_cast<std::uint32_t>(canvas.width());
  packed.height = static_cast<std::uint32_t>(canvas.height());
  packed.rowBytes = (std::size_t{packed.width} + 7) / 8;
  packed.bits.resize(packed.rowBytes * packed.height);
  for (std::uint32_t y = 0; y < packed.height; ++y)
    std::memcpy(packed.bits.data() + packed.rowBytes * y, canvas.row(static_cast<std::int32_t>(y)),
                packed.rowBytes);
  return packed;
}

// The one-bit floor's encoder: libpng's low-level writer with its defaults for a 1-bit palette
// image (paper white, then ink black) and an sRGB chunk, the chunks of --mono, into memory.
class OneBitFloorEncoder {
 public:
  // Seconds for one encoding of the picture, or a negative value when libpng fails.
  double encode(const PackedPicture& picture) {
    output_.clear();
    const Clock::time_point start = Clock::now();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
      png_destroy_write_struct(&png, nullptr);
      return -1;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
      png_destroy_write_struct(&png, &info);
      return -1;
    }
    png_set_write_fn(png, &output_, append, nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, 1, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{255, 255, 255}, {0, 0, 0}};
    png_set_PLTE(png, info, palette, 2);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < picture.height; ++y)
      png_write_row(png, picture.bits.data() + picture.rowBytes * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return secondsSince(start);
  }
  // The length of the last stream.
  std::uint64_t bytes() const { return output_.size(); }

 private:
  static void append(png_structp png, png_bytep data, png_size_t length) {
    auto* output = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    output->insert(output->end(), data, data + length);
  }

  std::vector<unsigned char> output_;
};

struct Stages {
  double decodeSplit = 0;
  double measure = 0;
  double drawCapture = 0;
  double encode = 0;
  double fileWrite = 0;
  double gallery = 0;  // what --gallery adds: each entry's words and record, the pages written
  double floor = 0;
  double floorOneBit = 0;
  std::uint64_t floorBytes = 0;
  std::uint64_t floorOneBitBytes = 0;
  double loop = 0;  // the whole export loop, floors excluded
  std::uint64_t pictures = 0;
  std::uint64_t bytes = 0;
  std::uint64_t largestPicture = 0;  // pixel bytes of the largest captured buffer
};

// One collection exported the way the exporter does it, each stage timed on its own, and each
// picture also encoded once by the floor's encoder. With floorOnly, every picture is drawn and
// captured and then only encoded by the floor's encoder: nothing else is encoded or written.
bool runStages(brimlet::render::GlyphCache& glyphs, const char* input, const std::string& directory,
               bool floorOnly, FloorEncoder& floorEncoder, OneBitFloorEncoder& oneBitEncoder,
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
  const image::OutputForm form;
  std::vector<render::GalleryEntry> records;
  // What --gallery keeps of each picture once its outcome is known.
  const auto keep = [&](const render::Picture& picture) {
    if (floorOnly) return;
    const Clock::time_point kept = Clock::now();
    render::GalleryEntry& record = records.back();
    record.outcome = picture.outcome;
    if (!picture.failed()) record.file = render::pictureFileName(picture.position);
    record.width = static_cast<std::uint32_t>(std::max(picture.size.width, 0));
    record.height = static_cast<std::uint32_t>(std::max(picture.size.height, 0));
    stages.gallery += secondsSince(kept);
  };
  for (std::uint64_t n = 0; n < art->entryCount; ++n) {
    const collection::ArtEntry& entry = art->entries[n];
    if (!floorOnly) {
      start = Clock::now();
      records.push_back(render::galleryEntry(entry, n));
      stages.gallery += secondsSince(start);
    }
    // The per-picture path, step by step, as the pipeline takes it.
    start = Clock::now();
    render::Picture picture = render::planPicture(glyphs, entry, form, directory, n);
    stages.measure += secondsSince(start);
    if (picture.failed()) {
      keep(picture);
      continue;
    }

    start = Clock::now();
    render::drawPicture(picture, glyphs, entry, form);
    stages.drawCapture += secondsSince(start);
    if (picture.failed()) {
      keep(picture);
      continue;
    }

    const Clock::time_point floorStart = Clock::now();
    const image::ColorBufferPtr capture = render::captureCanvas(
        *picture.capture.canvas, picture.capture.canvas->width(), picture.capture.canvas->height());
    const double once = capture ? floorEncoder.encode(*capture) : -1;
    const PackedPicture packed = packCanvas(*picture.capture.canvas);
    const double onceOneBit = oneBitEncoder.encode(packed);
    floorTime += secondsSince(floorStart);
    if (once < 0 || onceOneBit < 0) {
      std::fprintf(stderr, "brimlet_bench: libpng failed on picture %llu of %s\n",
                   static_cast<unsigned long long>(n), input);
      return false;
    }
    stages.floor += once;
    stages.floorOneBit += onceOneBit;
    stages.floorBytes += floorEncoder.bytes();
    stages.floorOneBitBytes += oneBitEncoder.bytes();
    stages.largestPicture = std::max(stages.largestPicture, capture->byteSize);
    ++stages.pictures;
    if (floorOnly) continue;

    start = Clock::now();
    render::encodePicture(picture, form);
    stages.encode += secondsSince(start);
    if (!picture.failed()) {
      start = Clock::now();
      render::writePicture(picture, pictures);
      stages.fileWrite += secondsSince(start);
      stages.bytes += picture.fileBytes;
    }
    keep(picture);
  }
  if (!floorOnly) {
    start = Clock::now();
    render::GalleryHeading heading;
    heading.fileName = platform::finalPathComponent(input);
    if (glyphs.font()) heading.fontFamily = glyphs.font()->familyName();
    if (!render::writeGallery(pictures, heading, records).empty()) return false;
    stages.gallery += secondsSince(start);
  }
  // The loop as a run without --gallery takes it.
  stages.loop += secondsSince(loopStart) - floorTime - stages.gallery;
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
  OneBitFloorEncoder oneBitEncoder;
  render::GlyphCache glyphs(metrics);  // one thread's, as the pipeline gives each thread
  for (int i = 0; i < count; ++i) {
    const char* input = inputs[i];
    const std::optional<std::string> directory = render::outputDirectoryPath(outputRoot, input);
    Stages s;
    if (!directory ||
        !runStages(glyphs, input, *directory, floorOnly, floorEncoder, oneBitEncoder, s)) {
      std::fprintf(stderr, "brimlet_bench: %s could not be exported\n", input);
      return 1;
    }
    std::printf(
        "{\"file\": \"%s\", \"pictures\": %llu, \"png_bytes\": %llu, \"largest_picture\": %llu, "
        "\"decode_split\": %.6f, \"measure\": %.6f, \"draw_capture\": %.6f, "
        "\"encode\": %.6f, \"file_write\": %.6f, \"gallery\": %.6f, \"loop\": %.6f, "
        "\"floor\": %.6f, \"floor_bytes\": %llu, \"floor_one_bit\": %.6f, "
        "\"floor_one_bit_bytes\": %llu}\n",
        platform::finalPathComponent(input), static_cast<unsigned long long>(s.pictures),
        static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.largestPicture),
        s.decodeSplit, s.measure, s.drawCapture, s.encode, s.fileWrite, s.gallery, s.loop, s.floor,
        static_cast<unsigned long long>(s.floorBytes), s.floorOneBit,
        static_cast<unsigned long long>(s.floorOneBitBytes));
    std::fflush(stdout);
  }
  metrics.font.reset();
  return 0;
}

// The floor on `threads` threads: the pictures of each file drawn and captured first, in
// batches of at most kFloorBatchBytes of pixels, then every picture of the batch encoded once by
// libpng's simplified writer on the threads, each taking the next picture from a shared counter.
// Only the encoding phases are timed (wall time, summed over the batches).
constexpr std::uint64_t kFloorBatchBytes = std::uint64_t{1} << 30;

const brimlet::image::ColorBuffer& deref(const brimlet::image::ColorBufferPtr& buffer) {
  return *buffer;
}
const PackedPicture& deref(const PackedPicture& picture) {
  return picture;
}

// Encodes every item of the batch once on `threads` threads with a new Encoder each; the wall
// time, or a negative value when libpng fails.
template <class Encoder, class Item>
double encodeBatch(const std::vector<Item>& batch, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto encodeAll = [&] {
    Encoder encoder;
    for (std::size_t i = next++; i < batch.size(); i = next++)
      if (encoder.encode(deref(batch[i])) < 0) failed = true;
  };
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t)
    pool.emplace_back(encodeAll);
  encodeAll();
  for (std::thread& thread : pool)
    thread.join();
  const double seconds = secondsSince(start);
  return failed ? -1 : seconds;
}

int floorOnThreads(unsigned threads, int count, char** inputs) {
  using namespace brimlet;
  render::GlyphMetrics& metrics = render::glyphMetrics();
  if (!render::selectFont(metrics, "", 0)) {
    std::fprintf(stderr, "brimlet_bench: no font found\n");
    return 1;
  }
  render::GlyphCache glyphs(metrics);
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<collection::ArtCollection> art = collection::readCollectionFile(inputs[i]);
    if (!art) return 1;
    double floor = 0;
    double floorOneBit = 0;
    std::uint64_t pictures = 0;
    std::vector<image::ColorBufferPtr> batch;
    std::vector<PackedPicture> packed;  // the same pictures, the canvases' bits
    std::uint64_t batchBytes = 0;
    const image::OutputForm form;
    for (std::uint64_t n = 0; n <= art->entryCount; ++n) {
      image::ColorBufferPtr picture;
      PackedPicture bits;
      if (n < art->entryCount) {
        render::Picture drawn = render::planPicture(glyphs, art->entries[n], form, "", n);
        render::drawPicture(drawn, glyphs, art->entries[n], form);
        if (drawn.capture) {
          const platform::Canvas& canvas = *drawn.capture.canvas;
          picture = render::captureCanvas(canvas, canvas.width(), canvas.height());
          bits = packCanvas(canvas);
        }
      }
      if (!batch.empty() && (n == art->entryCount ||
                             (picture && batchBytes + picture->byteSize > kFloorBatchBytes))) {
        const double seconds = encodeBatch<FloorEncoder>(batch, threads);
        if (seconds < 0) return 1;
        floor += seconds;
        // The same pictures encoded as 1-bit palette PNGs.
        const double oneBit = encodeBatch<OneBitFloorEncoder>(packed, threads);
        if (oneBit < 0) return 1;
        floorOneBit += oneBit;
        pictures += batch.size();
        batch.clear();
        packed.clear();
        batchBytes = 0;
      }
      if (picture) {
        batchBytes += picture->byteSize;
        batch.push_back(std::move(picture));
        packed.push_back(std::move(bits));
      }
    }
    std::printf(
        "{\"file\": \"%s\", \"threads\": %u, \"pictures\": %llu, \"floor\": %.6f, "
        "\"floor_one_bit\": %.6f}\n",
        platform::finalPathComponent(inputs[i]), threads, static_cast<unsigned long long>(pictures),
        floor, floorOneBit);
    std::fflush(stdout);
  }
  metrics.font.reset();
  return 0;
}

// Every picture of the collection drawn once, its canvas kept.
std::vector<brimlet::platform::Canvas> drawnCanvases(
    brimlet::render::GlyphCache& glyphs, const brimlet::collection::ArtCollection& art) {
  using namespace brimlet;
  const image::OutputForm plain;
  std::vector<platform::Canvas> canvases;
  for (std::uint64_t n = 0; n < art.entryCount; ++n) {
    render::Picture picture = render::planPicture(glyphs, art.entries[n], plain, "", n);
    render::drawPicture(picture, glyphs, art.entries[n], plain);
    if (picture.capture) canvases.push_back(std::move(*picture.capture.canvas));
  }
  return canvases;
}

// The libpng floors of the pictures, printed as one line: 24-bit (each captured outside the
// time) and 1-bit.
bool printFloors(const char* name, const std::vector<brimlet::platform::Canvas>& canvases) {
  FloorEncoder floorEncoder;
  OneBitFloorEncoder oneBitEncoder;
  double floor = 0, floorOneBit = 0;
  std::uint64_t floorBytes = 0, floorOneBitBytes = 0;
  for (const brimlet::platform::Canvas& canvas : canvases) {
    const brimlet::image::ColorBufferPtr capture =
        brimlet::render::captureCanvas(canvas, canvas.width(), canvas.height());
    const double seconds = capture ? floorEncoder.encode(*capture) : -1;
    const double oneBit = oneBitEncoder.encode(packCanvas(canvas));
    if (seconds < 0 || oneBit < 0) return false;
    floor += seconds;
    floorOneBit += oneBit;
    floorBytes += floorEncoder.bytes();
    floorOneBitBytes += oneBitEncoder.bytes();
  }
  std::printf(
      "{\"file\": \"%s\", \"pictures\": %zu, \"floor\": %.6f, \"floor_bytes\": %llu, "
      "\"floor_one_bit\": %.6f, \"floor_one_bit_bytes\": %llu}\n",
      name, canvases.size(), floor, static_cast<unsigned long long>(floorBytes), floorOneBit,
      static_cast<unsigned long long>(floorOneBitBytes));
  std::fflush(stdout);
  return true;
}

// One pass: every picture encoded in the form at the level (0: the form's own), timed as a
// whole and printed as one line.
bool printPass(const char* name, const char* formName, const brimlet::image::OutputForm& form,
               int level, const std::vector<brimlet::platform::Canvas>& canvases) {
  using namespace brimlet;
  std::uint64_t bytes = 0;
  const Clock::time_point start = Clock::now();
  for (const platform::Canvas& canvas : canvases) {
    const image::BitRows rows{canvas.row(0), canvas.stride(),
                              static_cast<std::uint32_t>(canvas.width()),
                              static_cast<std::uint32_t>(canvas.height())};
    const image::TwoLevelStream stream = level == 0
                                             ? image::encodeTwoLevelPng(rows, form)
                                             : image::encodeTwoLevelPngAtLevel(rows, form, level);
    if (stream.bytes.empty()) return false;
    bytes += stream.bytes.size();
  }
  std::printf(
      "{\"file\": \"%s\", \"form\": \"%s\", \"level\": %d, \"seconds\": %.6f, "
      "\"bytes\": %llu}\n",
      name, formName, level, secondsSince(start), static_cast<unsigned long long>(bytes));
  std::fflush(stdout);
  return true;
}

// Every picture of the file drawn once and kept; the libpng floors of those pictures, then each
// form encoded at its own level and at every level asked for.
bool levelsOfFile(brimlet::render::GlyphCache& glyphs, const char* input,
                  const std::vector<int>& levels) {
  using namespace brimlet;
  std::unique_ptr<collection::ArtCollection> art = collection::readCollectionFile(input);
  if (!art) return false;
  const std::vector<platform::Canvas> canvases = drawnCanvases(glyphs, *art);
  const char* name = platform::finalPathComponent(input);
  if (!printFloors(name, canvases)) return false;
  const struct {
    const char* name;
    image::OutputForm form;
  } forms[] = {{"default", {}}, {"mono", {.mono = true}}};
  std::vector<int> passes = {0};
  passes.insert(passes.end(), levels.begin(), levels.end());
  for (const auto& form : forms)
    for (const int level : passes)
      if (!printPass(name, form.name, form.form, level, canvases)) return false;
  return true;
}

int levels(const char* list, int count, char** inputs) {
  using namespace brimlet;
  std::vector<int> wanted;
  for (const char* at = list; *at != '\0';) {
    char* end = nullptr;
    const long level = std::strtol(at, &end, 10);
    if (end == at || level < 1 || level > 12) {
      std::fprintf(stderr, "brimlet_bench: levels are 1 to 12, apart by commas\n");
      return 2;
    }
    wanted.push_back(static_cast<int>(level));
    at = *end == ',' ? end + 1 : end;
  }
  render::GlyphMetrics& metrics = render::glyphMetrics();
  if (!render::selectFont(metrics, "", 0)) {
    std::fprintf(stderr, "brimlet_bench: no font found\n");
    return 1;
  }
  int status = 0;
  {
    render::GlyphCache glyphs(metrics);
    for (int i = 0; i < count && status == 0; ++i)
      if (!levelsOfFile(glyphs, inputs[i], wanted)) {
        std::fprintf(stderr, "brimlet_bench: %s could not be encoded\n", inputs[i]);
        status = 1;
      }
  }
  metrics.font.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "startup") return startup(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
  if (mode == "stages" && argc > 3) return stages(argv[2], false, argc - 3, argv + 3);
  if (mode == "floor" && argc > 2) return stages("", true, argc - 2, argv + 2);
  if (mode == "levels" && argc > 3) return levels(argv[2], argc - 3, argv + 3);
  if (mode == "floor-threads" && argc > 3)
    return floorOnThreads(static_cast<unsigned>(std::max(1, std::atoi(argv[2]))), argc - 3,
                          argv + 3);
  std::fprintf(stderr,
               "usage: brimlet_bench startup [RUNS]\n"
               "       brimlet_bench stages OUTDIR FILE...\n"
               "       brimlet_bench floor FILE...\n"
               "       brimlet_bench levels L,L... FILE...\n"
               "       brimlet_bench floor-threads THREADS FILE...\n");
  return 2;
}
