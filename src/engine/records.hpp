// The typed records that cross the page boundary. Reading them from JSON and
// writing them as JSON is the job of src/commands/; inside the engine they
// are trusted values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

struct CompressOptions {
  std::uint8_t quality = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool keep_ratio = false;
  std::string format;
  std::string suffix;  // read and validated, used by nothing
  bool overwrite = false;
  std::string resize_algorithm;
};

struct BatchCompressItem {
  std::string input_path;   // key "inputPath"
  std::string output_path;  // key "outputPath"
};

struct WatermarkOptions {
  std::string watermark_type;
  std::string text_content;
  std::string text_font;  // read and validated, used by nothing
  std::uint32_t text_size = 0;
  std::string text_color;
  std::uint8_t text_opacity = 0;
  std::string image_path;
  std::uint8_t image_scale = 0;
  std::uint8_t image_opacity = 0;
  std::string position;
  std::int32_t rotation = 0;  // read and validated, used by nothing
  std::uint32_t margin = 0;
};

struct CompressResult {
  bool success = false;
  std::string message;
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::string output_path;
};

struct BatchCompressResult {
  bool success = false;
  std::vector<CompressResult> results;
  std::string message;
};

struct WatermarkResult {
  bool success = false;
  std::string message;
  std::string output_path;
};

// Reply of get_image_info; width and height are both set or both empty.
struct ImageInfo {
  std::optional<std::uint32_t> height;
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> width;
};

}  // namespace vantorel
