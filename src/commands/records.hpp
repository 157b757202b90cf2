// The records that cross the page boundary, read from and written as JSON.
//
// Reading is strict: a record comes as a JSON object (members examined in
// ascending byte order of their keys, the first wrong value decides, then the
// first missing required field in declaration order; unknown keys are skipped
// unlooked-at) or as a JSON array of exactly its fields in declaration order.
// Nothing is repaired or defaulted. A failure gives one error text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/records.hpp"

namespace vantorel {

// Reads one value as T: the record, or the reading error text. Defined for
// CompressOptions, BatchCompressItem, WatermarkOptions, a list of
// BatchCompressItem (a JSON array) and std::string (a text argument: a JSON
// string). Never throws; an allocation failure gives the out-of-memory text.
template <class T>
std::expected<T, std::string> read_record(const nlohmann::json& value);

template <>
std::expected<CompressOptions, std::string> read_record<CompressOptions>(const nlohmann::json& value);
template <>
std::expected<BatchCompressItem, std::string> read_record<BatchCompressItem>(const nlohmann::json& value);
template <>
std::expected<WatermarkOptions, std::string> read_record<WatermarkOptions>(const nlohmann::json& value);
template <>
std::expected<std::vector<BatchCompressItem>, std::string> read_record<std::vector<BatchCompressItem>>(
    const nlohmann::json& value);
template <>
std::expected<std::string, std::string> read_record<std::string>(const nlohmann::json& value);

// How an error text names a value that was found: "null", "boolean `true`",
// "integer `-5`", "floating point `80.0`", "string \"a\\\"b\"", "sequence",
// "map". Numbers beyond 64-bit integers arrive as floating point values and
// are described as such.
std::string describe_json_value(const nlohmann::json& value);

// A floating point number in its shortest round-trip decimal digits, written
// positionally (never with an exponent) and always with a fraction part:
// 80 -> "80.0", 80.5 -> "80.5", 1e20 -> "100000000000000000000.0",
// 1e-7 -> "0.0000001".
std::string float_text(double value);

// Replies as compact JSON: keys in the record's field order, no white space,
// only the quotation mark, the backslash and U+0000..U+001F escaped (\b \t \n
// \f \r, else \u00xx in lower case), everything else as raw UTF-8; byte
// sequences that are not UTF-8 become U+FFFD. Only allocation can fail.
std::string write_json(const CompressResult& result);
std::string write_json(const BatchCompressResult& result);
std::string write_json(const WatermarkResult& result);
// The reply of get_image_info: keys height, path, size, width; null width
// and height when the image did not decode.
std::string write_json(const ImageInfo& info);
// A text reply (get_output_path): the text as a JSON string.
std::string write_json(std::string_view text);

}  // namespace vantorel
