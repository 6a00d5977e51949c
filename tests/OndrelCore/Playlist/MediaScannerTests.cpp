#include "OndrelCore/Playlist/MediaScanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Foundation/Collation.h"
#include "support/Unprivileged.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// A temporary tree:
//   F/Track 10.mp3, F/track 2.MP3, F/b.mp3, F/Sub/a.mp3, F/Album.flac/inner.mp3 (a folder with an
//   audio extension), F/alias.mp3 (link to b.mp3), F/linked (link to the folder Outside),
//   F/cover.jpg, F/.hidden.mp3, F/.git/x.mp3, F/song.ogg, F/song.opus, F/noext, F/list.m3u
//   Outside/z.mp3
class MediaScannerTests : public ::testing::Test {
 protected:
  void SetUp() override {
    setCollationLocale("en_US");
    char dir[] = "/tmp/ondrel-scan-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    folder_ = root_ + "/F";
    for (const char* name : {"Track 10.mp3", "track 2.MP3", "b.mp3", "Sub/a.mp3", "Album.flac/inner.mp3",
                             "cover.jpg", ".hidden.mp3", ".git/x.mp3", "song.ogg", "song.opus", "noext"})
      touch(folder_ + "/" + name);
    touch(root_ + "/Outside/z.mp3");
    fs::create_symlink(folder_ + "/b.mp3", folder_ + "/alias.mp3");
    fs::create_directory_symlink(root_ + "/Outside", folder_ + "/linked");
    std::ofstream(folder_ + "/list.m3u") << "#EXTINF:42,Gone\n/nowhere/gone.mp3\nrel.ogg\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  static void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
  }
  URL at(const std::string& relative) const { return URL::fileURL(folder_ + "/" + relative); }
  std::vector<std::string> paths(const std::vector<PlaylistEntry>& entries) const {
    std::vector<std::string> result;
    for (const auto& entry : entries) {
      std::string path = entry.url.path();
      if (path.rfind(folder_ + "/", 0) == 0) path = path.substr(folder_.size() + 1);
      result.push_back(path);
    }
    return result;
  }

  std::string root_, folder_;
};

TEST_F(MediaScannerTests, FolderGivesPlayableFilesInNaturalOrderOfFullPaths) {
  const auto entries = MediaScanner::expand({URL::fileURL(folder_)});
  EXPECT_EQ(paths(entries), (std::vector<std::string>{"Album.flac", "Album.flac/inner.mp3", "alias.mp3",
                                                      "b.mp3", "Sub/a.mp3", "track 2.MP3", "Track 10.mp3"}));
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.title, std::nullopt);
    EXPECT_EQ(entry.duration, std::nullopt);
  }
  // A trailing slash on the folder changes nothing.
  EXPECT_EQ(MediaScanner::expand({URL::fileURL(folder_ + "/")}), entries);
}

TEST_F(MediaScannerTests, InputOrderAndDuplicatesHold) {
  const auto entries = MediaScanner::expand(
      {at("b.mp3"), at("Sub"), at("missing.mp3"), at("song.ogg"), at("noext"), at(".hidden.mp3"),
       at("list.m3u"), at("Sub/a.mp3"), at("cover.jpg"), at("linked")});
  EXPECT_EQ(paths(entries), (std::vector<std::string>{"b.mp3", "Sub/a.mp3", ".hidden.mp3", "/nowhere/gone.mp3",
                                                      "rel.ogg", "Sub/a.mp3", "linked/z.mp3"}));
  // A link to a folder given directly is walked; inside a walk it is not entered.
  // The playlist's entries come unchecked, with the playlist's own title and duration.
  EXPECT_EQ(entries[3].title, "Gone");
  EXPECT_EQ(entries[3].duration, 42);
}

TEST_F(MediaScannerTests, NothingUsableGivesNothing) {
  EXPECT_TRUE(MediaScanner::expand({}).empty());
  EXPECT_TRUE(MediaScanner::expand({at("missing"), URL::fileURL(root_ + "/none/x.mp3")}).empty());
  // A folder holding only a playlist: playlists found in a walk are not read.
  const std::string lists = root_ + "/Lists";
  fs::create_directory(lists);
  fs::copy_file(folder_ + "/list.m3u", lists + "/list.m3u");
  EXPECT_TRUE(MediaScanner::expand({URL::fileURL(lists)}).empty());
  EXPECT_EQ(MediaScanner::expand({URL::fileURL(lists + "/list.m3u")}).size(), 2u);
}

// Root reads every folder, so the walk runs as an unprivileged user that owns the tree.
TEST_F(MediaScannerTests, UnreadableSubfolderIsPassedOver) {
  const auto user = testing::unprivilegedUser();
  ASSERT_TRUE(user) << "no unprivileged user \"nobody\" to run as";
  testing::giveToUnprivilegedUser(root_, *user);
  fs::permissions(folder_ + "/Sub", fs::perms::none);
  const std::string account = testing::runAsUnprivileged(*user, [&] {
    std::string listed;
    for (const std::string& path : paths(MediaScanner::expand({URL::fileURL(folder_)}))) listed += path + "\n";
    return listed;
  });
  fs::permissions(folder_ + "/Sub", fs::perms::owner_all);
  EXPECT_EQ(account, "Album.flac\nAlbum.flac/inner.mp3\nalias.mp3\nb.mp3\ntrack 2.MP3\nTrack 10.mp3\n");
}

TEST(MediaScannerExtensions, IsAudioLooksAtTheExtensionOnly) {
  for (const char* name : {"a.mp3", "Track.FLAC", "x.m4b", "x.aifc", "x.Wave", "x.caf", "x.MP4"})
    EXPECT_TRUE(MediaScanner::isAudio(URL::fileURL(std::string("/m/") + name))) << name;
  for (const char* name : {"a.ogg", "a.opus", "noext", "a.mp3.part", "list.m3u"})
    EXPECT_FALSE(MediaScanner::isAudio(URL::fileURL(std::string("/m/") + name))) << name;
  EXPECT_EQ(MediaScanner::audioExtensions.size(), 12u);
}

}  // namespace
}  // namespace ondrel
