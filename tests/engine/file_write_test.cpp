#include "engine/file_write.hpp"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "engine/encode_test_support.hpp"

namespace vantorel {
namespace {

using namespace vantorel::testutil;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(FileWrite, ReplacePublishesWholeFileWithUmaskedMode) {
  TempDir dir;
  const auto path = dir / "out.bin";
  write_bytes(path, "old contents that are longer");
  const mode_t old_mask = ::umask(022);
  auto r = write_file_atomic(path, as_bytes("new"), Publish::Replace);
  ::umask(old_mask);
  ASSERT_TRUE(r) << r.error().cause;
  EXPECT_EQ(read_bytes(path), std::vector<std::uint8_t>({'n', 'e', 'w'}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out.bin"});  // no temporary file left
}

TEST(FileWrite, NoReplaceRefusesAnExistingPathAndKeepsIt) {
  TempDir dir;
  write_bytes(dir / "taken", "keep");
  std::filesystem::create_directory(dir / "folder");
  for (const char* name : {"taken", "folder"}) {
    auto r = write_file_atomic(dir / name, as_bytes("new"), Publish::NoReplace);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, WriteError::Kind::AlreadyExists) << name;
  }
  EXPECT_EQ(read_bytes(dir / "taken"), std::vector<std::uint8_t>({'k', 'e', 'e', 'p'}));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"folder", "taken"}));

  ASSERT_TRUE(write_file_atomic(dir / "free", as_bytes("x"), Publish::NoReplace));
  EXPECT_EQ(read_bytes(dir / "free"), std::vector<std::uint8_t>({'x'}));
}

TEST(FileWrite, MissingFolderIsACreateErrorWithTheSystemText) {
  TempDir dir;
  auto r = write_file_atomic(dir / "no" / "such" / "file", as_bytes("x"), Publish::Replace);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WriteError::Kind::Create);
  EXPECT_EQ(r.error().cause, "No such file or directory");
}

TEST(FileWrite, ReplacingAFolderFailsAtPublishAndCleansUp) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  write_bytes(dir / "sub" / "inner", "x");
  auto r = write_file_atomic(dir / "sub", as_bytes("x"), Publish::Replace);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WriteError::Kind::Publish);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"sub"});
}

TEST(FileWrite, LongNamesStillGetATemporaryFile) {
  TempDir dir;
  const std::string name(250, 'n');
  ASSERT_TRUE(write_file_atomic(dir / name, as_bytes("x"), Publish::Replace));
  EXPECT_EQ(entries(dir), std::vector<std::string>{name});
}

TEST(FileWrite, StreamedBytesArriveInOrderWhateverThePieceSizes) {
  TempDir dir;
  std::vector<std::uint8_t> expected;
  auto r = write_file_streamed(dir / "s.bin", Publish::Replace, [&](const ByteSink& sink) {
    // Small pieces, one that crosses the buffer's end, and pieces larger than it.
    for (std::size_t size : {1u, 7u, 8000u, 300u, 20000u, 3u, 8192u, 1u, 100000u}) {
      std::vector<std::uint8_t> piece(size);
      for (auto& b : piece) b = static_cast<std::uint8_t>(expected.size() * 31 + (&b - piece.data()));
      expected.insert(expected.end(), piece.begin(), piece.end());
      if (!sink(piece)) return std::expected<void, std::string>(std::unexpected("sink failed"));
    }
    return std::expected<void, std::string>{};
  });
  ASSERT_TRUE(r) << r.error().write.cause;
  EXPECT_EQ(read_bytes(dir / "s.bin"), expected);
}

TEST(FileWrite, ProducerFailureLeavesNothingBehind) {
  TempDir dir;
  write_bytes(dir / "old", "old");
  for (Publish mode : {Publish::Replace, Publish::NoReplace}) {
    const auto path = mode == Publish::Replace ? dir / "old" : dir / "new";
    auto r = write_file_streamed(path, mode, [](const ByteSink& sink) -> std::expected<void, std::string> {
      std::vector<std::uint8_t> piece(50000, 7);
      sink(piece);
      return std::unexpected("encoder gave up");
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().from_producer);
    EXPECT_EQ(r.error().producer_error, "encoder gave up");
  }
  EXPECT_EQ(entries(dir), std::vector<std::string>{"old"});
  EXPECT_EQ(read_bytes(dir / "old"), std::vector<std::uint8_t>({'o', 'l', 'd'}));
}

// Many writers of one path: with NoReplace exactly one wins; with Replace the
// file is always one writer's whole content, never a mix.
TEST(FileWrite, ConcurrentWritersOfOnePathNeverInterleave) {
  TempDir dir;
  constexpr int kWriters = 8;
  constexpr std::size_t kSize = 256 * 1024;
  for (Publish mode : {Publish::NoReplace, Publish::Replace}) {
    const auto path = dir / (mode == Publish::Replace ? "replace" : "exclusive");
    std::atomic<int> wins{0}, refused{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        std::vector<std::uint8_t> data(kSize, static_cast<std::uint8_t>('a' + w));
        auto r = write_file_streamed(path, mode, [&](const ByteSink& sink) {
          for (std::size_t at = 0; at < kSize; at += 1000) {
            sink(std::span(data).subspan(at, std::min<std::size_t>(1000, kSize - at)));
          }
          return std::expected<void, std::string>{};
        });
        if (r) {
          ++wins;
        } else if (r.error().write.kind == WriteError::Kind::AlreadyExists) {
          ++refused;
        }
      });
    }
    for (auto& t : threads) t.join();
    if (mode == Publish::NoReplace) {
      EXPECT_EQ(wins.load(), 1);
      EXPECT_EQ(refused.load(), kWriters - 1);
    } else {
      EXPECT_EQ(wins.load(), kWriters);
    }
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), kSize);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), bytes[0]), static_cast<std::ptrdiff_t>(kSize));
  }
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"exclusive", "replace"}));
}

}  // namespace
}  // namespace vantorel
