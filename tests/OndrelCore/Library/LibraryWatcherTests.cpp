// The folder watcher: batching and filtering on virtual time with injected events, then the real
// inotify watcher on a temporary folder with a short latency.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "OndrelCore/Library/LibraryWatcher.h"
#include "Platform/Foundation/RuntimeTestSupport.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using Change = LibraryWatchChange;
using Kind = LibraryWatchBatch::Kind;

// An empty optional means the event is ignored, while an empty string names the watched folder
// itself, so "Song.mp3" gives "" and not nothing. An audio file maps to the folder that holds it,
// and a changed folder maps to its parent. A component starting with a dot hides what lies below
// it, at any depth. The extension counts on the last component alone, as the folder called
// "Album.mp3" shows.
TEST(LibraryWatchBatch, FiltersEventsDownToFolders) {
  struct Case {
    std::string path;
    bool isFolder;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"Artist/Album/01 Song.mp3", false, "Artist/Album"},
      {"Artist/Album/cover.jpg", false, std::nullopt},
      {"Artist/Album/.x.mp3", false, std::nullopt},
      {".hidden/a.mp3", false, std::nullopt},
      {"Artist/.hidden/Album", true, std::nullopt},
      {"Artist/New Album", true, "Artist"},
      {"Song.mp3", false, ""},
      {"Artist/SONG.FLAC", false, "Artist"},
      {"Artist/noextension", false, std::nullopt},
      {"Artist/Album.mp3/cover.jpg", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LibraryWatchBatch::folderOf(c.path, c.isFolder), c.folder) << c.path;
  }
}

TEST(LibraryWatchBatch, GathersForTheLatencyFromTheFirstEvent) {
  LibraryWatchBatch batch(2.0);
  batch.add({Kind::item, "Artist/cover.jpg", false}, 0.5);
  EXPECT_FALSE(batch.due());  // nothing relevant yet
  batch.add({Kind::item, "A/1.mp3", false}, 1.0);
  batch.add({Kind::item, "B/2.mp3", false}, 2.5);
  batch.add({Kind::item, "A/3.mp3", false}, 2.9);
  EXPECT_EQ(batch.due(), 3.0);
  EXPECT_FALSE(batch.takeDue(2.99));
  // The due time itself counts as due, while 2.99 is still too early. Folder A had two events but
  // appears once.
  EXPECT_EQ(batch.takeDue(3.0), Change::folders({"A", "B"}));
  EXPECT_FALSE(batch.due());
  EXPECT_FALSE(batch.takeDue(10.0));
  // The next event opens a new batch.
  batch.add({Kind::item, "C/4.mp3", false}, 10.0);
  EXPECT_EQ(batch.takeDue(12.0), Change::folders({"C"}));
}

// One such event outweighs the folders gathered before and after it, since the batch can no longer
// name what changed. It doesn't restart the window either: the item at 0.0 still makes the batch
// due at 2.0.
TEST(LibraryWatchBatch, LostEventsRootChangesAndRefusalsGiveEverything) {
  for (Kind kind : {Kind::lost, Kind::rootChanged, Kind::refused}) {
    LibraryWatchBatch batch(2.0);
    batch.add({Kind::item, "A/1.mp3", false}, 0.0);
    // These kinds carry an empty path, so the kind alone has to decide the result.
    batch.add({kind, {}, false}, 1.0);
    batch.add({Kind::item, "B/2.mp3", false}, 1.5);
    EXPECT_EQ(batch.takeDue(2.0), Change::everything());
    // After the hand-over the batch is plain again.
    batch.add({Kind::item, "B/2.mp3", false}, 3.0);
    EXPECT_EQ(batch.takeDue(5.0), Change::folders({"B"}));
  }
}

// Collects the watcher's reports from its thread.
class Reports {
 public:
  // The callback keeps a bare pointer to this object, so the object must outlive the watcher that
  // calls it.
  LibraryWatcher::OnChange callback() {
    return [this](const Change& change) {
      std::lock_guard lock(mutex_);
      changes_.push_back(change);
      wake_.notify_all();
    };
  }
  // Takes the oldest report, waiting up to the deadline if there is none. The predicate is checked
  // before waiting, so a report that came earlier isn't missed, and a deadline of zero just looks
  // at what is already there.
  std::optional<Change> next(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, deadline, [this] { return !changes_.empty(); })) return std::nullopt;
    Change change = changes_.front();
    changes_.pop_front();
    return change;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Change> changes_;
};

// The stream is a temporary, so the file is written and closed by the time this returns.
void touch(const fs::path& file) { std::ofstream(file) << "x"; }

// The member order matters: root is computed from temp, and watcher is declared after reports so
// that it is destroyed first, while the object its callback points to still exists.
struct WatchedTree {
  testing::TemporaryFolder temp;
  fs::path root = temp.path() / "Music" / "Library";
  Reports reports;
  std::unique_ptr<LibraryWatcher> watcher;

