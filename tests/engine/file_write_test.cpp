#include "engine/file_write.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <gmock/gmock.h>

#include "engine/encode_test_support.hpp"

namespace vantorel {
namespace {

using namespace vantorel::testutil;
namespace fs = std::filesystem;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool unnamed_files_work(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The names that appear in a folder, in the order the kernel reports them:
// "+NAME" for a name made (a new file or a link), ">NAME" for a name that
// something was renamed to. The kernel queues the events within the calls
// that make them, so they are all there once the call has returned.
class FolderEvents {
 public:
  explicit FolderEvents(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;
  ~FolderEvents() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return fd_ >= 0; }

  // The events since the last call.
  std::vector<std::string> take() const {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        names.push_back(std::string((event->mask & IN_CREATE) != 0 ? "+" : ">") + event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

// Every test runs twice: with unnamed files (where the file system has them)
// and with the named temporary file that replaces them elsewhere.
class FileWrite : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (unnamed() && !unnamed_files_work(dir.path())) GTEST_SKIP() << "no O_TMPFILE on this file system";
    allow_unnamed_files(unnamed());
  }
  void TearDown() override { allow_unnamed_files(true); }
  bool unnamed() const { return GetParam(); }

  TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Ways, FileWrite, testing::Values(true, false),
                         [](const auto& way) { return way.param ? "Unnamed" : "NamedFallback"; });

TEST_P(FileWrite, PublishesWholeFilesWithUmaskedMode) {
  write_bytes(dir / "out.bin", "old contents that are longer");
  const mode_t old_mask = ::umask(022);
  auto replaced = write_file_atomic(dir / "out.bin", as_bytes("new"), Publish::Replace);
  auto created = write_file_atomic(dir / "fresh.bin", as_bytes("x"), Publish::NoReplace);
  ::umask(old_mask);
  ASSERT_TRUE(replaced) << replaced.error().cause;
  ASSERT_TRUE(created) << created.error().cause;
  EXPECT_EQ(read_bytes(dir / "out.bin"), std::vector<std::uint8_t>({'n', 'e', 'w'}));
  for (const char* name : {"out.bin", "fresh.bin"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
  }
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"fresh.bin", "out.bin"}));  // no temporary file left
}

TEST_P(FileWrite, NoReplaceRefusesAnExistingPathAndKeepsIt) {
  write_bytes(dir / "taken", "keep");
  fs::create_directory(dir / "folder");
  for (const char* name : {"taken", "folder"}) {
    auto r = write_file_atomic(dir / name, as_bytes("new"), Publish::NoReplace);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, WriteError::Kind::AlreadyExists) << name;
  }
  EXPECT_EQ(read_bytes(dir / "taken"), std::vector<std::uint8_t>({'k', 'e', 'e', 'p'}));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"folder", "taken"}));
}

TEST_P(FileWrite, MissingFolderIsACreateErrorWithTheSystemText) {
  auto r = write_file_atomic(dir / "no" / "such" / "file", as_bytes("x"), Publish::Replace);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WriteError::Kind::Create);
  EXPECT_EQ(r.error().cause, "No such file or directory");
}

TEST_P(FileWrite, ReplacingAFolderFailsAtPublishAndCleansUp) {
  fs::create_directory(dir / "sub");
  write_bytes(dir / "sub" / "inner", "x");
  auto r = write_file_atomic(dir / "sub", as_bytes("x"), Publish::Replace);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WriteError::Kind::Publish);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"sub"});
}

TEST_P(FileWrite, LongNamesStillGetATemporaryFile) {
  const std::string name(250, 'n');
  ASSERT_TRUE(write_file_atomic(dir / name, as_bytes("x"), Publish::Replace));
  EXPECT_EQ(entries(dir), std::vector<std::string>{name});
}

