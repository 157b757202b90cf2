/*
 * Tests the reading of command records from parsed JSON, the texts that describe values and floats
 * in reading errors, and the writing of result records back to JSON text. The function
 * read_outcome turns any read_record<T> into "ok" or its exact error text, so expect_cases can run
 * a table of JSON texts against one record type. The reading tests pin down the object and array
 * forms, the type and range rules, which error wins when several apply, and how duplicate keys are
 * handled. The writing tests pin down field order, string escaping and a round trip through a JSON
 * parser for random bytes.
 */
#include "commands/records.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/utf8.hpp"

namespace vantorel {
namespace {

using nlohmann::json;

// The reading error for a JSON text, or "ok".
template <class T>
std::string read_outcome(const std::string& text) {
  // json::parse throws on malformed text, so every case text must be valid JSON; only read_record
  // decides the outcome.
  auto record = read_record<T>(json::parse(text));
  return record ? "ok" : record.error();
}

// One table row: a JSON text and the outcome expected from reading it as the record type under
// test.
struct ReadCase {
  std::string json;
  std::string expected;  // "ok" or the exact error text
};

// Takes a plain function pointer so one runner serves every instantiation of read_outcome;
// streaming c.json names the failing row in the test output.
void expect_cases(const std::vector<ReadCase>& cases, std::string (*read)(const std::string&)) {
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

// The eight members of a complete CompressOptions object without braces, so tests can add members
// before or after them and make duplicate keys.
constexpr const char* kOptions =
    R"("quality":80,"width":800,"height":600,"keep_ratio":true,"format":"jpg","suffix":"s","overwrite":false,"resize_algorithm":"bilinear")";

// Wraps a member list in braces; e.g. options_with(kOptions) gives a complete object that reads as
// "ok".
std::string options_with(const std::string& members) { return "{" + members + "}"; }

// Worked cases: 8e1 is parsed as a float, so its error says `80.0` rather than `80`;
// 18446744073709551616 is one past the largest u64, so it arrives as a float and is printed by
// float_text; "Quality" differs in case and is left over as an unknown key, so `quality` is
// reported missing.
TEST(ReadCompressOptions, ObjectFormFieldsAndTypeRules) {
  expect_cases(
      {
          {options_with(kOptions), "ok"},
          {options_with(std::string(kOptions) + R"(,"foo":[1,{"x":null}])"), "ok"},
          // Integers only: a fraction or an exponent is a float, whatever its value.
          {R"({"quality":80.0})", "invalid type: floating point `80.0`, expected u8"},
          {R"({"quality":80.5})", "invalid type: floating point `80.5`, expected u8"},
          {R"({"quality":8e1})", "invalid type: floating point `80.0`, expected u8"},
          {R"({"quality":300})", "invalid value: integer `300`, expected u8"},
          {R"({"quality":-1})", "invalid value: integer `-1`, expected u8"},
          {R"({"quality":"80"})", R"(invalid type: string "80", expected u8)"},
          {R"({"quality":null})", "invalid type: null, expected u8"},
          {R"({"quality":true})", "invalid type: boolean `true`, expected u8"},
          {R"({"quality":[80]})", "invalid type: sequence, expected u8"},
          {R"({"quality":{}})", "invalid type: map, expected u8"},
          // Range edges of 32-bit fields; 64-bit and larger numbers.
          {R"({"width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
          {R"({"width":-5})", "invalid value: integer `-5`, expected u32"},
          {R"({"height":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected u32"},
          {R"({"height":-9223372036854775808})", "invalid value: integer `-9223372036854775808`, expected u32"},
          {R"({"height":18446744073709551616})", "invalid type: floating point `18446744073709552000.0`, expected u32"},
          {R"({"height":-99999999999999999999})",
           "invalid type: floating point `-100000000000000000000.0`, expected u32"},
          {R"({"keep_ratio":1})", "invalid type: integer `1`, expected a boolean"},
          {R"({"keep_ratio":"true"})", R"(invalid type: string "true", expected a boolean)"},
          {R"({"format":5})", "invalid type: integer `5`, expected a string"},
          // Members are examined in byte order of their keys; the first wrong value decides.
          {R"({"width":-5,"quality":300})", "invalid value: integer `300`, expected u8"},
          {R"({"quality":80,"format":5})", "invalid type: integer `5`, expected a string"},
          // A wrong value comes before any missing field; then declaration order.
          {R"({"format":5})", "invalid type: integer `5`, expected a string"},
          {R"({"quality":80,"suffix":"","overwrite":true,"resize_algorithm":""})", "missing field `keep_ratio`"},
          {"{}", "missing field `quality`"},
          {options_with(
               R"("Quality":80,"keep_ratio":true,"format":"","suffix":"","overwrite":true,"resize_algorithm":"")"),
           "missing field `quality`"},
          // Not an object or an array.
          {R"("x")", R"(invalid type: string "x", expected struct CompressOptions)"},
          {"5", "invalid type: integer `5`, expected struct CompressOptions"},
          {"null", "invalid type: null, expected struct CompressOptions"},
      },
      read_outcome<CompressOptions>);
}

// An absent width or height leaves an empty optional, while 0 is a value and gives an engaged
// optional that holds 0.
TEST(ReadCompressOptions, WidthAndHeightAreOptional) {
  auto absent = read_record<CompressOptions>(json::parse(
      R"({"quality":0,"keep_ratio":false,"format":"original","suffix":"","overwrite":true,"resize_algorithm":"x"})"));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->width);
  EXPECT_FALSE(absent->height);
  EXPECT_EQ(absent->format, "original");

  // kOptions gives width 800 and height 600; the appended members come later in the text, so width
  // becomes absent through null and height becomes 0.
  auto given =
      read_record<CompressOptions>(json::parse(options_with(std::string(kOptions) + R"(,"width":null,"height":0)")));
  ASSERT_TRUE(given) << given.error();
  EXPECT_FALSE(given->width);  // the last of a duplicated key counts
  ASSERT_TRUE(given->height);
  EXPECT_EQ(*given->height, 0u);

  auto full = read_record<CompressOptions>(json::parse(options_with(kOptions)));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->quality, 80);
  EXPECT_EQ(full->width, 800u);
  EXPECT_EQ(full->height, 600u);
  EXPECT_TRUE(full->keep_ratio);
  EXPECT_EQ(full->format, "jpg");
  EXPECT_EQ(full->suffix, "s");
  EXPECT_FALSE(full->overwrite);
  EXPECT_EQ(full->resize_algorithm, "bilinear");
}

// Appending quality 300 after kOptions makes 300 the value read, so it fails; prepending it lets
// the later 80 win, so the read succeeds.
TEST(ReadCompressOptions, DuplicateKeyLastValueCounts) {
  EXPECT_EQ(read_outcome<CompressOptions>(options_with(std::string(kOptions) + R"(,"quality":300)")),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_outcome<CompressOptions>(options_with(R"("quality":300,)" + std::string(kOptions))), "ok");
}

// The array form is positional in declaration order; the optional width and height take null to be
// absent.
TEST(ReadCompressOptions, ArrayForm) {
  auto full = read_record<CompressOptions>(json::parse(R"([80,null,null,true,"jpg","",false,"bilinear"])"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->quality, 80);
  EXPECT_FALSE(full->width);
  EXPECT_EQ(full->resize_algorithm, "bilinear");

  // A short array names the struct and its 8 elements, while a long one only asks for fewer
  // elements. Elements are converted before the length is judged: ["x"] reports the type of
  // quality rather than a length of 1, and the nine-element row reports the boolean at index 6
  // before its extra element.
  expect_cases(
      {
          {R"([80,1,2,true,"jpg","",false,"bilinear"])", "ok"},
          {R"([80,null,null,true,"jpg","",false])",
           "invalid length 7, expected struct CompressOptions with 8 elements"},
          {R"([80,null,null,true,"jpg","",false,"bilinear",1])", "invalid length 9, expected fewer elements in array"},
          {"[]", "invalid length 0, expected struct CompressOptions with 8 elements"},
          // The optional fields must be present in the array form.
          {R"([80,null])", "invalid length 2, expected struct CompressOptions with 8 elements"},
          // A conversion error of an earlier element comes first.
          {R"(["x"])", R"(invalid type: string "x", expected u8)"},
          {R"([80,null,null,true,"jpg","",0,"bilinear",1])", "invalid type: integer `0`, expected a boolean"},
      },
      read_outcome<CompressOptions>);
}

// The multi-byte "©" is kept as given, and rotation reads as a signed 32-bit value, so -90 is
// accepted.
TEST(ReadWatermarkOptions, FieldsOrderAndRanges) {
  const std::string full =
      R"({"watermark_type":"","text_content":"©","text_font":"x","text_size":24,"text_color":"","text_opacity":255,)"
      R"("image_path":"","image_scale":50,"image_opacity":0,"position":"","rotation":-90,"margin":10})";
  auto read = read_record<WatermarkOptions>(json::parse(full));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->rotation, -90);
  EXPECT_EQ(read->text_content, "©");
  EXPECT_EQ(read->margin, 10u);

  // Rotation cases sit one past each i32 edge: 2147483647 + 1 and -2147483648 - 1. In the
  // text_size/image_opacity row, "image_opacity" sorts first, so its range error is reported and
  // the type error of text_size is never reached.
  expect_cases(
      {
          {"{}", "missing field `watermark_type`"},
          {R"({"margin":-1})", "invalid value: integer `-1`, expected u32"},
          {R"({"rotation":2147483648})", "invalid value: integer `2147483648`, expected i32"},
          {R"({"rotation":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
          {R"({"rotation":1.5})", "invalid type: floating point `1.5`, expected i32"},
          // image_opacity sorts before text_size.
          {R"({"text_size":"x","image_opacity":300})", "invalid value: integer `300`, expected u8"},
          {R"(["text","a","f",1,"#fff",2,"",3,4,"center",-1])",
           "invalid length 11, expected struct WatermarkOptions with 12 elements"},
          {R"(["text","a","f",1,"#fff",2,"",3,4,"center",-1,0])", "ok"},
          {"true", "invalid type: boolean `true`, expected struct WatermarkOptions"},
      },
      read_outcome<WatermarkOptions>);
}

// Item keys are camelCase; "input_path" is left over as an unknown key, so the item reports
// inputPath as missing. The array form takes input then output.
TEST(ReadBatchItems, ItemsAndTheirList) {
  expect_cases(
      {
          {"{}", "missing field `inputPath`"},
          {R"({"inputPath":"a"})", "missing field `outputPath`"},
          {R"({"input_path":"a","outputPath":""})", "missing field `inputPath`"},
          {R"(["a","b"])", "ok"},
          {R"(["a"])", "invalid length 1, expected struct BatchCompressItem with 2 elements"},
      },
      read_outcome<BatchCompressItem>);

  using List = std::vector<BatchCompressItem>;
  // A list reads only from a JSON array; an error inside any element is returned as that element's
  // own text, with no index added.
  expect_cases(
      {
          {"[]", "ok"},
          {R"({"inputPath":"a","outputPath":""})", "invalid type: map, expected a sequence"},
          {"null", "invalid type: null, expected a sequence"},
          {R"([{"inputPath":"a","outputPath":""},{"inputPath":5,"outputPath":""}])",
           "invalid type: integer `5`, expected a string"},
      },
      read_outcome<List>);

  // Both item forms may be mixed in one list, and key order inside an object does not affect the
  // fields read.
  auto items = read_record<List>(json::parse(R"([{"outputPath":"/o","inputPath":"/a.png"},["/b.jpg",""]])"));
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].input_path, "/a.png");
  EXPECT_EQ((*items)[0].output_path, "/o");
  EXPECT_EQ((*items)[1].input_path, "/b.jpg");
}

TEST(DescribeValue, StringsAreQuotedAndEscaped) {
  EXPECT_EQ(describe_json_value(json("a\"b\\c\n\t\r")), R"(string "a\"b\\c\n\t\r")");
  EXPECT_EQ(describe_json_value(json(std::string("\0\x01\x7f", 3))), R"(string "\0\u{1}\u{7f}")");
  EXPECT_EQ(describe_json_value(json("\xc2\x85 é 水")), "string \"\\u{85} é 水\"");
  // Built by code rather than parsed, a string may hold bytes that are not UTF-8.
  EXPECT_EQ(describe_json_value(json(std::string("a\xff"))), "string \"a\xEF\xBF\xBD\"");
  // Binary JSON values are described only by their kind, not by their bytes.
  EXPECT_EQ(describe_json_value(json::binary({1, 2})), "byte array");
}

// float_text writes the shortest digits that read back to the same double, always in positional
// form and with a fraction; e.g. 1e-7 gives "0.0000001" and -0.0 keeps its sign.
TEST(FloatText, ShortestDigitsPositionalWithAFraction) {
  struct Case {
    double value;
    std::string text;
  };
  for (const auto& c : {Case{80.0, "80.0"}, Case{80.5, "80.5"}, Case{-1.5, "-1.5"}, Case{0.1, "0.1"},
                        Case{-0.0, "-0.0"}, Case{1e20, "100000000000000000000.0"}, Case{1e-7, "0.0000001"},
                        Case{18446744073709551616.0, "18446744073709552000.0"}, Case{123456.789, "123456.789"}}) {
    EXPECT_EQ(float_text(c.value), c.text) << c.text;
  }
  // 5e-324 is the smallest positive subnormal: "0." then 323 zeros then "5", which is 326
  // characters ending in "05".
  const std::string tiny = float_text(5e-324);
  EXPECT_EQ(tiny.size(), 2 + 323 + 1);
  EXPECT_EQ(tiny.substr(tiny.size() - 2), "05");
  // 1e308 gives 309 integer digits plus ".0", which is 311 characters.
  EXPECT_EQ(float_text(1e308).size(), 309 + 2);
}

// Fields are written in declaration order, not sorted; quotes inside strings are escaped and
// non-ASCII text is kept as UTF-8.
TEST(WriteJson, ResultRecordsInFieldOrder) {
  CompressResult ok{true, "已保存到: /home/u/\"q\"/图.jpg", 1000, 250, "/home/u/\"q\"/图.jpg"};
  EXPECT_EQ(write_json(ok), R"({"success":true,"message":"已保存到: /home/u/\"q\"/图.jpg","original_size":1000,)"
                            R"("compressed_size":250,"output_path":"/home/u/\"q\"/图.jpg"})");