  WatchedTree() {
    fs::create_directories(root / "Artist" / "Album");
    fs::create_directories(root / ".hidden");
    fs::create_directories(temp.path() / "Outside");
    // The folders are made before the watcher starts, so their creation is not among the changes
    // the tests expect. The latency of 0.05 s keeps the steps short.
    watcher = LibraryWatcher::make(root.string(), 0.05, reports.callback());
  }
  // Proves that nothing was reported before: a file at the top must be the next report, alone.
  void expectNothing(const std::string& what) {
    // A report left over from the step would arrive first, or add its folder to this one; either
    // way the comparison with the top folder alone fails.
    touch(root / "sentinel.mp3");
    EXPECT_EQ(reports.next(), Change::folders({""})) << what;
    // The removal waits for the first report, because both changes could otherwise fall into one
    // batch and the second wait would time out. Taking the second report leaves the queue empty
    // for the next step.
    fs::remove(root / "sentinel.mp3");
    EXPECT_EQ(reports.next(), Change::folders({""})) << what;
  }
};

// The steps share one tree and build on each other, so their order is fixed: "Album2" exists only
// after the rename, and "Artist/Deep" only after the move.
TEST(LibraryWatcher, ReportsTheFoldersOfRealChanges) {
  struct Step {
    std::string what;
    std::function<void(const fs::path& root, const fs::path& temp)> action;
    std::optional<Change> expected;  // none: nothing is reported
  };
  const std::vector<Step> steps = {
      {"audio file", [](auto& r, auto&) { touch(r / "Artist/Album/01 Song.mp3"); }, Change::folders({"Artist/Album"})},
      {"cover", [](auto& r, auto&) { touch(r / "Artist/Album/cover.jpg"); }, std::nullopt},
      {"hidden file", [](auto& r, auto&) { touch(r / "Artist/Album/.x.mp3"); }, std::nullopt},
      {"hidden folder", [](auto& r, auto&) { touch(r / ".hidden/a.mp3"); }, std::nullopt},
      {"new folder", [](auto& r, auto&) { fs::create_directory(r / "Artist/New Album"); }, Change::folders({"Artist"})},
      {"file in the new folder", [](auto& r, auto&) { touch(r / "Artist/New Album/a.mp3"); },
       Change::folders({"Artist/New Album"})},
      {"upper-case extension at the top", [](auto& r, auto&) { touch(r / "SONG.FLAC"); }, Change::folders({""})},
      {"rename", [](auto& r, auto&) { fs::rename(r / "Artist/Album", r / "Artist/Album2"); }, Change::folders({"Artist"})},
      {"change in the renamed folder", [](auto& r, auto&) { touch(r / "Artist/Album2/02.mp3"); },
       Change::folders({"Artist/Album2"})},
      {"nested folder made outside, moved in",
       [](auto& r, auto& t) {
         // The nested folders are complete before the rename, so the watcher sees a single move
         // and must find "Er" inside by itself. The step after this one checks that by changing a
         // file there.
         fs::create_directories(t / "Outside/Deep/Er");
         fs::rename(t / "Outside/Deep", r / "Artist/Deep");
       },
       Change::folders({"Artist"})},
      {"file deep in the moved-in folder", [](auto& r, auto&) { touch(r / "Artist/Deep/Er/x.m4a"); },
       Change::folders({"Artist/Deep/Er"})},
      {"move out", [](auto& r, auto& t) { fs::rename(r / "Artist/Deep", t / "Outside/Deep"); }, Change::folders({"Artist"})},
      {"change in the moved-out folder", [](auto&, auto& t) { touch(t / "Outside/Deep/Er/y.mp3"); }, std::nullopt},
  };
  WatchedTree tree;
  ASSERT_TRUE(tree.watcher);
  for (const Step& step : steps) {
    step.action(tree.root, tree.temp.path());
    if (step.expected) {
      EXPECT_EQ(tree.reports.next(), step.expected) << step.what;
    } else {
      tree.expectNothing(step.what);
    }
  }
  tree.watcher->stop();
  // Both changes would be reported by a running watcher: one is an audio file, the other a new
  // folder at the top.
  touch(tree.root / "Artist/Album2/03.mp3");
  fs::create_directory(tree.root / "After");
  // The thread has ended, so a report would already be there.
  EXPECT_EQ(tree.reports.next(std::chrono::milliseconds(0)), std::nullopt) << "after stop()";
}

TEST(LibraryWatcher, ChangesOfTheFolderItselfGiveEverything) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&, const fs::path&)>>> cases = {
      {"delete", [](auto& root, auto&) { fs::remove_all(root); }},
      {"move", [](auto& root, auto& temp) { fs::rename(root, temp / "Moved"); }},
      {"rename the parent", [](auto&, auto& temp) { fs::rename(temp / "Music", temp / "Music 2"); }},
  };
  for (const auto& [what, action] : cases) {
    // Each case ruins its tree, so each gets a new one. Renaming the parent is the subtle case:
    // the watched folder isn't touched itself, yet its path no longer leads to it.
    WatchedTree tree;
    ASSERT_TRUE(tree.watcher);
    action(tree.root, tree.temp.path());
    EXPECT_EQ(tree.reports.next(), Change::everything()) << what;
  }
}

}  // namespace
}  // namespace ondrel
