/*
 * Tests how output folders and file names are chosen. Single and watermark outputs resolve a
 * folder argument, expand a leading ~/ from HOME, create the folder, and fall back to
 * TMPDIR/vantorel/output when creation fails. Batch items choose a folder and create it in a
 * separate step, and they report an error instead of falling back. Each folder test runs in a
 * fresh mkdtemp sandbox that is also the working folder, HOME and TMPDIR. The remaining tests
 * cover stems, size tags, name templates, local timestamps and turning non-UTF-8 paths into text.
 */
#include "engine/output_paths.hpp"

#include "engine/private_folder.hpp"

#include <array>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // An unset variable is remembered as nullopt, so the destructor unsets it again instead of
  // setting it to an empty value.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void set(const std::string& value) const { ::setenv(name_, value.c_str(), 1); }
  void unset() const { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> saved_;
};

// The error text of a result, or a word that it succeeded.
template <class T>
std::string error_text(const std::expected<T, std::string>& result) {
  // Lets a result be compared with an expected error text even when the call succeeded, where
  // error() alone cannot be called.
  return result ? "(succeeded)" : result.error();
}

// A private sandbox as working folder, HOME and TMPDIR, all restored after.
class OutputFolders : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern names the created folder afterwards. The
    // working folder is switched so that relative outputs such as "out/sub" land inside the
    // sandbox.
    std::string pattern = (fs::temp_directory_path() / "vantorel-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    home_.set((root_ / "home").string());
    tmpdir_.set((root_ / "tmp").string());
  }
  void TearDown() override {
    // Cleared here as well, so the owner override does not outlive a test that stopped at an
    // assertion before clearing it itself.
    set_private_folder_owner_for_testing(std::nullopt);
    fs::current_path(old_cwd_);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  std::string home() const { return (root_ / "home").string(); }
  // TMPDIR points into the sandbox, so the fallback never touches the temporary folder shared by
  // all users.
  std::string fallback() const { return (root_ / "tmp" / "vantorel" / "output").string(); }
  // A regular file: nothing can be created below it.
  std::string blocked(const std::string& below) const {
    // A path below a regular file cannot be created and fails with "Not a directory", the cause
    // the tests expect.
    std::ofstream(root_ / "file") << "x";
    return (root_ / "file" / below).string();
  }

  fs::path root_;
  fs::path old_cwd_;
  // These restore HOME and TMPDIR when the fixture is destroyed, after TearDown has run.
  ScopedEnv home_{"HOME"};
  ScopedEnv tmpdir_{"TMPDIR"};
};

// With an empty argument, a single output goes to HOME/Compressed, while a watermark output goes
// straight to the fallback.
TEST_F(OutputFolders, EmptyArgumentGivesTheDefaultFolders) {
  const auto single = single_output_folder("");
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(*single, home() + "/Compressed");
  EXPECT_TRUE(fs::is_directory(*single));

  const auto watermark = watermark_output_folder("");
  ASSERT_TRUE(watermark) << watermark.error();
  EXPECT_EQ(*watermark, fallback());
  EXPECT_TRUE(fs::is_directory(*watermark));
  EXPECT_EQ(fallback_folder(), fs::path(fallback()));

  EXPECT_EQ(batch_item_folder(""), fs::path(home()) / "Compressed");
}

TEST_F(OutputFolders, WithoutHomeTheDefaultComesFromThePasswordDatabase) {
  home_.unset();
  // Once HOME is unset, the default comes from the account's home directory as given by getpwuid.
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // batch_item_folder only chooses the folder: nothing is created in the real home.
  EXPECT_EQ(batch_item_folder(""), fs::path(entry->pw_dir) / "Compressed");
}

TEST_F(OutputFolders, TildeExpansion) {
  struct Case {
    std::optional<std::string> home;
    std::string argument;
    std::string resolved;  // the folder a single output and a watermark output resolve
  };
  const std::string h = home();
  // Only a leading "~/" is expanded, by plain joining: a HOME that ends in a slash gives a double
  // slash. A lone ~, ~name, an unset HOME, or a HOME that is not UTF-8 leave the argument as a
  // relative folder.
  const std::vector<Case> cases{
      {h, "~/Pictures/out", h + "/Pictures/out"},
      {h, "~/", h + "/"},
      {h + "/", "~/x", h + "//x"},
      {h, "~", "~"},              // a lone ~ is a relative folder
      {h, "~name/x", "~name/x"},  // so is ~name
      {std::nullopt, "~/y", "~/y"},
      {h + "/\xff", "~/z", "~/z"},  // HOME that is not UTF-8 is not used
  };
  for (const auto& c : cases) {
    if (c.home) {
      home_.set(*c.home);
    } else {
      home_.unset();
    }
    for (auto* resolve : {&single_output_folder, &watermark_output_folder}) {
      const auto folder = resolve(c.argument);
      ASSERT_TRUE(folder) << folder.error();
      EXPECT_EQ(*folder, c.resolved) << c.argument;
      EXPECT_TRUE(fs::is_directory(*folder)) << c.argument;
    }
    // A batch item's folder expands the home folder the same way.
    EXPECT_EQ(batch_item_folder(c.argument), fs::path(c.resolved)) << c.argument;
  }
  // With HOME unset, "~/y" was relative, so it was created below the sandbox that is the working
  // folder.
  EXPECT_TRUE(fs::is_directory(root_ / "~" / "y"));
}

