/*
 * Converts JSON argument values into engine records, and engine results into compact JSON reply
 * text. Reading is driven by a Layout table for each record type, listing keys, required flags and
 * member readers. read_struct walks that table for an object or an array, and the convert
 * overloads check each value's JSON type and range. Error texts name the value found through
 * describe_json_value and float_text. The public read_record specializations run inside guarded,
 * so a throw becomes a text. Writing builds objects with ObjectWriter and strings with
 * append_string.
 */
#include "commands/records.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "engine/failure_text.hpp"
#include "engine/utf8.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
// A conversion's error text; empty when the value was accepted.
using Error = std::optional<std::string>;

// ---- Describing a value found ----

std::string type_error(const json& value, std::string_view expected) {
  // Returns a plain string, so read_struct and the list reader can put it straight into
  // std::unexpected; invalid_type wraps the same text as an Error.
  return msg::fill(msg::kInvalidType, describe_json_value(value), expected);
}

Error invalid_type(const json& value, std::string_view expected) { return type_error(value, expected); }

// Used when the JSON type is right but the number does not fit: 300 for a u8, or -1 for a u32.
Error invalid_value(const json& value, std::string_view expected) {
  return msg::fill(msg::kInvalidValue, describe_json_value(value), expected);
}

// ---- Converting one value by its field's type ----

Error convert(const json& value, std::string& out) {
  // Only a JSON string is accepted; a number, boolean or null is a type error and is never turned
  // into text.
  const auto* text = value.get_ptr<const json::string_t*>();
  if (!text) return invalid_type(value, msg::kExpectString);
  out = *text;
  return {};
}

Error convert(const json& value, bool& out) {
  const auto* flag = value.get_ptr<const json::boolean_t*>();
  if (!flag) return invalid_type(value, msg::kExpectBool);
  out = *flag;
  return {};
}

// Integers only: a number written with a fraction or an exponent is held as
// number_float and refused as a type, whatever its value.
template <class Int>
Error convert_integer(const json& value, Int& out, std::string_view expected) {
  // A parsed non-negative integer is held as number_unsigned and a negative one as number_integer,
  // so both kinds are tried. std::in_range compares without sign conversion, so 4294967296 read as
  // a u32 is a value error instead of wrapping to 0.
  if (const auto* u = value.get_ptr<const json::number_unsigned_t*>()) {
    if (!std::in_range<Int>(*u)) return invalid_value(value, expected);
    out = static_cast<Int>(*u);
    return {};
  }
  if (const auto* i = value.get_ptr<const json::number_integer_t*>()) {
    if (!std::in_range<Int>(*i)) return invalid_value(value, expected);
    out = static_cast<Int>(*i);
    return {};
  }
  // Strings, booleans, null, arrays and objects all end here as type errors.
  return invalid_type(value, expected);
}

Error convert(const json& value, std::uint8_t& out) { return convert_integer(value, out, msg::kExpectU8); }
Error convert(const json& value, std::uint32_t& out) { return convert_integer(value, out, msg::kExpectU32); }
Error convert(const json& value, std::int32_t& out) { return convert_integer(value, out, msg::kExpectI32); }

// An explicit null clears the optional, and so does an absent key, through the value-initialized
// record. Any other value must pass the u32 checks.
Error convert(const json& value, std::optional<std::uint32_t>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::uint32_t number = 0;
  if (auto error = convert(value, number)) return error;
  out = number;
  return {};
}

// ---- Record layouts ----

template <class R>
struct Field {
  // key is matched exactly against JSON member names; required is false only for std::optional
  // members; read converts into the member through read_member.
  std::string_view key;
  bool required;
  Error (*read)(const json&, R&);
};

// Detects std::optional member types, so field() marks them as not required.
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Member is a pointer to a data member. The convert overload is picked by the member's type, so a
// member type with no overload fails to compile.
template <class R, auto Member>
Error read_member(const json& value, R& record) {
  return convert(value, record.*Member);
}

