// The text of work that threw: a command's rejection, a batch item's message.
#include "engine/failure_text.hpp"

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(FailureText, OutOfMemoryOrTheExceptionsTextMadeValid) {
  EXPECT_EQ(failure_text(std::bad_alloc()), "内存不足");
  EXPECT_EQ(failure_text(std::bad_array_new_length()), "内存不足");
  EXPECT_EQ(failure_text(std::runtime_error("tbb: no threads")), "内部错误: tbb: no threads");
  EXPECT_EQ(failure_text(std::runtime_error("bad \xff byte")), "内部错误: bad \xEF\xBF\xBD byte");
  EXPECT_EQ(failure_text(std::exception()), "内部错误: std::exception");
  EXPECT_EQ(unknown_failure_text(), "内部错误: unknown");
}

}  // namespace
}  // namespace vantorel
