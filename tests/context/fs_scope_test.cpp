// The file-system scope: the compiled entries over a temporary home, attempts
// to leave the scope, and the paths added by drops and dialog picks.
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "context/fs_scope.hpp"

namespace vantorel::context {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree under a new temporary folder: a home and an outside folder, links
// crossing between them in both directions, a two-link loop, and user folders where the desktop
// exists, the download folder does not, and the document folder is unresolved.
class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing X's of the array in place, so after success `pattern` holds
    // the name of the folder it created; the ASSERT ends SetUp if creation fails.
    char pattern[] = "/tmp/vantorel-scope-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    outside_ = root_ / "outside";
    // Folders come first so the files below can be written; create_directories also makes every
    // missing parent.
    for (const fs::path& dir :
         {home_ / "Pictures" / "trip", home_ / "Desktop", outside_ / "album" / "sub", outside_ / "picked" / "deeper"}) {
      fs::create_directories(dir);
    }
    for (const fs::path& file :
         {home_ / "a.png", home_ / "Pictures" / "trip" / "b.jpg", outside_ / "secret.txt", outside_ / "album" / "c.png",
          outside_ / "album" / "sub" / "d.png", outside_ / "picked" / "e.png", outside_ / "picked" / "deeper" / "f.png",
          outside_ / "single.png", outside_ / "other.png"}) {
      // Each file gets one byte; the temporary stream is closed at the end of the statement, so
      // the file is on disk before any check runs.
      std::ofstream(file) << "x";
    }
    fs::create_symlink(outside_, home_ / "escape");                      // folder link leaving home
    fs::create_symlink(outside_ / "secret.txt", home_ / "secret-link");  // file link leaving home
    fs::create_symlink(home_ / "a.png", outside_ / "into-home.png");     // link from outside into home
    // The two relative links name each other, so resolving either never reaches a real entry; the
    // escape tests expect the scope to refuse this loop.
    fs::create_symlink("loop-b", home_ / "loop-a");
    fs::create_symlink("loop-a", home_ / "loop-b");
    dirs_.home = home_;
    dirs_.desktop = home_ / "Desktop";
    dirs_.download = home_ / "Downloads";  // does not exist
    dirs_.document = std::nullopt;         // unresolved
  }
  // remove_all deletes the links themselves without following them, so the home file they point at
  // is removed only once, as part of the tree.
  void TearDown() override { fs::remove_all(root_); }

  // Builds the scope from the access table the application context ships with, resolved against
  // this test's user folders, so these tests check the real compiled entries.
  FsScope compiled() const { return FsScope::from_table(context_access(), dirs_); }
  static const AccessTable& context_access() {
    // The context is built once, on first use, and shared by every test of the fixture; tests only
    // read its const access table.
    static const AppContext ctx = std::move(build_context(PageAssets()).value());
    return ctx.access;
  }
  // check takes text, so paths are passed as strings; doubled slashes, dots and percent signs
  // reach it exactly as written.
  std::string s(const fs::path& p) const { return p.string(); }

  fs::path root_, home_, outside_;
  UserDirs dirs_;
};

// Paths that do not exist yet, such as not-yet-there.png or a file under the missing Downloads
// folder, are still allowed, so the shipped entry covers home and anything below it whether or not
// it is on disk.
TEST_F(FsScopeTest, CompiledScopeIsTheHomeFolderAndBelow) {
  const FsScope scope = compiled();
  for (const fs::path& ok : {home_, home_ / "a.png", home_ / "Pictures" / "trip" / "b.jpg", home_ / "not-yet-there.png",
                             home_ / "Desktop", home_ / "Downloads" / "x.png"}) {
    // On success check yields the path it would open, which for these already plain paths is the
    // path itself.
    auto r = scope.check(s(ok));
    ASSERT_TRUE(r) << ok << ": " << r.error();
    EXPECT_EQ(*r, ok);
  }
  // root_ is the parent of home, so refusing it shows that only home and what lies below it match,
  // not its ancestors.
  for (const fs::path& no : {outside_ / "secret.txt", root_, fs::path("/etc/passwd"), fs::path("/")}) {
    auto r = scope.check(s(no));
    ASSERT_FALSE(r) << no;
    EXPECT_EQ(r.error(), "forbidden path: " + s(no));
  }
}

