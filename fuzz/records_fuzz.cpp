// Arbitrary bytes as a command's JSON arguments: every record reader and the
// argument reader of every command must answer with a record or one error
// text, never crash or hang; every text that can reach the page must be
// well-formed UTF-8, and the JSON writer's strings must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/arguments.hpp"
#include "commands/records.hpp"
#include "engine/utf8.hpp"

namespace {

using namespace vantorel;

void check_text(const std::string& text) {
  if (!is_valid_utf8(text)) std::abort();
}

template <class T>
void check_read(const nlohmann::json& value) {
  auto record = read_record<T>(value);
  if (!record) check_text(record.error());
}

template <class... Ts>
void check_arguments(const CommandArgs& args, std::string_view command, Arg<Ts>... keys) {
  auto read = read_arguments(args, command, keys...);
  if (!read) check_text(read.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The writer: any bytes become a JSON string that reads back as their
  // well-formed UTF-8 form.
  const auto written = nlohmann::json::parse(write_json(bytes), nullptr, false);
  if (!written.is_string() || written.get_ref<const std::string&>() != to_valid_utf8(bytes)) std::abort();

  nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded()) return 0;

  check_text(describe_json_value(value));
  check_read<CompressOptions>(value);
  check_read<BatchCompressItem>(value);
  check_read<WatermarkOptions>(value);
  check_read<std::vector<BatchCompressItem>>(value);
  check_read<std::string>(value);

  // Moved, not copied: copying a deeply nested json value recurses.
  const CommandArgs args(std::move(value));
  check_arguments(args, "add_watermark", Arg<std::string>{"inputPath"}, Arg<std::string>{"outputPath"},
                  Arg<WatermarkOptions>{"options"});
  check_arguments(args, "compress_image", Arg<std::string>{"inputPath"}, Arg<std::string>{"outputPath"},
                  Arg<CompressOptions>{"options"});
  check_arguments(args, "get_image_info", Arg<std::string>{"path"});
  check_arguments(args, "get_output_path", Arg<std::string>{"outputPath"});
  check_arguments(args, "batch_compress_images", Arg<std::vector<BatchCompressItem>>{"items"},
                  Arg<CompressOptions>{"options"});
  check_arguments(args, "compress_with_watermark", Arg<std::string>{"inputPath"}, Arg<std::string>{"outputPath"},
                  Arg<CompressOptions>{"compressOptions"}, Arg<WatermarkOptions>{"watermarkOptions"});
  return 0;
}
