// The descriptor that libpng's simplified writer takes for a picture, filled in one place for
// the encoder and for everyone who calls libpng beside it (the benchmark's floor, the tests'
// reference streams). The descriptor is the caller's; png_image_free releases what libpng
// attaches to it while writing.
#pragma once

#include <cstdint>

#include <png.h>

namespace brimlet::image {

// Every field zero, then the version, the sides and the format (a PNG_FORMAT_ value); no flags,
// so no fast option and the colour space sRGB.
png_image pngDescriptor(std::uint32_t width, std::uint32_t height, png_uint_32 format);

}  // namespace brimlet::image