TEST_F(OutputFolders, HomeThatIsNotUtf8IsTurnedIntoText) {
  // For the default folder a non-UTF-8 HOME is still used, with the bad byte turned into the
  // replacement character. This differs from ~/ expansion, which ignores such a HOME.
  home_.set(home() + "/h\xff");
  const auto folder = single_output_folder("");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, home() + "/h\xEF\xBF\xBD/Compressed");
  EXPECT_TRUE(fs::is_directory(*folder));
}

TEST_F(OutputFolders, RelativeAndExistingFoldersAreUsedAsTheyAre) {
  const auto relative = single_output_folder("out/sub");
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(*relative, "out/sub");
  EXPECT_TRUE(fs::is_directory(root_ / "out" / "sub"));

  // A folder that already exists is accepted as it stands by all three routes, and the file inside
  // it survives.
  std::ofstream(root_ / "out" / "keep.txt") << "kept";
  for (auto* resolve : {&single_output_folder, &watermark_output_folder}) EXPECT_EQ(resolve("out").value_or(""), "out");
  EXPECT_TRUE(create_batch_item_folder("out"));
  EXPECT_TRUE(fs::exists(root_ / "out" / "keep.txt"));
}

TEST_F(OutputFolders, NewFoldersGetAllPermissionsLessTheUmask) {
  // umask 027 takes the write bit from the group and all bits from others, so each level created,
  // the intermediate m included, ends at 0750.
  const mode_t old = ::umask(027);
  const auto folder = single_output_folder("m/n");
  ::umask(old);
  ASSERT_TRUE(folder);
  for (const char* f : {"m", "m/n"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << f;
  }
}

TEST_F(OutputFolders, FolderThatCannotBeCreated) {
  using namespace std::string_literals;
  struct Case {
    std::string folder;
    std::string cause;
  };
  // Three ways creation fails: a parent that is a file, a name already taken by a file, and a NUL
  // that the system would treat as the end of the name.
  const Case cases[] = {
      {blocked("sub"), "Not a directory"},
      {(root_ / "file").string(), "Not a directory"},  // the name is taken by a regular file
      // A NUL would cut the text short for the system: the folder is refused,
      // never created under the shorter name.
      {(root_ / "cut").string() + "\0tail"s, "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // On failure, a single output prints a warning with the folder and the cause and then falls
    // back. A watermark output falls back silently. A batch item reports the cause and never falls
    // back.
    testing::internal::CaptureStderr();
    const auto single = single_output_folder(c.folder);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "警告: 无法创建输出目录 '" + c.folder + "': " + c.cause + "，将使用临时目录\n");
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(*single, fallback());
    EXPECT_TRUE(fs::is_directory(*single));

    testing::internal::CaptureStderr();
    const auto watermark = watermark_output_folder(c.folder);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(watermark.value_or(""), fallback());

    const auto item = create_batch_item_folder(batch_item_folder(c.folder));
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error(), "无法创建输出目录: " + c.cause);
  }
  // The NUL case must not have created the shorter name, and the blocking file stays a regular
  // file.
  EXPECT_FALSE(fs::exists(root_ / "cut"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "file"));
}

TEST_F(OutputFolders, FallbackThatCannotBeCreatedEither) {
  const std::string bad = blocked("sub");
  // With TMPDIR itself below a file, the fallback fails too, so single and watermark outputs both
  // return the temporary-folder error.
  tmpdir_.set(bad);
  testing::internal::CaptureStderr();
  const auto single = single_output_folder(bad + "/x");
  // The warning about the first folder is captured only to keep it off the test output.
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error(), "无法创建临时输出目录: Not a directory");
  EXPECT_EQ(watermark_output_folder("").error(), "无法创建临时输出目录: Not a directory");
}