  BatchCompressResult empty{true, {}, "批量压缩完成: 成功 0, 失败 0"};
  EXPECT_EQ(write_json(empty), R"({"success":true,"results":[],"message":"批量压缩完成: 成功 0, 失败 0"})");

  // The largest u64 is written as an exact integer, not in float form; a nested result is written
  // exactly as write_json writes it alone.
  BatchCompressResult two{false, {ok, {false, "输出文件已存在: x", 18446744073709551615u, 0, ""}}, "m"};
  EXPECT_EQ(write_json(two),
            R"({"success":false,"results":[)" + write_json(ok) +
                R"(,{"success":false,"message":"输出文件已存在: x","original_size":18446744073709551615,)"
                R"("compressed_size":0,"output_path":""}],"message":"m"})");

  EXPECT_EQ(write_json(WatermarkResult{true, "水印已添加: a\\b", "a\\b"}),
            R"({"success":true,"message":"水印已添加: a\\b","output_path":"a\\b"})");

  // An empty optional is written as null, not left out.
  EXPECT_EQ(write_json(ImageInfo{std::nullopt, "/x.png", 12, std::nullopt}),
            R"({"height":null,"path":"/x.png","size":12,"width":null})");
  EXPECT_EQ(write_json(ImageInfo{600, "/y.jpg", 0, 800}), R"({"height":600,"path":"/y.jpg","size":0,"width":800})");
}

