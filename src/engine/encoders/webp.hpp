// WebP output for both command paths: libwebp, lossy or lossless, encoded on
// the calling thread.
#pragma once

#include <expected>
#include <string>

#include "engine/encoders/rows.hpp"
#include "engine/file_write.hpp"
#include "engine/image.hpp"

namespace vantorel::encoders {

// libwebp's default preset, then these settings.
struct WebpOptions {
  bool lossless = false;
  int quality = 75;               // lossy: 0..100, above fails
  int lossless_level = 6;         // lossless: libwebp's preset 0 (fastest) .. 9 (smallest)
  bool exact = false;             // keep the colour of fully transparent pixels too
  bool alpha_compression = true;  // lossy: the alpha plane compressed (losslessly), else stored raw
};

// Writes the WebP file to `sink`. Error: the cause alone (an invalid
// setting, a side of 0 or above 16383 pixels, libwebp's error described). A
// failed write of the sink is described by the sink's owner.

// Any pixel type. Lossy: RGB8 and RGBA8 are imported as they are, other
// types are converted a strip of rows at a time, giving the file of their
// whole RGBA8 copy without holding that copy. Lossless: the ARGB plane is
// filled from the pixels, converted to RGBA8 where needed.
std::expected<void, std::string> encode_webp(const Image& image, const WebpOptions& options, const ByteSink& sink);

// Rows handed over one at a time, into the ARGB plane (which the encoder
// needs whole).
std::expected<void, std::string> encode_webp(const RgbaRows& rows, const WebpOptions& options, const ByteSink& sink);

}  // namespace vantorel::encoders