// Each case pairs an input text with the resolved path it should open, or nullopt when it must be
// refused with the input text in the error.
TEST_F(FsScopeTest, NoEscapeByDotsLinksSlashesOrEncoding) {
  const FsScope scope = compiled();
  struct Case {
    std::string path;
    std::optional<fs::path> opens;  // nullopt: refused
  };
  const std::string h = s(home_);
  // Worked case: with escape linking to outside, "home/escape/../home/a.png" resolves to
  // outside/.., which is root, then to root/home/a.png, so it is allowed.
  // "escape/../../home/a.png" climbs one folder further, to the folder above root, and so is
  // refused. Percent escapes are not decoded, so they stay literal names inside home. The
  // six-character string keeps its embedded NUL and is refused.
  const Case cases[] = {
      {h + "/../outside/secret.txt", std::nullopt},
      {h + "/Pictures/../../outside/secret.txt", std::nullopt},
      {h + "/nope/../../outside/secret.txt", std::nullopt},
      {h + "/escape/secret.txt", std::nullopt},
      {h + "/escape", std::nullopt},
      {h + "/escape/../home/a.png", home_ / "a.png"},  // ".." after a link leaves from its target
      {h + "/secret-link", std::nullopt},
      {h + "/loop-a", std::nullopt},
      {"relative/a.png", std::nullopt},
      {"", std::nullopt},
      {std::string("/tmp\0/x", 6), std::nullopt},
      {h + "/Pictures/../a.png", home_ / "a.png"},
      {h + "//Pictures///trip//b.jpg", home_ / "Pictures" / "trip" / "b.jpg"},
      {h + "/./Pictures/./trip/./b.jpg", home_ / "Pictures" / "trip" / "b.jpg"},
      {"//" + h.substr(1) + "/a.png", home_ / "a.png"},
      {h + "/%2e%2e/outside/secret.txt", home_ / "%2e%2e" / "outside" / "secret.txt"},
      {h + "/..%2foutside/secret.txt", home_ / "..%2foutside" / "secret.txt"},
      {s(outside_ / "into-home.png"), home_ / "a.png"},  // a link into the scope opens its target
      {h + "/escape/../../home/a.png", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = scope.check(c.path);
    if (c.opens) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, *c.opens) << c.path;
    } else {
      // The streamed message, and with it *r, is evaluated only when the assertion fails, that is,
      // only when r does hold a path.
      ASSERT_FALSE(r) << c.path << " opened " << *r;
      EXPECT_EQ(r.error(), "forbidden path: " + c.path);
    }
  }
}

// The home folder is given through a link. The compiled entry matches the real folder: a path
// spelled through the link resolves to the real home path, and an escape link below it is still
// refused.
TEST_F(FsScopeTest, HomeBehindALinkStillMatches) {
  const fs::path linked_home = root_ / "home-link";
  fs::create_symlink(home_, linked_home);
  dirs_.home = linked_home;
  const FsScope scope = compiled();
  EXPECT_EQ(scope.check(s(linked_home / "a.png")).value(), home_ / "a.png");
  EXPECT_TRUE(scope.check(s(home_ / "a.png")));
  EXPECT_FALSE(scope.check(s(linked_home / "escape" / "secret.txt")));
}

// Without resolved user folders, the shipped entries match nothing, not even "/". In a hand-made
// table, entries whose variable is unresolved here and a relative entry likewise add nothing, so
// even a file in home is refused.
TEST_F(FsScopeTest, UnresolvedVariablesMatchNothing) {
  UserDirs none;
  const FsScope empty = FsScope::from_table(context_access(), none);
  EXPECT_FALSE(empty.check(s(home_ / "a.png")));
  EXPECT_FALSE(empty.check("/"));

  AccessTable table;
  // The fs scope's allow list holds JSON objects whose "path" key carries the pattern, with a
  // leading variable or an absolute path.
  table.global_scopes["fs"].allow = {nlohmann::json{{"path", "$DOCUMENT/**"}}, nlohmann::json{{"path", "$APPDATA/**"}},
                                     nlohmann::json{{"path", "relative/**"}}};
  const FsScope scope = FsScope::from_table(table, dirs_);
  EXPECT_FALSE(scope.check(s(home_ / "a.png")));
}

