/*
 * Checks that parse_automation_request turns one JSON line into exactly one request kind (drop,
 * listeners, notice, reload or file dialog) and returns an empty result for any line that is not
 * one object with a correctly typed key.
 */
#include "shell/core/automation_request.hpp"

#include <gtest/gtest.h>

namespace vantorel::shell {
namespace {

TEST(AutomationRequest, ReadsTheDriversLine) {
  auto request = parse_automation_request(R"({"drop":"file:///a%20b.png\r\nfile:///c\r\n","x":200,"y":150.5})");
  ASSERT_TRUE(request);
  const auto* drop = std::get_if<DropRequest>(&*request);
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(drop->uri_list, "file:///a%20b.png\r\nfile:///c\r\n");
  EXPECT_EQ(drop->x, 200);
  EXPECT_EQ(drop->y, 150.5);
  // A drop with no "x" or "y" still parses, and the missing coordinate reads as 0.
  auto at_origin = parse_automation_request(R"({"drop":""})");
  ASSERT_TRUE(at_origin);
  EXPECT_EQ(std::get<DropRequest>(*at_origin).x, 0);

  auto listeners = parse_automation_request(R"({"listeners":"vantorel://drag-leave"})");
  ASSERT_TRUE(listeners);
  EXPECT_EQ(std::get<ListenersRequest>(*listeners).event, "vantorel://drag-leave");

  auto notice = parse_automation_request(R"({"notice":true})");
  ASSERT_TRUE(notice);
  EXPECT_TRUE(std::holds_alternative<NoticeRequest>(*notice));
  // Only the string "now" selects a reload; "later" and true are among the refused lines below.
  auto reload = parse_automation_request(R"({"reload":"now"})");
  ASSERT_TRUE(reload);
  EXPECT_TRUE(std::holds_alternative<ReloadNowRequest>(*reload));
  auto dialog = parse_automation_request(R"({"file_dialog":true})");
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(std::holds_alternative<FileDialogRequest>(*dialog));

  // Each line below must give an empty result. The cases are a wrong top-level type, coordinates
  // without "drop", a wrong value type, a null coordinate and text after the object.
  for (const char* line :
       {"", "drop", "[]", R"({"drop":5})", R"({"x":1,"y":2})", R"({"drop":"","x":"1"})", R"({"drop":"","y":null})",
        "{\"drop\":\"\"} trailing", R"({"listeners":1})", R"({"notice":"yes"})", R"({"reload":true})",
        R"({"reload":"later"})", R"({"file_dialog":1})"}) {
    EXPECT_FALSE(parse_automation_request(line)) << line;
  }
}

}  // namespace
}  // namespace vantorel::shell
