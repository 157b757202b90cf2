#pragma once

#include <expected>
#include <string>

#include "engine/records.hpp"

namespace vantorel {

// add_watermark: decode, stamp the overlay, write under the watermarked name
// in watermark_output_folder. Error: the complete message text.
std::expected<WatermarkResult, std::string> add_watermark(const std::string& input_path,
                                                          const std::string& output_folder,
                                                          const WatermarkOptions& options);

// compress_with_watermark: compress_image, then add_watermark on its output.
std::expected<CompressResult, std::string> compress_with_watermark(const std::string& input_path,
                                                                   const std::string& output_folder,
                                                                   const CompressOptions& compress,
                                                                   const WatermarkOptions& watermark);

}  // namespace vantorel