// The fallback folder lies in the temporary folder that every user shares:
// its two folders are made for this user alone, and a folder of this user's
// from before is kept, narrowed to 0700.
TEST_F(OutputFolders, FallbackFolderIsThisUsersAlone) {
  const fs::path vantorel = root_ / "tmp" / "vantorel";
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "made earlier with 0755" : "fresh");
    fs::remove_all(vantorel);
    if (earlier) {
      fs::create_directories(vantorel / "output");
      fs::permissions(vantorel, fs::perms(0755));
      fs::permissions(vantorel / "output", fs::perms(0755));
      std::ofstream(vantorel / "output" / "kept.png") << "x";
    }
    // Under umask 022 a fresh folder would get 0755, so finding 0700 shows that the mode is set
    // explicitly, and that an earlier 0755 folder is narrowed.
    const mode_t old = ::umask(022);
    const auto folder = watermark_output_folder("");
    ::umask(old);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, fallback());
    for (const fs::path& f : {vantorel, vantorel / "output"}) {
      struct stat st {};
      // lstat rather than stat, so a symbolic link standing in for either folder fails the S_ISDIR
      // check.
      ASSERT_EQ(::lstat(f.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << f;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << f;
      EXPECT_EQ(st.st_uid, ::geteuid()) << f;
    }
    // An earlier folder is reused rather than recreated, so its file survives only in that case.
    EXPECT_EQ(fs::exists(vantorel / "output" / "kept.png"), earlier);
  }
}

// A fallback folder that another user could have put there is never used:
// each way to the fallback fails with the cause, and nothing is created
// where a link leads.
TEST_F(OutputFolders, FallbackFolderOfAnotherUserOrThroughALinkIsRefused) {
  const fs::path tmp = root_ / "tmp";
  const fs::path theirs = root_ / "theirs";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string cause;
  };
  const std::vector<Case> cases{
      {"vantorel is a link", [&] { fs::create_directory_symlink(theirs, tmp / "vantorel"); },
       (tmp / "vantorel").string() + " is a symbolic link"},
      {"output is a link",
       [&] {
         fs::create_directory(tmp / "vantorel");
         fs::create_directory_symlink(theirs, tmp / "vantorel" / "output");
       },
       (tmp / "vantorel" / "output").string() + " is a symbolic link"},
      {"a link to nothing", [&] { fs::create_symlink(root_ / "nothing", tmp / "vantorel"); },
       (tmp / "vantorel").string() + " is a symbolic link"},
      {"another user's",
       [&] {
         fs::create_directories(tmp / "vantorel" / "output");
         // The test override makes the ownership check see a different owner, which imitates
         // another user's folder without a second account.
         set_private_folder_owner_for_testing(::geteuid() + 1);
       },
       (tmp / "vantorel").string() + " belongs to another user"},
      {"another user's, not there yet", [&] { set_private_folder_owner_for_testing(::geteuid() + 1); },
       (tmp / "vantorel").string() + " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty tmp and a "theirs" folder holding only an empty output
    // folder, so anything created through a link shows up in the checks at the end.
    fs::remove_all(tmp);
    fs::remove_all(theirs);
    fs::create_directory(tmp);
    fs::create_directories(theirs / "output");
    c.arrange();

    // Every route to the fallback is tried: watermark with an empty or an uncreatable folder,
    // single with an uncreatable folder, and a batch item given the fallback path directly.
    EXPECT_EQ(error_text(watermark_output_folder("")), "无法创建临时输出目录: " + c.cause);
    EXPECT_EQ(error_text(watermark_output_folder(blocked("w"))), "无法创建临时输出目录: " + c.cause);
    testing::internal::CaptureStderr();
    EXPECT_EQ(error_text(single_output_folder(blocked("s"))), "无法创建临时输出目录: " + c.cause);
    testing::internal::GetCapturedStderr();
    // A batch item's default folder without a home folder.
    EXPECT_EQ(error_text(create_batch_item_folder(fallback_folder())), "无法创建输出目录: " + c.cause);
    set_private_folder_owner_for_testing(std::nullopt);

    // "theirs" must still hold only its empty output folder: nothing was written where a link
    // leads.
    EXPECT_TRUE(fs::is_empty(theirs / "output"));
    EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1);
  }
}