TEST(WriteJson, StringEscaping) {
  EXPECT_EQ(write_json(std::string_view("\b\t\n\f\r\x01\x1f/\x7f\"\\")), R"("\b\t\n\f\r\u0001\u001f/)"
                                                                         "\x7f"
                                                                         R"(\"\\")");
  EXPECT_EQ(write_json(std::string_view("\0", 1)), R"("\u0000")");
  EXPECT_EQ(write_json(std::string_view("ü水😀")), "\"ü水😀\"");
  // Ill-formed UTF-8 becomes U+FFFD, one per maximal ill-formed subpart.
  EXPECT_EQ(write_json(std::string_view("a\xff"
                                        "b\xe6\xb0")),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

// A fixed seed makes the 2000 rounds repeat the same byte strings. Each written text must parse,
// and must decode to to_valid_utf8 of the input, so write_json replaces ill-formed bytes just as
// to_valid_utf8 does.
TEST(WriteJson, AnyBytesComeBackFromAJsonReader) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    std::string text(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : text) c = static_cast<char>(byte(random));
    const std::string written = write_json(std::string_view(text));
    json parsed;
    ASSERT_NO_THROW(parsed = json::parse(written)) << written;
    EXPECT_EQ(parsed.get<std::string>(), to_valid_utf8(text));
  }
}

}  // namespace
}  // namespace vantorel
