// The library window hosted by the application delegate: its record and window, the library
// commands and their validation rows, the status line and browser while the window is shown, and
// playing from the library through the real Playback on the virtual output.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>

#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "tests/OndrelApp/AppTestSupport.h"
#include "tests/OndrelCore/Library/LibraryScanTestSupport.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// Tags from the path "<artist>/<album>/<title>.wav".
std::optional<TrackTags> shellTagsOf(const URL& url) {
  TrackTags tags;
  tags.title = url.deletingPathExtensionName();
  tags.album = url.deletingLastPathComponent().lastPathComponent();
  tags.artist = url.deletingLastPathComponent().deletingLastPathComponent().lastPathComponent();
  tags.duration = 1;
  return tags;
}

class LibraryShellTest : public testing::AppTest {
 protected:
  LibraryShellTest() {
    libraryReader = shellTagsOf;
    fs::create_directories(music / "Alpha" / "One");
    fs::create_directories(music / "Beta" / "Two");
    fs::copy_file(testing::shellFiles() / "t0.wav", music / "Alpha" / "One" / "a.wav");
    fs::copy_file(testing::shellFiles() / "t1.wav", music / "Alpha" / "One" / "b.wav");
    fs::copy_file(testing::shellFiles() / "t2.wav", music / "Beta" / "Two" / "c.wav");
  }
  bool enabled(const char* action) {
    QAction item;
    return delegate->validate(Command{action, 0, {}}, item);
  }
  bool checked(const char* action) {
    QAction item;
    delegate->validate(Command{action, 0, {}}, item);
    return item.isChecked();
  }
  LibraryItemID track(const std::string& title) {
    for (const auto& t : delegate->libraryController()->library()->catalog()->tracks())
      if (t.title == title) return LibraryCatalog::id(t);
    ADD_FAILURE() << title;
    return LibraryItemID::track(0);
  }
  // The files of the playlist's rows, by name.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& item : playback().playlist().items()) out.push_back(item.url().lastPathComponent());
    return out;
  }
  fs::path music = root / "Music";
};

TEST_F(LibraryShellTest, TheWindowTheCommandsAndPlayingFromTheLibrary) {
  launch();
  AppDelegate::SideWindow* side = delegate->librarySide();
  ASSERT_TRUE(side && delegate->libraryWindow() && delegate->libraryView());
  EXPECT_EQ(side->name, "library");
  EXPECT_FALSE(side->shown);
  EXPECT_EQ(delegate->sideWindows().back(), side);
  EXPECT_EQ(delegate->libraryWindow()->windowTitle(), "Library");
  EXPECT_EQ(delegate->libraryWindow()->size(), QSize(475, 406));
  EXPECT_TRUE(fs::exists(support / "Library.sqlite"));

  // No folder: Rescan is off; the window shows the link to choose one.
  EXPECT_FALSE(enabled("rescanLibrary:"));
  EXPECT_TRUE(enabled("toggleLibrary:") && enabled("chooseLibraryFolder:"));
  EXPECT_FALSE(checked("toggleLibrary:"));
  ASSERT_TRUE(send("toggleLibrary:"));
  EXPECT_TRUE(side->shown && delegate->libraryWindow()->isVisible());
  EXPECT_TRUE(checked("toggleLibrary:"));
  LibraryView& view = *delegate->libraryView();
  EXPECT_EQ(view.status().text, "Choose Library Folder\u2026");
  EXPECT_EQ(delegate->libraryWindow()->focusWidget(), &view.search());

  // A failure of playing is flashed in the window and leaves the playlist alone.
  openFiles({"t3.wav"});
  delegate->playFromLibrary({LibraryItemID::track(1)}, false, false);
  EXPECT_EQ(view.notice(), "Choose a library folder in Ondrel first.");
  EXPECT_EQ(titles(), std::vector<std::string>{"t3"});

  // The status link opens the folder panel; the chosen folder is indexed while the window shows.
  view.onStatusLink(LibraryView::Status::Link::chooseFolder);
  ASSERT_EQ(panels->opens.size(), 1u);
  EXPECT_EQ(panels->opens[0].request.acceptLabel, "Choose");
  panels->opens[0].then({testing::folderURL(music)});
  queue.runUntilIdle();
  EXPECT_EQ(view.status().text, "3 tracks");
  EXPECT_EQ(view.browser().catalog()->tracks().size(), 3u);
  EXPECT_EQ(view.tracks().source().count, 3);
  EXPECT_TRUE(enabled("rescanLibrary:"));

  // Play replaces and plays; add with next also queues.
  delegate->playFromLibrary({track("a"), track("c")}, false, true);
  queue.runUntilIdle();
  EXPECT_EQ(files(), (std::vector<std::string>{"a.wav", "c.wav"}));
  EXPECT_EQ(titles().back(), "Beta - c");
  EXPECT_EQ(player->state(), PlaybackState::playing);
  EXPECT_TRUE(playback().playlist().queue().empty());
  delegate->playFromLibrary({track("b")}, true, false);
  EXPECT_EQ(files().back(), "b.wav");
  EXPECT_TRUE(playback().playlist().queue().empty());
  delegate->playFromLibrary({track("b")}, true, true);
  EXPECT_EQ(titles().size(), 4u);
  EXPECT_EQ(playback().playlist().queue().size(), 1u);

  // A skin reaches the frame and the view.
  EXPECT_TRUE(testing::run(queue, delegate->selectSkin("Coded")));
  EXPECT_EQ(view.skin().name(), "Coded");

  // Closing empties the browser; the state is saved and comes back with the window.
  ASSERT_TRUE(send("toggleLibrary:"));
  EXPECT_FALSE(side->shown || delegate->libraryWindow()->isVisible());
  queue.runUntilIdle();
  EXPECT_TRUE(view.browser().catalog()->tracks().empty());
  ASSERT_TRUE(send("toggleLibrary:"));
  queue.runUntilIdle();
  EXPECT_EQ(view.browser().catalog()->tracks().size(), 3u);
  const QPoint where = delegate->libraryWindow()->pos();
  relaunch();
  ASSERT_TRUE(delegate->librarySide()->shown);
  EXPECT_EQ(delegate->libraryWindow()->pos(), where);
  EXPECT_TRUE(delegate->libraryWindow()->isVisible());
  EXPECT_TRUE(enabled("rescanLibrary:")) << "the folder is remembered";
  EXPECT_EQ(delegate->libraryController()->library()->catalog()->tracks().size(), 3u);
}

}  // namespace
}  // namespace ondrel
