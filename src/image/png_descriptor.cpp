/*
 * Builds a zeroed libpng image descriptor and returns it by value.
 */
#include "image/png_descriptor.h"

#include <cstring>

namespace brimlet::image {

png_image pngDescriptor(std::uint32_t width, std::uint32_t height, png_uint_32 format) {
  png_image image;
  // Nulls the opaque pointer, which libpng requires before first use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.flags = 0;
  return image;
}

}  // namespace brimlet::image