TEST_P(FileWrite, StreamedBytesArriveInOrderWhateverThePieceSizes) {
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

TEST_P(FileWrite, ProducerFailureLeavesNothingBehind) {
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

// What the folder shows while the data is being written, and what a process
// killed at that moment leaves there: nothing with an unnamed file; the
// fallback's hidden temporary file otherwise.
TEST_P(FileWrite, AWriteInProgressOrKilledShowsNothingInTheFolder) {
  const auto hidden_temporary = testing::ElementsAre(testing::MatchesRegex("\\.out\\.png\\.[0-9a-f]{16}\\.tmp"));
  std::vector<std::string> seen;
  ASSERT_TRUE(write_file_streamed(dir / "out.png", Publish::Replace, [&](const ByteSink& sink) {
    sink(std::vector<std::uint8_t>(100000, 1));
    seen = entries(dir);
    return std::expected<void, std::string>{};
  }));
  if (unnamed()) {
    EXPECT_THAT(seen, testing::IsEmpty());
  } else {
    EXPECT_THAT(seen, hidden_temporary);
  }
  fs::remove(dir / "out.png");

  // The forked child writes half a file and is killed by the system.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (Publish mode : {Publish::Replace, Publish::NoReplace}) {
    EXPECT_EXIT(
        {
          (void)write_file_streamed(dir / "out.png", mode, [](const ByteSink& sink) {
            sink(std::vector<std::uint8_t>(100000, 1));
            std::raise(SIGKILL);
            return std::expected<void, std::string>{};
          });
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGKILL), "");
    if (unnamed()) {
      EXPECT_THAT(entries(dir), testing::IsEmpty());
    } else {
      EXPECT_THAT(entries(dir), hidden_temporary);
    }
    fs::remove_all(dir.path());
    fs::create_directory(dir.path());
  }
}

// Publishing to a free name gives the finished file that name directly, so
// that no moment leaves only a hidden copy; only replacing a file that is
// there goes through a hidden name renamed over it. The named fallback
// always renames its hidden file.
TEST_P(FileWrite, AFreeNameIsLinkedDirectlyAndOnlyReplacingRenames) {
  const FolderEvents events(dir.path());
  if (!events.watching()) GTEST_SKIP() << "no inotify";
  const auto direct = testing::ElementsAre("+out.png");
  const auto renamed = testing::ElementsAre(testing::MatchesRegex("\\+\\.out\\.png\\.[0-9a-f]{16}\\.tmp"), ">out.png");
  struct Case {
    const char* name;
    Publish::Mode mode;
    bool claimed;   // through a claims record
    bool existing;  // a file is at the name before
    bool direct;    // published without a hidden name where unnamed files are used
  };
  const Case cases[] = {
      {"replace, free", Publish::Mode::Replace, false, false, true},
      {"replace claimed, free", Publish::Mode::Replace, true, false, true},
      {"no replace, free", Publish::Mode::NoReplace, false, false, true},
      {"replace, existing", Publish::Mode::Replace, false, true, false},
      {"replace claimed, existing", Publish::Mode::Replace, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out.png");
    if (c.existing) write_bytes(dir / "out.png", "old contents");
    (void)events.take();
    OutputClaims claims;
    const Publish plain{c.mode, nullptr};
    auto r = write_file_atomic(dir / "out.png", as_bytes("new"), c.claimed ? plain.claimed_in(claims) : plain);
    ASSERT_TRUE(r) << r.error().cause;
    if (unnamed() && c.direct) {
      EXPECT_THAT(events.take(), direct);
    } else {
      EXPECT_THAT(events.take(), renamed);
    }
    EXPECT_EQ(read_bytes(dir / "out.png"), std::vector<std::uint8_t>({'n', 'e', 'w'}));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.png"});
  }
}

// A claims record: a file published through it is never replaced through
// it, whatever spelling of the folder leads there; files that were there
// before, and publishing without the record, replace as usual.
TEST_P(FileWrite, ClaimedFilesAreNeverReplacedThroughTheirRecord) {
  fs::create_directory(dir / "out");
  fs::create_directory_symlink(dir / "out", dir / "link");
  write_bytes(dir / "out" / "before", "before");
  OutputClaims claims;
  const Publish replace = Publish::Replace.claimed_in(claims);

  ASSERT_TRUE(write_file_atomic(dir / "out" / "before", as_bytes("first"), replace)) << "a file from before";
  ASSERT_TRUE(write_file_atomic(dir / "out" / "fresh", as_bytes("first"), replace));
  for (const fs::path& again : {dir / "out" / "before", dir / "out" / "fresh", dir / "out" / "." / "fresh",
                                dir / "link" / "fresh", dir.path() / "link/../out/fresh"}) {
    EXPECT_TRUE(claims.holds(again)) << again;
    for (Publish mode : {replace, Publish::NoReplace.claimed_in(claims)}) {
      auto r = write_file_atomic(again, as_bytes("second"), mode);
      ASSERT_FALSE(r) << again;
      EXPECT_EQ(r.error().kind, WriteError::Kind::AlreadyExists) << again;
    }
  }
  EXPECT_EQ(read_bytes(dir / "out" / "before"), read_bytes(dir / "out" / "fresh"));
  EXPECT_EQ(read_bytes(dir / "out" / "fresh"), std::vector<std::uint8_t>({'f', 'i', 'r', 's', 't'}));
  EXPECT_FALSE(claims.holds(dir / "out" / "other"));

  // Another record (another batch) and no record replace it; the first
  // record still holds the name.
  OutputClaims others;
  ASSERT_TRUE(write_file_atomic(dir / "out" / "fresh", as_bytes("other"), Publish::Replace.claimed_in(others)));
  EXPECT_TRUE(claims.holds(dir / "out" / "fresh"));
  EXPECT_TRUE(others.holds(dir / "out" / "fresh"));
  ASSERT_TRUE(write_file_atomic(dir / "link" / "fresh", as_bytes("none"), Publish::Replace));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"link", "out"}));
  EXPECT_EQ(read_bytes(dir / "out" / "fresh"), std::vector<std::uint8_t>({'n', 'o', 'n', 'e'}));
}

