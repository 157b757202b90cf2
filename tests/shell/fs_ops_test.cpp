/*
 * Tests file operations on a fresh temporary folder for each test: opening a path only if it is a
 * regular file, reading a descriptor to its end, and listing a folder's direct entries as JSON.
 * The second argument is the path text shown in error messages, which is why the expected errors
 * name /x/... rather than the real path.
 */
#include "shell/core/fs_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace vantorel::shell {
namespace {

namespace fs = std::filesystem;

class FsOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs and tests from sharing a folder. The folder is
    // removed first in case an earlier run left it behind.
    dir_ = fs::temp_directory_path() / ("vantorel-fs-ops-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& content) {
    fs::path path = dir_ / name;
    // Binary mode writes bytes such as NUL and newline unchanged.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(FsOpsTest, ReadsAWholeFile) {
  std::string content(200000, '\0');
  // i * 31 wraps modulo 256, giving a long run of varied byte values, NULs included, that must
  // come back unchanged.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  const fs::path path = write("big.bin", content);
  auto fd = open_regular_file(path, "shown");
  ASSERT_TRUE(fd) << fd.error();
  auto bytes = read_to_end(fd->get(), "shown");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);

  auto empty_fd = open_regular_file(write("empty", ""), "empty");
  ASSERT_TRUE(empty_fd);
  // An empty file reads as a successful, empty result.
  EXPECT_TRUE(read_to_end(empty_fd->get(), "empty")->empty());
}

TEST_F(FsOpsTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  EXPECT_EQ(open_regular_file(dir_ / "missing", "/x/missing").error(),
            "failed to open file at path: /x/missing with error: No such file or directory");
  // A missing path fails at the open step, while a directory and a FIFO fail the later type check,
  // so their message says "read".
  EXPECT_EQ(open_regular_file(dir_, "/x/dir").error(),
            "failed to read file at path: /x/dir with error: Is a directory");
  const fs::path fifo = dir_ / "fifo";
  // A FIFO with no writer would make a plain blocking open wait; the test expects a prompt "not a
  // regular file" error instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_regular_file(fifo, "/x/fifo").error(),
            "failed to read file at path: /x/fifo with error: not a regular file");
}

TEST_F(FsOpsTest, ListsAFolderOneLevelDeep) {
  write("a.jpg", "x");
  fs::create_directory(dir_ / "sub");
  write("sub/inner.jpg", "y");
  // The symlink is listed as a symlink, not as the file it points to. sub/inner.jpg is absent
  // because listing goes one level deep.
  fs::create_symlink("a.jpg", dir_ / "link");
  auto listed = list_directory(dir_, "shown");
  ASSERT_TRUE(listed);
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& entry : *listed) by_name[entry.at("name").get<std::string>()] = entry;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["a.jpg"],
            (nlohmann::json{{"name", "a.jpg"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}));
  EXPECT_EQ(by_name["sub"],
            (nlohmann::json{{"name", "sub"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
  EXPECT_EQ(by_name["link"],
            (nlohmann::json{{"name", "link"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", true}}));

  auto missing = list_directory(dir_ / "nope", "/x/nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to read directory at path: /x/nope with error: No such file or directory");
}

}  // namespace
}  // namespace vantorel::shell