template <class R, auto Member>
constexpr Field<R> field(std::string_view key) {
  using T = std::remove_cvref_t<decltype(std::declval<R&>().*Member)>;
  return {key, !kIsOptional<T>, &read_member<R, Member>};
}

// Each record type needs a specialization. name is used in type and length errors. The order of
// fields sets both the array reading order and which missing field is reported first.
template <class R>
struct Layout;

template <>
struct Layout<CompressOptions> {
  using R = CompressOptions;
  static constexpr std::string_view name = msg::kStructCompressOptions;
  // The array form of CompressOptions must give these eight values in this order.
  static constexpr std::array fields{
      field<R, &R::quality>("quality"),     field<R, &R::width>("width"),
      field<R, &R::height>("height"),       field<R, &R::keep_ratio>("keep_ratio"),
      field<R, &R::format>("format"),       field<R, &R::suffix>("suffix"),
      field<R, &R::overwrite>("overwrite"), field<R, &R::resize_algorithm>("resize_algorithm"),
  };
};

template <>
struct Layout<BatchCompressItem> {
  using R = BatchCompressItem;
  static constexpr std::string_view name = msg::kStructBatchCompressItem;
  static constexpr std::array fields{
      field<R, &R::input_path>("inputPath"),
      field<R, &R::output_path>("outputPath"),
  };
};

template <>
struct Layout<WatermarkOptions> {
  using R = WatermarkOptions;
  static constexpr std::string_view name = msg::kStructWatermarkOptions;
  // Twelve fields, so the array form needs exactly twelve elements in this order.
  static constexpr std::array fields{
      field<R, &R::watermark_type>("watermark_type"),
      field<R, &R::text_content>("text_content"),
      field<R, &R::text_font>("text_font"),
      field<R, &R::text_size>("text_size"),
      field<R, &R::text_color>("text_color"),
      field<R, &R::text_opacity>("text_opacity"),
      field<R, &R::image_path>("image_path"),
      field<R, &R::image_scale>("image_scale"),
      field<R, &R::image_opacity>("image_opacity"),
      field<R, &R::position>("position"),
      field<R, &R::rotation>("rotation"),
      field<R, &R::margin>("margin"),
  };
};

template <class R>
std::expected<R, std::string> read_struct(const json& value) {
  using L = Layout<R>;
  constexpr std::size_t kCount = L::fields.size();
  // Value-initialized, so optional fields that are never read stay empty.
  R record{};

  if (const auto* object = value.get_ptr<const json::object_t*>()) {
    // The object is a std::map: iteration is in ascending byte order of the
    // keys, and a key named twice in the text holds its last value.
    std::array<bool, kCount> seen{};
    // Each key is matched by a linear scan of the layout, and keys with no field are skipped. The
    // first conversion error returns at once, before any missing-field check. For example,
    // {"quality":"high"} reports the quality type error, not the missing height.
    for (const auto& [key, member] : *object) {
      for (std::size_t f = 0; f < kCount; ++f) {
        if (L::fields[f].key != key) continue;
        if (auto error = L::fields[f].read(member, record)) return std::unexpected(std::move(*error));
        seen[f] = true;
        break;
      }
    }
    // Checked in layout order, so when several fields are absent the first declared one is named.
    for (std::size_t f = 0; f < kCount; ++f) {
      if (!seen[f] && L::fields[f].required) return std::unexpected(msg::fill(msg::kMissingField, L::fields[f].key));
    }
    return record;
  }

  // Elements are converted in order until the array runs short. A CompressOptions array of 3 valid
  // elements reaches f == 3 and reports length 3, but a bad element 0 is reported before the short
  // length.
  if (const auto* array = value.get_ptr<const json::array_t*>()) {
    for (std::size_t f = 0; f < kCount; ++f) {
      if (f == array->size()) {
        return std::unexpected(
            msg::fill(msg::kInvalidLength, array->size(), msg::fill(msg::kStructWithElements, L::name, kCount)));
      }
      if (auto error = L::fields[f].read((*array)[f], record)) return std::unexpected(std::move(*error));
    }
    // Extra elements are reported only after all kCount fields converted without error.
    if (array->size() > kCount)
      return std::unexpected(msg::fill(msg::kInvalidLength, array->size(), msg::kFewerElements));
    return record;
  }

  return std::unexpected(type_error(value, L::name));
}