// A record holds names, not files: what another program does to the files
// of the folder never turns a name the record did not publish into one of
// its own. Here a published file's inode turns up at another name, as the
// inode number of a file that another program replaced can come back for a
// new file of the folder; renaming does that deterministically.
TEST_P(FileWrite, FilesChangedByOthersLeaveTheRecordsNamesAsTheyWere) {
  OutputClaims claims;
  const Publish replace = Publish::Replace.claimed_in(claims);
  ASSERT_TRUE(write_file_atomic(dir / "a", as_bytes("a"), replace));
  ASSERT_TRUE(write_file_atomic(dir / "b", as_bytes("b"), replace));
  fs::rename(dir / "a", dir / "moved");      // a's inode at a name never published
  write_bytes(dir / "a", "someone else's");  // a new file at a published name
  fs::remove(dir / "b");                     // a published name removed

  EXPECT_FALSE(claims.holds(dir / "moved"));
  ASSERT_TRUE(write_file_atomic(dir / "moved", as_bytes("mine"), replace));
  EXPECT_EQ(read_bytes(dir / "moved"), std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
  // The names the record published stay its own, whatever is at them now.
  for (const char* name : {"a", "b", "moved"}) {
    EXPECT_TRUE(claims.holds(dir / name)) << name;
    auto r = write_file_atomic(dir / name, as_bytes("again"), replace);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, WriteError::Kind::AlreadyExists) << name;
  }
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"a", "moved"}));
}

// Many writers of one path: with NoReplace, or Replace through one claims
// record, exactly one wins; with plain Replace each wins in turn. The file is
// always one writer's whole content, never a mix.
TEST_P(FileWrite, ConcurrentWritersOfOnePathNeverInterleave) {
  constexpr int kWriters = 8;
  constexpr std::size_t kSize = std::size_t{256} * 1024;
  OutputClaims claims;
  const std::vector<std::pair<std::string, Publish>> ways{{"exclusive", Publish::NoReplace},
                                                          {"replace", Publish::Replace},
                                                          {"claimed", Publish::Replace.claimed_in(claims)}};
  for (const auto& [name, mode] : ways) {
    const auto path = dir / name;
    std::atomic<int> wins{0}, refused{0};
    std::vector<std::thread> threads;
    threads.reserve(kWriters);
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
    if (name == "replace") {
      EXPECT_EQ(wins.load(), kWriters);
    } else {
      EXPECT_EQ(wins.load(), 1) << name;
      EXPECT_EQ(refused.load(), kWriters - 1) << name;
    }
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), kSize);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), bytes[0]), static_cast<std::ptrdiff_t>(kSize));
  }
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"claimed", "exclusive", "replace"}));
}

}  // namespace
}  // namespace vantorel
