// Fuzz target: the decoders built on codec libraries (and our code around
// them: memory sources, limits, error handling). The first byte picks the
// decoder, the rest is the file.
#include <array>

#include "decode_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 9> kExtensions = {"jpg", "png", "gif", "webp", "tif",
                                                                  "tga", "bmp", "exr", "qoi"};
  if (size == 0) return 0;
  vantorel::fuzz::decode_and_check(kExtensions[data[0] % kExtensions.size()], data + 1, size - 1);
  return 0;
}