TEST_F(FsScopeTest, PatternsWithinComponentsAndDeniedEntries) {
  AccessTable table;
  table.global_scopes["fs"].allow = {nlohmann::json{{"path", "$HOME/*.png"}},
                                     nlohmann::json{{"path", s(outside_) + "/album/**"}}};
  // This deny entry lies inside an allowed subtree; album/c.png stays allowed while
  // album/sub/d.png is refused, so the deny wins where both match.
  table.global_scopes["fs"].deny = {nlohmann::json{{"path", s(outside_) + "/album/sub/**"}}};
  const FsScope scope = FsScope::from_table(table, dirs_);
  EXPECT_TRUE(scope.check(s(home_ / "a.png")));
  EXPECT_FALSE(scope.check(s(home_ / "Pictures")));
  EXPECT_FALSE(scope.check(s(home_ / "Pictures" / "x.png"))) << "* stays within one component";
  EXPECT_TRUE(scope.check(s(outside_ / "album" / "c.png")));
  EXPECT_FALSE(scope.check(s(outside_ / "album" / "sub" / "d.png")));
}

// Drops and picks add entries at runtime to a scope already compiled, which is why this scope is
// not const.
TEST_F(FsScopeTest, DropsAndPicksWidenTheScope) {
  FsScope scope = compiled();
  const std::string single = s(outside_ / "single.png");
  EXPECT_EQ(scope.check(single).error(), "forbidden path: " + single);

  scope.allow_dropped(single);  // a dropped file: that file alone
  EXPECT_TRUE(scope.check(single));
  EXPECT_FALSE(scope.check(s(outside_ / "other.png")));
  // A dropped file allows no path below it; single.png/x is refused.
  EXPECT_FALSE(scope.check(s(outside_ / "single.png" / "x")));

  scope.allow_dropped(s(outside_ / "album"));  // a dropped folder: everything below it
  EXPECT_TRUE(scope.check(s(outside_ / "album")));
  EXPECT_TRUE(scope.check(s(outside_ / "album" / "sub" / "d.png")));
  // This text normalises to outside/secret.txt, which is not under album, so the ".." cannot climb
  // out of the dropped folder.
  EXPECT_FALSE(scope.check(s(outside_ / "album" / ".." / "secret.txt")));
  // "albumx" shares its first characters with "album" but is another component, so matching is by
  // whole components, not by text prefix.
  EXPECT_FALSE(scope.check(s(outside_ / "albumx")));

  scope.allow_picked(s(outside_ / "picked"), false);  // a picked folder: its direct entries
  EXPECT_TRUE(scope.check(s(outside_ / "picked")));
  EXPECT_TRUE(scope.check(s(outside_ / "picked" / "e.png")));
  EXPECT_TRUE(scope.check(s(outside_ / "picked" / "deeper")));
  // A non-recursive pick covers the folder and its direct entries only; f.png sits two levels
  // down.
  EXPECT_FALSE(scope.check(s(outside_ / "picked" / "deeper" / "f.png")));

  // Picking the same folder again with the recursive flag set widens the earlier entry to the
  // whole subtree.
  scope.allow_picked(s(outside_ / "picked"), true);  // recursive when asked
  EXPECT_TRUE(scope.check(s(outside_ / "picked" / "deeper" / "f.png")));

  scope.allow_picked(s(outside_ / "secret.txt"), false);  // a picked file alone
  EXPECT_TRUE(scope.check(s(outside_ / "secret.txt")));

  // A relative path adds nothing: root_ stays refused afterwards.
  scope.allow_path("relative/path", AllowKind::Recursive);  // ignored
  EXPECT_FALSE(scope.check(s(root_)));
}

// The empty table starts the scope with no entries, so anything allowed here comes from the
// dropped link alone.
TEST_F(FsScopeTest, DroppedLinkAllowsItsTarget) {
  FsScope scope = FsScope::from_table(AccessTable{}, dirs_);
  const fs::path link = root_ / "link-to-album";
  fs::create_symlink(outside_ / "album", link);
  scope.allow_dropped(s(link));
  // A path through the dropped link opens the link's target. The target folder itself is allowed
  // too, spelled directly.
  EXPECT_EQ(scope.check(s(link / "c.png")).value(), outside_ / "album" / "c.png");
  EXPECT_TRUE(scope.check(s(outside_ / "album" / "sub" / "d.png")));
}