TEST_F(OutputFolders, ConcurrentCreationOfOneFolderSucceedsEverywhere) {
  // Sixteen threads create the same four-level path at once. Each must succeed, so a level that
  // another thread made first has to count as success.
  const fs::path folder = root_ / "c" / "d" / "e" / "f";
  std::vector<std::thread> threads;
  std::array<bool, 16> ok{};
  for (std::size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&, i] { ok[i] = create_batch_item_folder(folder).has_value(); });
  }
  for (auto& t : threads) t.join();
  for (bool o : ok) EXPECT_TRUE(o);
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(FileNames, StemOfTheInput) {
  struct Case {
    const char* input;
    const char* stem;
  };
  // The stem drops only the last extension. Names without a usable stem give "output": an empty
  // name, a trailing slash, . or .., or bytes that are not UTF-8.
  for (const auto& c : {Case{"/a/b/photo.final.png", "photo.final"}, Case{"archive.tar.gz", "archive.tar"},
                        Case{"/x/.hidden", ".hidden"}, Case{"noext", "noext"}, Case{"dot.", "dot"},
                        Case{"/a/b/..", "output"}, Case{"/a/b/", "output"}, Case{"/a/.", "output"}, Case{"", "output"},
                        Case{"/a/bad\xff.png", "output"}, Case{"/a/图片.jpg", "图片"}}) {
    EXPECT_EQ(file_stem(c.input), c.stem) << c.input;
  }
}

TEST(FileNames, TemplatesAndSizeTag) {
  EXPECT_EQ(size_tag(800, 600), "800x600");
  EXPECT_EQ(size_tag(800, std::nullopt), "w800");
  EXPECT_EQ(size_tag(std::nullopt, 0), "h0");
  EXPECT_EQ(size_tag(std::nullopt, std::nullopt), "original");
  // The name joins stem, timestamp, Q with the quality, and the size tag with underscores, then
  // adds the extension. join_output puts exactly one slash between folder and name, whether or not
  // the folder ends in one.
  EXPECT_EQ(compressed_file_name(file_stem("/a/b/photo.final.png"), "20250101_093000", 80, size_tag(800, std::nullopt),
                                 "jpg"),
            "photo.final_20250101_093000_Q80_w800.jpg");
  EXPECT_EQ(watermarked_file_name("photo", "20250101_093000", "png"), "photo_watermarked_20250101_093000.png");
  EXPECT_EQ(join_output("/o", "n.jpg"), fs::path("/o/n.jpg"));
  EXPECT_EQ(join_output("/o/", "n.jpg"), fs::path("/o/n.jpg"));
  EXPECT_EQ(join_output("out", "n.jpg"), fs::path("out/n.jpg"));
}

TEST(FileNames, TimestampIsTheLocalTime) {
  const auto format = [](std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local));
  };
  // The clock's: one of the seconds between the reads before and after,
  // however far apart a busy machine puts them.
  const std::time_t before = std::time(nullptr);
  const std::string stamp = timestamp_now();
  const std::time_t after = std::time(nullptr);
  EXPECT_THAT(stamp, testing::MatchesRegex("[0-9]{8}_[0-9]{6}"));
  bool seen = false;
  // Every second from before to after is tried, so a stamp taken across a second boundary still
  // matches.
  for (std::time_t t = before; t <= after && !seen; ++t) seen = stamp == format(t);
  EXPECT_TRUE(seen) << stamp;

  // A fixed time, in the local time zone.
  const char* zone = std::getenv("TZ");
  const std::optional<std::string> old_zone = zone ? std::optional<std::string>(zone) : std::nullopt;
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // fix_timestamp_time pins the instant, so switching TZ to JST-9 only moves the local rendering
  // nine hours later than under UTC0.
  fix_timestamp_time(1735723800);
  EXPECT_EQ(timestamp_now(), "20250101_093000");
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  EXPECT_EQ(timestamp_now(), "20250101_183000");
  // Unpinning the clock and restoring TZ with tzset keeps later tests on the real clock and zone.
  fix_timestamp_time(std::nullopt);
  if (old_zone) {
    ::setenv("TZ", old_zone->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(PathToText, IllFormedSequencesBecomeReplacementCharacters) {
  // r is the UTF-8 encoding of the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Ill-formed bytes are replaced by maximal subparts. A truncated but valid prefix becomes one
  // replacement. Overlong forms, surrogates and values above the Unicode range become one
  // replacement per byte.
  for (const auto& c : {Case{"/ok/ü/水/😀", "/ok/ü/水/😀"}, Case{"a\xff", "a" + r},
                        Case{"\xe6\xb0", r},                      // truncated: one maximal subpart
                        Case{"\xf0\x9f\x98.", r + "."},           // truncated four-byte sequence
                        Case{"\xc0\xaf", r + r},                  // overlong
                        Case{"\xed\xa0\x80", r + r + r},          // surrogate
                        Case{"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
                        Case{"\x80x", r + "x"}}) {
    EXPECT_EQ(path_to_text(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace vantorel
