/*
 * Checks that parse_drop_request reads a driver's JSON line into the URI list text and the x and y
 * coordinates. Absent coordinates read as 0, and any line that is not one object with correctly
 * typed keys is refused.
 */
#include "shell/core/drop_request.hpp"

#include <gtest/gtest.h>

namespace vantorel::shell {
namespace {

TEST(DropRequest, ReadsTheDriversLine) {
  auto request = parse_drop_request(R"({"drop":"file:///a%20b.png\r\nfile:///c\r\n","x":200,"y":150.5})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->uri_list, "file:///a%20b.png\r\nfile:///c\r\n");
  EXPECT_EQ(request->x, 200);
  EXPECT_EQ(request->y, 150.5);
  auto at_origin = parse_drop_request(R"({"drop":""})");
  ASSERT_TRUE(at_origin);
  EXPECT_EQ(at_origin->x, 0);

  for (const char* line : {"", "drop", "[]", R"({"drop":5})", R"({"x":1,"y":2})", R"({"drop":"","x":"1"})",
                           R"({"drop":"","y":null})", "{\"drop\":\"\"} trailing"}) {
    EXPECT_FALSE(parse_drop_request(line)) << line;
  }
}

}  // namespace
}  // namespace vantorel::shell