// One thread adds 64 file entries while another checks those paths 50 times over. The reader's
// results are discarded, since each check may come before or after its entry is added. Only the
// end state is tested: after both joins every file must be allowed.
TEST_F(FsScopeTest, AdditionsAreSeenByConcurrentChecks) {
  FsScope scope = FsScope::from_table(AccessTable{}, dirs_);
  std::vector<fs::path> files;
  files.reserve(64);
  // The files are never created; file-only entries are accepted for paths that are not on disk.
  for (int i = 0; i < 64; ++i) files.push_back(outside_ / ("f" + std::to_string(i) + ".png"));
  std::thread writer([&] {
    for (const auto& f : files) scope.allow_path(s(f), AllowKind::FileOnly);
  });
  std::thread reader([&] {
    for (int round = 0; round < 50; ++round) {
      for (const auto& f : files) (void)scope.check(s(f));
    }
  });
  // Both joins come before the final checks, so every addition has finished when they run.
  writer.join();
  reader.join();
  for (const auto& f : files) EXPECT_TRUE(scope.check(s(f))) << f;
}

// Normalisation is purely lexical: ".." at the root stays at the root, so "/../../x" becomes "/x";
// missing folders are fine; percent text is kept. A relative or empty input yields nothing.
TEST(NormalizePath, Lexical) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/no-such-dir/./a//b/../c", "/no-such-dir/a/c"},
      {"/no-such-dir/%2e%2e", "/no-such-dir/%2e%2e"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_path(in), std::filesystem::path(out)) << in;
  EXPECT_FALSE(normalize_path("a/b"));
  EXPECT_FALSE(normalize_path(""));
}

// HOME and XDG_CONFIG_HOME point into a temporary folder whose user-dirs.dirs has a "$HOME" entry
// that gets expanded, an absolute entry that is kept, and a relative entry that is ignored.
TEST(UserDirsTest, HomeAndXdgUserDirs) {
  char pattern[] = "/tmp/vantorel-dirs-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "cfg");
  std::ofstream(root / "cfg" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                    "XDG_DOWNLOAD_DIR=\"/data/dl\"\n"
                                                    "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n";
  const char* old_home = std::getenv("HOME");
  const char* old_cfg = std::getenv("XDG_CONFIG_HOME");
  // The values are copied because the text getenv returned may be overwritten by the setenv calls
  // that follow.
  const std::string saved_home = old_home ? old_home : "", saved_cfg = old_cfg ? old_cfg : "";
  ::setenv("HOME", (root / "h").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  const UserDirs dirs = UserDirs::from_environment();
  // Each variable is restored, or unset if it was absent before, right after the one call that
  // reads it.
  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
  old_cfg ? ::setenv("XDG_CONFIG_HOME", saved_cfg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  // The folder is removed before the checks; from_environment has already read everything it needs
  // from it.
  fs::remove_all(root);

  EXPECT_EQ(dirs.home, root / "h");
  EXPECT_EQ(dirs.desktop, root / "h" / "Schreibtisch");
  EXPECT_EQ(dirs.download, fs::path("/data/dl"));
  EXPECT_EQ(dirs.document, root / "h" / "Documents") << "an invalid entry keeps the default";
}

// The home folder is the output folders' (HOME as set): a relative one
// resolves none of the scope's variables.
TEST(UserDirsTest, RelativeHomeResolvesNothing) {
  // HOME is saved as text before setenv can overwrite the memory that getenv pointed to.
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", "relative/home", 1);
  const UserDirs dirs = UserDirs::from_environment();
  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");

  // A relative HOME is kept as the home value, but none of the folders derived from it is
  // resolved.
  EXPECT_EQ(dirs.home, fs::path("relative/home"));
  EXPECT_FALSE(dirs.desktop);
  EXPECT_FALSE(dirs.download);
  EXPECT_FALSE(dirs.document);
}

}  // namespace
}  // namespace vantorel::context
