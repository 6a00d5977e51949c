/*
 * Checks where the application keeps its files: the XDG base folders, the product folders inside
 * them, the home and music folders, and the making of private directories. Each test sets the
 * environment variables it depends on through scoped objects and then calls the static Folders
 * functions, so these must read the environment on each call and not remember an earlier answer.
 * Tests that touch the disk work in a temporary folder.
 */
#include "Platform/Foundation/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "RuntimeTestSupport.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;

TEST(FoldersTest, BaseFoldersUseTheVariableOnlyWhenAbsolute) {
  ScopedEnvironment home("HOME", "/home/listener");
  struct Base {
    const char* variable;
    fs::path (*folder)();
    const char* fallback;
  } bases[] = {
      {"XDG_DATA_HOME", Folders::dataHome, "/home/listener/.local/share"},
      {"XDG_CONFIG_HOME", Folders::configHome, "/home/listener/.config"},
      {"XDG_CACHE_HOME", Folders::cacheHome, "/home/listener/.cache"},
      {"XDG_STATE_HOME", Folders::stateHome, "/home/listener/.local/state"},
  };
  // A value counts only if it starts with a slash; unset, empty and relative values, "./dot"
  // included, all give the fallback under HOME.
  struct Setting {
    std::optional<std::string> value;
    bool used;
  } settings[] = {{std::nullopt, false}, {"", false}, {"relative/dir", false}, {"./dot", false},
                  {"/custom/place", true}};
  for (const Base& base : bases) {
    for (const Setting& setting : settings) {
      ScopedEnvironment variable(base.variable, setting.value);
      EXPECT_EQ(base.folder(), setting.used ? fs::path(*setting.value) : fs::path(base.fallback))
          << base.variable << "=" << setting.value.value_or("(unset)");
    }
  }
}

TEST(FoldersTest, ProductFoldersSitInTheirBaseFolders) {
  // Four different roots make a folder built on the wrong base show up: logs belong under the
  // state root, not the cache root.
  ScopedEnvironment data("XDG_DATA_HOME", "/d");
  ScopedEnvironment config("XDG_CONFIG_HOME", "/c");
  ScopedEnvironment cache("XDG_CACHE_HOME", "/k");
  ScopedEnvironment state("XDG_STATE_HOME", "/s");
  EXPECT_EQ(Folders::applicationSupport(), fs::path("/d/Ondrel"));
  EXPECT_EQ(Folders::caches(), fs::path("/k/Ondrel"));
  EXPECT_EQ(Folders::logs(), fs::path("/s/Ondrel/Logs"));
  EXPECT_EQ(Folders::preferencesFile(), fs::path("/c/Ondrel/preferences.json"));
}

TEST(FoldersTest, HomeFallsBackToThePasswordDatabase) {
  passwd* entry = ::getpwuid(::getuid());
  // The same rule as for HOME applies to the database entry: a missing or relative directory is
  // not used, and the root folder takes its place.
  const fs::path fromDatabase = entry && entry->pw_dir && entry->pw_dir[0] == '/' ? entry->pw_dir : "/";
  for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""},
                                           std::optional<std::string>{"relative"}}) {
    ScopedEnvironment home("HOME", value);
    EXPECT_EQ(Folders::home(), fromDatabase);
  }
  ScopedEnvironment home("HOME", "/somewhere");
  EXPECT_EQ(Folders::home(), fs::path("/somewhere"));
}

TEST(FoldersTest, MusicFolderComesFromUserDirsElseHomeMusic) {
  TemporaryFolder folder;
  ScopedEnvironment home("HOME", "/home/listener");
  ScopedEnvironment config("XDG_CONFIG_HOME", folder.path().string());
  // The last assignment wins, a backslash-escaped quote becomes a plain quote, and $HOME expands
  // to the HOME set above. A value that is relative, unterminated or the home folder itself gives
  // the default Music folder.
  struct Case {
    const char* contents;  // nullptr: no user-dirs.dirs
    const char* music;
  } cases[] = {
      {nullptr, "/home/listener/Music"},
      {"XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "/home/listener/Musik"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"/srv/media/music\"\n", "/srv/media/music"},
      {"XDG_MUSIC_DIR=\"$HOME/My \\\"Songs\\\"\"\n", "/home/listener/My \"Songs\""},
      {"XDG_MUSIC_DIR=\"$HOME/\"\n", "/home/listener/Music"},  // the home folder: disabled
      {"XDG_MUSIC_DIR=\"$HOME\"\n", "/home/listener/Music"},
      {"XDG_MUSIC_DIR=\"relative\"\n", "/home/listener/Music"},
      {"XDG_MUSIC_DIR=\"$HOME/unterminated\n", "/home/listener/Music"},
      {"XDG_MUSIC_DIR=\"$HOME/First\"\nXDG_MUSIC_DIR=\"$HOME/Second\"\n", "/home/listener/Second"},
  };
  for (const Case& c : cases) {
    // Removing the previous case's file keeps the nullptr case true wherever it stands in the
    // table. The temporary stream below closes at the end of its statement, so the contents are on
    // disk before music() reads them.
    fs::remove(folder.path() / "user-dirs.dirs");
    if (c.contents) std::ofstream(folder.path() / "user-dirs.dirs") << c.contents;
    EXPECT_EQ(Folders::music(), fs::path(c.music)) << (c.contents ? c.contents : "(none)");
  }
}

TEST(FoldersTest, EnsureDirectoryMakesPrivateFoldersAndRefusesFiles) {
  TemporaryFolder folder;
  const fs::path deep = folder.path() / "a" / "b" / "c";
  EXPECT_EQ(Folders::ensureDirectory(deep), deep);
  EXPECT_TRUE(fs::is_directory(deep));
  struct stat info {};
  // The topmost new folder is checked, not the deepest, because every level that had to be made
  // must be private, not just the leaf.
  ASSERT_EQ(::stat((folder.path() / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NO_THROW(Folders::ensureDirectory(deep));  // already there

  std::ofstream(folder.path() / "file") << "x";
  EXPECT_THROW(Folders::ensureDirectory(folder.path() / "file"), fs::filesystem_error);
  EXPECT_THROW(Folders::ensureDirectory(folder.path() / "file" / "below"), fs::filesystem_error);
}

}  // namespace
}  // namespace ondrel