// Runs a reader and turns anything it throws (only allocation can) into an
// error text.
template <class Fn>
auto guarded(Fn&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    return std::unexpected(failure_text(e));
  }
}

// ---- Writing ----

void append_string(std::string& out, std::string_view raw) {
  // Invalid UTF-8 is repaired into a copy first, so the escaper only sees valid text; valid input
  // is scanned in place with no copy.
  std::string repaired;
  std::string_view text = raw;
  if (!is_valid_utf8(raw)) {
    repaired = to_valid_utf8(raw);
    text = repaired;
  }
  out += '"';
  // Bytes that need no escape are copied in runs. Each escaped byte flushes the pending run and
  // restarts it just after itself. Bytes from 0x80 up pass through, keeping multi-byte UTF-8
  // intact.
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
  }
  out.append(text.substr(run));
  out += '"';
}

// Writes one compact JSON object member by member, in the order called.
class ObjectWriter {
 public:
  // The brace opens on construction, and only close() writes the closing one; nothing is written
  // on destruction.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void close() { out_ += '}'; }

  ObjectWriter& text(std::string_view key, std::string_view value) {
    append_string(member(key), value);
    return *this;
  }
  ObjectWriter& boolean(std::string_view key, bool value) {
    member(key) += value ? "true" : "false";
    return *this;
  }
  ObjectWriter& number(std::string_view key, std::uint64_t value) {
    // 20 characters hold the largest uint64_t, 18446744073709551615, so to_chars always has room.
    std::array<char, 20> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    member(key).append(digits.data(), end);
    return *this;
  }
  ObjectWriter& number_or_null(std::string_view key, const std::optional<std::uint32_t>& value) {
    if (value) return number(key, *value);
    member(key) += "null";
    return *this;
  }
  // The member's key; the caller writes its value.
  std::string& member(std::string_view key) {
    // first_ puts a comma before every member but the first. The returned reference is the whole
    // output, which lets the batch writer place an array value directly after its key.
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Shared by the single-result reply and each element of the batch results array, so both use the
// same key order.
void append_result(std::string& out, const CompressResult& r) {
  ObjectWriter(out)
      .boolean("success", r.success)
      .text("message", r.message)
      .number("original_size", r.original_size)
      .number("compressed_size", r.compressed_size)
      .text("output_path", r.output_path)
      .close();
}

}  // namespace

// discarded is described like null; the return after the switch covers a type value outside the
// listed enumerators.
std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded: return std::string(msg::kFoundNull);
    case json::value_t::boolean: return msg::fill(msg::kFoundBool, *value.get_ptr<const json::boolean_t*>());
    case json::value_t::number_integer:
      return msg::fill(msg::kFoundInteger, *value.get_ptr<const json::number_integer_t*>());
    case json::value_t::number_unsigned:
      return msg::fill(msg::kFoundInteger, *value.get_ptr<const json::number_unsigned_t*>());
    case json::value_t::number_float:
      return msg::fill(msg::kFoundFloat, float_text(*value.get_ptr<const json::number_float_t*>()));
    case json::value_t::string:
      return msg::fill(msg::kFoundString, quoted_text(*value.get_ptr<const json::string_t*>()));
    case json::value_t::array: return std::string(msg::kFoundSequence);
    case json::value_t::object: return std::string(msg::kFoundMap);
    case json::value_t::binary: return std::string(msg::kFoundBytes);
  }
  return std::string(msg::kFoundNull);
}

