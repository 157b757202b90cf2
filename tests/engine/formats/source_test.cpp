#include "engine/formats/source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fixtures.hpp"

namespace vantorel::formats {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A file holding `bytes`, open for reading while this lives.
class OpenFile {
 public:
  OpenFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) : path_(path) {
    fixtures::write_file(path, bytes);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd_); }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

// The reads a source made of its file, as the observer saw them.
struct Reads {
  std::uint64_t bytes = 0;
  std::size_t calls = 0;
  std::size_t largest = 0;
};
Reads reads;
void count_reads(const fs::path&, std::uint64_t, std::size_t length) {
  reads.bytes += length;
  ++reads.calls;
  reads.largest = std::max(reads.largest, length);
}

class SourceTest : public testing::Test {
 protected:
  void SetUp() override { reads = {}; }
  void TearDown() override { set_read_observer_for_testing(nullptr); }
  fixtures::TempDir dir_;
};

// One script of reads, seeks, skips, peeks and windows, run on the same
// bytes from memory and from a file: both give the bytes of a plain copy.
TEST_F(SourceTest, FileAndMemoryGiveTheSameBytesAsACopy) {
  const auto bytes = counting(100'000);
  OpenFile file(dir_.path() / "data", bytes);
  Source from_file(file.fd(), bytes.size());
  Source from_memory(bytes);

  for (Source* in : {&from_file, &from_memory}) {
    SCOPED_TRACE(in == &from_file ? "file" : "memory");
    std::vector<std::uint8_t> out(40'000);
    // Small reads through the buffer, across its end.
    ASSERT_TRUE(in->read_exact(out.data(), 10));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, bytes.begin()));
    ASSERT_TRUE(in->read_exact(out.data(), Source::kBufferSize));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + Source::kBufferSize, bytes.begin() + 10));
    // A large read goes past the buffer.
    ASSERT_TRUE(in->read_exact(out.data(), out.size()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 10 + Source::kBufferSize));
    // Back to an earlier place, then peek and consume.
    in->seek(5);
    auto seen = in->peek();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], bytes[5]);
    in->consume(seen.size());
    EXPECT_EQ(in->tell(), 5 + seen.size());
    // Skips: within the data, then past its end.
    EXPECT_TRUE(in->skip(1000));
    EXPECT_EQ(in->read(out.data(), 1), 1u);
    EXPECT_EQ(out[0], bytes[5 + seen.size() + 1000]);
    EXPECT_FALSE(in->skip(bytes.size()));
    EXPECT_TRUE(in->at_end());
    // Past the end reads return nothing, without a failure.
    in->seek(bytes.size() + 50);
    EXPECT_EQ(in->read(out.data(), 10), 0u);
    EXPECT_TRUE(in->peek().empty());
    // The last bytes come out short.
    in->seek(bytes.size() - 3);
    EXPECT_EQ(in->read(out.data(), 10), 3u);
    EXPECT_FALSE(in->failed());
  }
}

// A window over part of the data: positions count from its start, and
// reads and peeks stop at its end.
TEST_F(SourceTest, NarrowedToAWindow) {
  const auto bytes = counting(30'000);
  OpenFile file(dir_.path() / "data", bytes);
  Source from_file(file.fd(), bytes.size());
  Source from_memory(bytes);
  for (Source* in : {&from_file, &from_memory}) {
    std::vector<std::uint8_t> out(20'000);
    in->read_exact(out.data(), 100);  // leaves data in the buffer
    in->narrow(50, 12'000);
    EXPECT_EQ(in->size(), 12'000u);
    EXPECT_EQ(in->tell(), 0u);
    EXPECT_EQ(in->read(out.data(), out.size()), 12'000u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 12'000, bytes.begin() + 50));
    in->seek(11'990);
    EXPECT_EQ(in->peek().size(), 10u);
    // A window past the end of the data is empty.
    in->narrow(20'000, 5);
    EXPECT_EQ(in->size(), 0u);
    EXPECT_EQ(in->read(out.data(), 1), 0u);
  }
}

// A file that becomes shorter after it was opened: reading stops where
// the data ends, with a failure that says so, and stays failed.
TEST_F(SourceTest, AFileCutShortWhileReadFails) {
  const auto bytes = counting(50'000);
  OpenFile file(dir_.path() / "data", bytes);
  Source in(file.fd(), bytes.size());
  std::vector<std::uint8_t> out(bytes.size());
  ASSERT_TRUE(in.read_exact(out.data(), 100));
  ASSERT_EQ(::truncate(file.path().c_str(), 20'000), 0);
  EXPECT_EQ(in.read(out.data(), out.size()), 20'000u - 100);
  ASSERT_TRUE(in.failed());
  EXPECT_EQ(*in.failure(), "the file ended after 20000 of its 50000 bytes while it was read");
  in.seek(0);
  EXPECT_EQ(in.read(out.data(), 10), 0u) << "a failure is final";
  EXPECT_TRUE(in.peek().empty());
}

// A read the system refuses is the failure, with the system's text.
TEST_F(SourceTest, ASystemReadErrorIsTheFailure) {
  const int folder = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  Source in(folder, 1000);
  std::uint8_t byte = 0;
  EXPECT_EQ(in.read(&byte, 1), 0u);
  EXPECT_EQ(in.failure(), std::optional<std::string>("Is a directory"));
  ::close(folder);
}

// Reading a little takes one buffer's worth; a large read goes straight to
// its destination in one piece; a seek costs nothing until the next read.
TEST_F(SourceTest, ReadsOnlyWhatIsAskedFor) {
  const auto bytes = counting(200'000);
  OpenFile file(dir_.path() / "data", bytes);
  set_read_observer_for_testing(count_reads);
  Source in(file.fd(), bytes.size(), &file.path());
  std::vector<std::uint8_t> out(100'000);
  in.read_exact(out.data(), 16);
  EXPECT_EQ(reads.bytes, Source::kBufferSize);
  in.seek(150'000);
  EXPECT_EQ(reads.calls, 1u);
  in.read_exact(out.data(), 16);
  EXPECT_EQ(reads.bytes, 2 * Source::kBufferSize);
  in.seek(50'000);
  in.read_exact(out.data(), out.size());
  EXPECT_EQ(reads.largest, out.size());
  EXPECT_EQ(reads.bytes, 2 * Source::kBufferSize + out.size());
}

}  // namespace
}  // namespace vantorel::formats
