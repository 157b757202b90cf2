// PNG output for both command paths, with one of two deflate writers:
//   Libdeflate: every row filtered into one buffer, deflated in one
//               libdeflate call, the chunks written here (no metadata);
//               fast, but the filtered image is held whole.
//   Zlib:       libpng with zlib, streaming the rows as they come.
// Colour type and bit depth follow the pixels (grey, grey with alpha, RGB,
// RGBA at 8 or 16 bits); 16-bit samples go big-endian to the file.
#pragma once

#include <expected>
#include <string>

#include "engine/encoders/rows.hpp"
#include "engine/file_write.hpp"
#include "engine/image.hpp"

namespace vantorel::encoders {

enum class PngDeflate { Libdeflate, Zlib };

// The row filter: Sub on every row, or libpng's choice per row among all
// five filters (Zlib only).
enum class PngFilter { Sub, Adaptive };

struct PngOptions {
  PngDeflate deflate = PngDeflate::Libdeflate;
  int level = 1;  // the deflate's level: libdeflate 0..12, zlib 0..9
  PngFilter filter = PngFilter::Sub;
};

// Writes the PNG file to `sink`. Error: the cause alone (float samples, a
// side of 0 or above 2^31 - 1, the library's own text). A failed write of
// the sink is not described here: the sink's owner knows its cause.
std::expected<void, std::string> encode_png(const Image& image, const PngOptions& options, const ByteSink& sink);
std::expected<void, std::string> encode_png(const RgbaRows& rows, const PngOptions& options, const ByteSink& sink);

}  // namespace vantorel::encoders
