#include "engine/image_info.hpp"

#include "engine/compress.hpp"
#include "engine/decode.hpp"

namespace vantorel {

std::expected<ImageInfo, std::string> get_image_info(const std::string& path) {
  auto size = file_length(path);
  if (!size) return std::unexpected(std::move(size.error()));
  ImageInfo info;
  info.path = path;
  info.size = *size;
  // The whole image is decoded to learn its size; any failure to decode
  // leaves the dimensions empty.
  if (auto image = decode_image(path)) {
    info.width = image->width;
    info.height = image->height;
  }
  return info;
}

}  // namespace vantorel