std::string float_text(double value) {
  // Shortest round-trip digits in scientific form, e.g. "-1.8446744073709552e+19".
  std::array<char, 64> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  // A failed conversion leaves sci empty; it has no 'e', so an empty string is returned.
  const std::string_view sci(buffer.data(), ec == std::errc{} ? static_cast<std::size_t>(end - buffer.data()) : 0);
  const std::size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // inf, nan

  std::string out;
  std::string_view mantissa = sci.substr(0, e);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  // from_chars accepts a leading minus but not a plus, hence the plus is stripped first.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // The value is 0.DIGITS times 10^point.
  const long point = long{exponent} + 1;
  const long count = static_cast<long>(digits.size());
  // Traced for 0.05: scientific "5e-02" gives digits "5" and exponent -2, so point is -1 and the
  // first branch writes "0." plus one zero plus "5", giving "0.05". For 80.5, "8.05e+01" gives
  // digits "805" and point 2, so the last branch gives "80.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

// Each public reader runs read_struct under guarded, so an allocation failure during reading comes
// back as a text, not an exception.
template <>
std::expected<CompressOptions, std::string> read_record<CompressOptions>(const json& value) {
  return guarded([&] { return read_struct<CompressOptions>(value); });
}

template <>
std::expected<BatchCompressItem, std::string> read_record<BatchCompressItem>(const json& value) {
  return guarded([&] { return read_struct<BatchCompressItem>(value); });
}

template <>
std::expected<WatermarkOptions, std::string> read_record<WatermarkOptions>(const json& value) {
  return guarded([&] { return read_struct<WatermarkOptions>(value); });
}

template <>
std::expected<std::vector<BatchCompressItem>, std::string> read_record<std::vector<BatchCompressItem>>(
    const json& value) {
  // The first bad element's own error is returned unchanged, without the element's index; an empty
  // array gives an empty list.
  return guarded([&]() -> std::expected<std::vector<BatchCompressItem>, std::string> {
    const auto* array = value.get_ptr<const json::array_t*>();
    if (!array) return std::unexpected(type_error(value, msg::kExpectSequence));
    std::vector<BatchCompressItem> items;
    items.reserve(array->size());
    for (const json& element : *array) {
      auto item = read_struct<BatchCompressItem>(element);
      if (!item) return std::unexpected(std::move(item.error()));
      items.push_back(std::move(*item));
    }
    return items;
  });
}

template <>
std::expected<std::string, std::string> read_record<std::string>(const json& value) {
  return guarded([&]() -> std::expected<std::string, std::string> {
    std::string text;
    if (auto error = convert(value, text)) return std::unexpected(std::move(*error));
    return text;
  });
}

// The reserve is an estimate for the fixed keys and both texts; escapes can outgrow it, which only
// costs a reallocation.
std::string write_json(const CompressResult& result) {
  std::string out;
  out.reserve(96 + result.message.size() + result.output_path.size());
  append_result(out, result);
  return out;
}

std::string write_json(const BatchCompressResult& result) {
  std::string out;
  // 256 bytes per result is a rough size estimate for each element.
  out.reserve(64 + result.message.size() + result.results.size() * 256);
  ObjectWriter object(out);
  object.boolean("success", result.success);
  // member() returns the whole output, so the array is written right after the results key, and
  // the writer's comma logic carries on for message.
  object.member("results") += '[';
  for (std::size_t i = 0; i < result.results.size(); ++i) {
    if (i) out += ',';
    append_result(out, result.results[i]);
  }
  out += ']';
  object.text("message", result.message).close();
  return out;
}

std::string write_json(const WatermarkResult& result) {
  std::string out;
  ObjectWriter(out)
      .boolean("success", result.success)
      .text("message", result.message)
      .text("output_path", result.output_path)
      .close();
  return out;
}

std::string write_json(const ImageInfo& info) {
  std::string out;
  ObjectWriter(out)
      .number_or_null("height", info.height)
      .text("path", info.path)
      .number("size", info.size)
      .number_or_null("width", info.width)
      .close();
  return out;
}

std::string write_json(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

}  // namespace vantorel
