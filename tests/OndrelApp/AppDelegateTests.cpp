// The application delegate on the virtual main queue: the launch order, what a launch with files
// skips, the playlist autosave, the settings saves and the relaunch that reads them back.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "OndrelTestPaths.h"
#include "OndrelApp/Equalizer/EqualizerView.h"
#include "OndrelApp/Shell/PlaylistAutosave.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Foundation/Log.h"
#include "tests/OndrelApp/AppTestSupport.h"
#include "tests/support/GuardedFifo.h"

namespace ondrel {
namespace {

using testing::AppTest;
using testing::readText;
using testing::run;
using testing::shellFiles;

std::vector<std::string> expectedSteps(bool withFiles) {
  std::vector<std::string> steps;
  for (int s : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48})
    steps.push_back("will " + std::to_string(s));
  if (withFiles) steps.push_back("open");
  for (int s : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) steps.push_back("did " + std::to_string(s));
  return steps;
}

TEST_F(AppTest, LaunchRunsItsStepsInOrderAndAFirstLaunchStacksTheWindows) {
  launch();
  EXPECT_EQ(steps, expectedSteps(false));
  ASSERT_TRUE(delegate->mainWindow() && delegate->playlistWindow() && delegate->equalizerWindow());
  EXPECT_EQ(delegate->mainWindow()->windowTitle(), "Ondrel");
  EXPECT_EQ(delegate->equalizerWindow()->windowTitle(), "Ondrel Equalizer");
  EXPECT_EQ(delegate->playlistWindow()->windowTitle(), "Ondrel Playlist");
  // Playlist and equalizer are shown by their registered defaults, all three come forward: the
  // equalizer directly below the main window, the playlist below that.
  EXPECT_TRUE(delegate->playlist()->shown && delegate->equalizer()->shown);
  EXPECT_TRUE(delegate->mainWindow()->isVisible() && delegate->playlistWindow()->isVisible() &&
              delegate->equalizerWindow()->isVisible());
  const QRect main = delegate->mainWindow()->geometry();
  const QRect eq = delegate->equalizerWindow()->geometry();
  const QRect pl = delegate->playlistWindow()->geometry();
  EXPECT_EQ(eq.topLeft(), QPoint(main.left(), main.bottom() + 1));
  EXPECT_EQ(pl.topLeft(), QPoint(main.left(), eq.bottom() + 1));
  EXPECT_EQ(pl.size(), QSize(275, 232));
  EXPECT_EQ(player->state(), PlaybackState::stopped);

  // Termination: the library's scan stops, a stand-in for the screen saver ends, then the
  // settings and the playlist are saved.
  delegate->applicationWillTerminate();
  EXPECT_EQ(std::vector<std::string>(steps.end() - 5, steps.end()),
            (std::vector<std::string>{"end 1", "end 2", "end 3", "end 4", "end 5"}));
  EXPECT_EQ(readText(playlistFile()), "#EXTM3U\n");
}

// Until the main window has painted, it is the only window shown and there is no tray item; the
// side windows left open and the tray item follow the paint.
TEST_F(AppTest, TheSideWindowsAndTheTrayItemFollowTheMainWindowsFirstPaint) {
  waitForFirstPaint = false;
  launch();
  ASSERT_TRUE(delegate->waitsForFirstPaint());
  EXPECT_TRUE(delegate->mainWindow()->isVisible());
  EXPECT_TRUE(delegate->playlist()->shown && delegate->equalizer()->shown);
  EXPECT_FALSE(delegate->playlistWindow()->isVisible() || delegate->equalizerWindow()->isVisible());
  EXPECT_EQ(delegate->menuBarItem(), nullptr);

  firstPaint();
  ASSERT_FALSE(delegate->waitsForFirstPaint());
  EXPECT_TRUE(delegate->playlistWindow()->isVisible() && delegate->equalizerWindow()->isVisible());
  EXPECT_NE(delegate->menuBarItem(), nullptr);
  EXPECT_EQ(QApplication::activeWindow(), delegate->mainWindow()) << "the main window stays key";
}

TEST_F(AppTest, ALaunchWithFilesOpensThemBetweenThePhasesAndSkipsTheRestore) {
  launch();
  openFiles({"t0.wav", "t1.wav"});
  relaunch();
  ASSERT_EQ(playback().playlist().items().size(), 2u);

  // A launch with an audio file: the saved rows are not read, the file replaces them and plays.
  quit();
  launch(std::vector<URL>{file("t3.wav")});
  EXPECT_EQ(steps, expectedSteps(true));
  ASSERT_EQ(playback().playlist().items().size(), 1u);
  EXPECT_EQ(playback().playlist().items()[0].url(), file("t3.wav"));
  EXPECT_EQ(player->state(), PlaybackState::playing);

  // A launch with nothing usable still skips the restore.
  quit();
  launch(std::vector<URL>{URL::fileURL((root / "notes.txt").string())});
  EXPECT_TRUE(delegate->openedFiles());
  EXPECT_TRUE(playback().playlist().items().empty());
}

TEST_F(AppTest, PlaylistAutosaveWaitsForTheLastEditAndTerminationKeepsTheLast) {
  launch();
  const std::uint64_t before = delegate->autosave().writes();
  // Ten edits within one second: one write, 2 s after the last.
  for (int i = 0; i < 10; ++i) {
    delegate->controller().playback().insert(std::vector<PlaylistItem>{PlaylistItem(file("t0.wav"), "t", 1.0)},
                                             std::nullopt, false);
    queue.advance(0.1);
  }
  queue.advance(1.85);
  EXPECT_EQ(delegate->autosave().writes(), before);
  queue.advance(0.1);
  EXPECT_EQ(delegate->autosave().writes(), before + 1);
  EXPECT_EQ(PlaylistFile::read(URL::fileURL(playlistFile().string())).size(), 10u);
  queue.advance(5);
  EXPECT_EQ(delegate->autosave().writes(), before + 1);

  // An edit 1 s before the quit is in the file.
  delegate->controller().playback().removeAll();
  queue.advance(1);
  quit();
  EXPECT_EQ(readText(playlistFile()), "#EXTM3U\n");
}

// The rows are copied in main-queue steps of bounded length, and the copy is still one moment's
// playlist: a change announced between two steps drops it (the save comes 2 s later), one that is
// not announced but shifts the rows starts it again.
TEST(PlaylistAutosaveTest, ACopyTakenInStepsHoldsOneMomentsRows) {
  TestMainQueue queue;
  const auto file = testing::makeTempFolder("autosave") / "playlist.m3u8";
  std::vector<PlaylistItem> rows;
  for (int i = 0; i < 2000; ++i)
    rows.emplace_back(URL::fileURL("/music/" + std::to_string(i) + ".flac"), "Title " + std::to_string(i), 60.0);
  int reads = 0;
  std::function<void()> duringCopy;  // runs as the copy's third step reads the rows
  PlaylistAutosave autosave(
      file,
      [&]() -> const std::vector<PlaylistItem>& {
        if (++reads == 3 && duringCopy) std::exchange(duringCopy, nullptr)();
        return rows;
      },
      0.0);

  duringCopy = [&] { rows.insert(rows.begin(), PlaylistItem(URL::fileURL("/music/new.flac"), "New", 1.0)); };
  autosave.writeNow();
  queue.runUntilIdle();
  EXPECT_GE(reads, 2001 / int(PlaylistAutosave::minimumStepRows)) << "one step per share of rows";
  EXPECT_EQ(autosave.writes(), 1u);
  EXPECT_EQ(readText(file), PlaylistFile::m3u(rows));

  reads = 0;
  duringCopy = [&] {
    MainQueue::shared().post([&] {
      rows.erase(rows.begin(), rows.begin() + 1000);
      autosave.schedule();
    });
  };
  autosave.writeNow();
  queue.runUntilIdle();
  EXPECT_EQ(autosave.writes(), 1u) << "the copy of the rows before the edit was dropped";
  queue.advance(PlaylistAutosave::delay);
  EXPECT_EQ(autosave.writes(), 2u);
  EXPECT_EQ(readText(file), PlaylistFile::m3u(rows));
}

TEST_F(AppTest, RelaunchBringsBackRowsCurrentRowAndUnknownDurations) {
  launch();
  quit();
  // Written by hand between two runs: a row with an unknown duration keeps neither title nor
  // duration.
  {
    std::ofstream out(playlistFile());
    out << "#EXTM3U\n#EXTINF:-1,Kept Out\n" << shellFiles().string() << "/t0.wav\n#EXTINF:1,Second\n"
        << shellFiles().string() << "/t1.wav\n";
  }
  {
    PreferencesStore saved(root / "config" / "preferences.json");
    saved.set("lastIndex", 1);
    saved.set("lastPosition", 0.5);
  }
  launch();
  ASSERT_EQ(playback().playlist().items().size(), 2u);
  EXPECT_EQ(playback().playlist().items()[1].title, "Second");
  EXPECT_EQ(playback().playlist().currentIndex(), 1u);
  EXPECT_NE(player->state(), PlaybackState::playing);
  // The first row's title and duration come from the file itself, not from the saved line.
  EXPECT_NE(playback().playlist().items()[0].title, std::optional<std::string>("Kept Out"));

  // With no current row, "lastIndex" goes, and the relaunch has none.
  playback().stop();
  playback().removeAll();
  playback().insert(std::vector<PlaylistItem>{PlaylistItem(file("t2.wav"), "t2", 1.0)}, std::nullopt, false);
  ASSERT_FALSE(playback().playlist().currentIndex());
  relaunch();
  EXPECT_FALSE(store->isStored("lastIndex"));
  EXPECT_EQ(playback().playlist().items().size(), 1u);
  EXPECT_FALSE(playback().playlist().currentIndex());
}

// A saved playlist that is no text, or no regular file, is moved aside before the next autosave
// could replace it (and a FIFO is never waited on); the temporaries of a save killed midway go.
TEST_F(AppTest, ADamagedSavedPlaylistIsMovedAsideAndKilledSavesAreCleanedUp) {
  launch();
  quit();
  const auto setAside = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(support))
      if (entry.path().filename().string().starts_with("playlist.m3u8.damaged-")) found.push_back(entry.path());
    return found;
  };
  const std::string garbage("#EXTM3U\n\0\0\0\0/music/a.mp3\n", 23);
  const std::filesystem::path stale = support / ".playlist.m3u8.k1LLed";
  std::ofstream(stale) << "#EXTM3U\n";
  std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  std::ofstream(playlistFile(), std::ios::binary) << garbage;
  {
    LogCapture log;
    launch();
    EXPECT_TRUE(playback().playlist().items().empty());
    ASSERT_EQ(setAside().size(), 1u);
    EXPECT_EQ(readText(setAside()[0]), garbage);
    EXPECT_TRUE(log.contains("moved it to " + setAside()[0].string(), LogLevel::error));
    EXPECT_FALSE(std::filesystem::exists(stale));
    openFiles({"t0.wav"});
    quit();
    EXPECT_EQ(PlaylistFile::read(URL::fileURL(playlistFile().string())).size(), 1u);
    EXPECT_EQ(readText(setAside()[0]), garbage);
  }
  std::filesystem::remove(playlistFile());
  testing::GuardedFifo fifo(playlistFile());
  launch();
  EXPECT_FALSE(fifo.released()) << "the launch waited on the FIFO";
  EXPECT_TRUE(playback().playlist().items().empty());
  ASSERT_EQ(setAside().size(), 2u);
  const auto aside = setAside();
  EXPECT_EQ(std::count_if(aside.begin(), aside.end(),
                          [](const auto& path) { return std::filesystem::status(path).type() == std::filesystem::file_type::fifo; }),
            1);
}

// A save that fails (here: a file stands where the folder should be) keeps the old file and is
// told once per file, until a save of that file works again; a failure at quit is told too.
TEST_F(AppTest, FailedSavesAreToldOnceAndTheOldFilesKept) {
  launch();
  openFiles({"t0.wav"});
  queue.advance(PlaylistAutosave::delay);
  const std::string saved = readText(playlistFile());
  const std::filesystem::path kept = root / "data" / "kept";
  const auto block = [&](const std::filesystem::path& folder) {
    std::filesystem::rename(folder, kept / folder.filename());
    std::ofstream(folder) << "a file where the folder was";
  };
  const auto unblock = [&](const std::filesystem::path& folder) {
    std::filesystem::remove(folder);
    std::filesystem::rename(kept / folder.filename(), folder);
  };
  const auto edit = [&] {
    playback().insert(std::vector<PlaylistItem>{PlaylistItem(file("t1.wav"), "t", 1.0)}, std::nullopt, false);
    queue.advance(PlaylistAutosave::delay);
    queue.runUntilIdle();
  };
  std::filesystem::create_directories(kept);
  block(support);
  edit();
  edit();
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0].first, "Can't save playlist.m3u8");
  EXPECT_TRUE(alerts->shown[0].second.starts_with(playlistFile().string() + ": ")) << alerts->shown[0].second;
  EXPECT_EQ(readText(kept / "Ondrel" / "playlist.m3u8"), saved);

  // A first good save makes the preferences' folder, which a fresh launch has not written yet.
  store->set("probe", 0);
  const std::filesystem::path config = store->file().parent_path();
  const std::string savedPreferences = readText(store->file());
  block(config);
  store->set("probe", 1);
  store->set("probe", 2);
  ASSERT_EQ(alerts->shown.size(), 2u);
  EXPECT_EQ(alerts->shown[1].first, "Can't save preferences.json");
  EXPECT_EQ(readText(kept / config.filename() / "preferences.json"), savedPreferences);
  unblock(config);
  store->set("probe", 3);

  unblock(support);
  edit();
  EXPECT_EQ(alerts->shown.size(), 2u);
  EXPECT_EQ(PlaylistFile::read(URL::fileURL(playlistFile().string())).size(), 4u);
  // Failing again after a good save is told again; so is a failure at quit.
  block(support);
  edit();
  EXPECT_EQ(alerts->shown.size(), 3u);
  unblock(support);
  edit();
  block(support);
  quit();
  ASSERT_EQ(alerts->shown.size(), 4u);
  EXPECT_EQ(alerts->shown[3].first, "Can't save playlist.m3u8");
  unblock(support);
}

// A lost sound output is shown where the main window shows its flashes; a start that cannot reach
// the sound server is no fault of the file: the alert names the server.
TEST_F(AppTest, ALostSoundOutputIsShownAndTheServerNamed) {
  launch();
  openFiles({"t0.wav", "t1.wav"});
  ASSERT_TRUE(run(queue, playback().play()));
  ASSERT_EQ(player->state(), PlaybackState::playing);
  output->removeDevice(1);
  queue.runUntilIdle();
  EXPECT_EQ(player->state(), PlaybackState::paused);
  EXPECT_NE(delegate->mainView()->marqueeText().find("THE SOUND OUTPUT IS GONE"), std::string::npos)
      << delegate->mainView()->marqueeText();

  output->failStarts("No sound server: Connection refused");
  EXPECT_TRUE(run(queue, playback().play()));
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0], std::make_pair(std::string("Can't play through the sound server"),
                                             std::string("No sound server: Connection refused")));
  ASSERT_TRUE(playback().lastStartFailure());
  EXPECT_EQ(playback().lastStartFailure()->text, "No sound server: Connection refused");
  run(queue, playback().next());
  ASSERT_EQ(alerts->shown.size(), 2u);
  EXPECT_EQ(alerts->shown[1].first, "Can't play through the sound server");
  output->failStarts("");
  EXPECT_TRUE(run(queue, playback().play()));
  EXPECT_EQ(player->state(), PlaybackState::playing);
  EXPECT_FALSE(playback().lastStartFailure());
}

TEST_F(AppTest, TitlesAndNamesWithLineBreaksComeBackAsTheSameRows) {
  const auto dir = testing::makeTempFolder("breaks");
  std::filesystem::copy_file(shellFiles() / "t0.wav", dir / "a\nb.wav");
  launch();
  // The current row is read again from its file when it plays; the third row keeps its title.
  std::vector<PlaylistItem> items{PlaylistItem(URL::fileURL((dir / "a\nb.wav").string()), "a\nb", 1.0),
                                  PlaylistItem(file("t1.wav"), "One", 1.0),
                                  PlaylistItem(file("t2.wav"), "Two\nLines", 1.0)};
  run(queue, playback().replace(items, false));
  run(queue, playback().play(1));
  playback().pause();
  relaunch();
  ASSERT_EQ(playback().playlist().items().size(), 3u);
  EXPECT_EQ(playback().playlist().items()[0].url().path(), (dir / "a\nb.wav").string());
  EXPECT_EQ(playback().playlist().items()[0].title, "a b");
  EXPECT_EQ(playback().playlist().items()[1].url(), file("t1.wav"));
  EXPECT_EQ(playback().playlist().items()[2].title, "Two Lines");
  EXPECT_EQ(playback().playlist().currentIndex(), 1u);
}

TEST_F(AppTest, SettingsSaveWritesTheRowsInOrderAsOneWriteAndRelaunchRestoresThem) {
  launch();
  std::vector<std::string> keys;
  store->addObserver([&](const std::string& key) { keys.push_back(key); });
  player->setVolume(0.25f);
  playback().setShuffle(true);
  send("setRepeatMode:", 2);
  send("toggleTimeRemaining:");
  keys.clear();
  const std::uint64_t before = store->writeCount();
  delegate->saveSettings();
  EXPECT_EQ(store->writeCount(), before + 1) << "one file write";
  const std::vector<std::string> rows = {
      "volume", "balance", "skinPath", "windowTopLeft", "doubleSize", "mainShaded",
      "playlistVisible", "playlistTopLeft", "playlistShaded", "playlistWidthSteps", "playlistHeightSteps",
      "equalizerVisible", "equalizerTopLeft", "equalizerShaded", "lumoVisible", "lumoTopLeft", "lumoShaded", "lumoWidthSteps", "lumoHeightSteps",
      "artVisible", "artTopLeft", "artShaded",
      "artWidthSteps", "artHeightSteps", "lyricsVisible", "lyricsTopLeft", "lyricsShaded", "lyricsWidthSteps",
      "lyricsHeightSteps", "libraryVisible", "libraryTopLeft", "libraryShaded", "libraryWidthSteps",
      "libraryHeightSteps", "equalizer", "alwaysOnTop", "showInEveryStage",
      "showOnAllDesktops", "shuffle", "repeatMode", "showsRemainingTime", "lastIndex", "lastPosition"};
  // "skinPath" and "lastIndex" are removed while there is nothing to store: no change reported.
  std::vector<std::string> expected;
  for (const auto& k : rows)
    if (k != "skinPath" && k != "lastIndex") expected.push_back(k);
  EXPECT_EQ(keys, expected);

  // The 30 s timer saves too.
  const std::uint64_t timed = store->writeCount();
  player->setVolume(0.5f);
  queue.advance(30);
  EXPECT_GT(store->writeCount(), timed);
  EXPECT_DOUBLE_EQ(store->doubleValue("volume"), 0.5);

  // Moved and shaded windows come back where they were.
  delegate->mainWindow()->move(40, 50);
  send("toggleEqualizerShade:");
  const QPoint eq = delegate->equalizerWindow()->pos();
  relaunch();
  EXPECT_EQ(delegate->mainWindow()->pos(), QPoint(40, 50));
  EXPECT_EQ(delegate->equalizerWindow()->pos(), eq);
  EXPECT_TRUE(delegate->equalizerWindow()->isShaded());
  EXPECT_FLOAT_EQ(player->volume(), 0.5f);
  EXPECT_TRUE(playback().shuffle());
  EXPECT_EQ(playback().repeatMode(), Playlist::RepeatMode::one);
}

TEST_F(AppTest, OpenInstallsSkinsPlaysAudioAndIgnoresTheRest) {
  launch();
  std::filesystem::copy_file(ONDREL_BINARY_DIR "/test-skins/coded.wsz", root / "X.WSZ");
  {
    std::ofstream(root / "notes.txt") << "text";
  }
  delegate->open({URL::fileURL((root / "X.WSZ").string()), file("t2.wav"), URL::fileURL((root / "notes.txt").string())});
  queue.runUntilIdle();
  EXPECT_TRUE(std::filesystem::exists(support / "Skins" / "X.WSZ"));
  EXPECT_EQ(store->string("skinPath"), (support / "Skins" / "X.WSZ").string());
  EXPECT_EQ(delegate->currentSkinName(), "X");
  EXPECT_EQ(delegate->skins().currentURL(), URL::fileURL((support / "Skins" / "X.WSZ").string()));
  ASSERT_EQ(playback().playlist().items().size(), 1u);
  EXPECT_EQ(player->state(), PlaybackState::playing);
  EXPECT_TRUE(alerts->shown.empty());

  // A launch with only a skin still skips the restore.
  quit();
  launch(std::vector<URL>{URL::fileURL((root / "X.WSZ").string())});
  EXPECT_TRUE(playback().playlist().items().empty());
}

// The saved skin never holds the launch: one whose reading runs out of the launch's time comes in
// the background after the windows, one that costs more than any skin may is dropped at once.
TEST_F(AppTest, ASlowSavedSkinFollowsTheWindowsAndACostlyOneIsDropped) {
  launch();
  EXPECT_TRUE(testing::run(queue, delegate->selectSkin("Coded")));
  quit();
  launchSkinSeconds = -1;  // every reading at launch is too slow
  launch();
  EXPECT_EQ(delegate->currentSkinName(), "Coded") << "applied after the background load";
  EXPECT_EQ(store->string("skinPath"), "builtin:Coded");
  EXPECT_TRUE(alerts->shown.empty());
  quit();

  launchSkinSeconds = 2;
  {
    PreferencesStore saved(root / "config" / "preferences.json");
    saved.set("skinPath", std::string(ONDREL_BINARY_DIR "/test-skins/cpu-bomb.wsz"));
  }
  const auto before = std::chrono::steady_clock::now();
  launch();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(delegate->currentSkinName(), "Devezivu");
  EXPECT_FALSE(store->isStored("skinPath"));
  EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(AppTest, SkinChoicesAreRememberedAndBadOnesChangeNothing) {
  launch();
  EXPECT_FALSE(store->isStored("skinPath"));
  EXPECT_EQ(delegate->skinNames(), (std::vector<std::string>{"Devezivu", "Coded"}));

  // By name, letter case ignored; an unknown name gives false.
  EXPECT_TRUE(testing::run(queue, delegate->selectSkin("cODED")));
  EXPECT_EQ(store->string("skinPath"), "builtin:Coded");
  EXPECT_FALSE(testing::run(queue, delegate->selectSkin("Nope")));
  EXPECT_EQ(store->string("skinPath"), "builtin:Coded");
  EXPECT_TRUE(testing::run(queue, delegate->selectSkin("devezivu")));
  EXPECT_FALSE(store->isStored("skinPath"));

  // A text file named ".wsz": the alert, nothing changes.
  {
    std::ofstream(root / "fake.wsz") << "not a skin";
  }
  delegate->open({URL::fileURL((root / "fake.wsz").string())});
  queue.runUntilIdle();
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0], std::make_pair(std::string("Can't load skin"),
                                             std::string("The file isn't a classic Winamp skin (.wsz).")));
  EXPECT_FALSE(std::filesystem::exists(support / "Skins" / "fake.wsz"));
  EXPECT_FALSE(store->isStored("skinPath"));
  EXPECT_THROW(testing::run(queue, delegate->installSkin(URL::fileURL((root / "fake.wsz").string()))), std::exception);

  // Two quick selections: only the second is applied and stored.
  send("selectSkin:", 0, QVariant::fromValue(URL::fileURL((shipped / "Coded.wsz").string())));
  send("selectSkin:", 0, QVariant());
  queue.runUntilIdle();
  EXPECT_FALSE(store->isStored("skinPath"));
  EXPECT_EQ(delegate->currentSkinName(), "Devezivu");

  // An installed skin is stored by its path; its archive deleted, the key goes at the next launch.
  std::filesystem::copy_file(ONDREL_BINARY_DIR "/test-skins/coded.wsz", root / "Mine.wsz");
  testing::run(queue, delegate->installSkin(URL::fileURL((root / "Mine.wsz").string())));
  EXPECT_EQ(store->string("skinPath"), (support / "Skins" / "Mine.wsz").string());
  relaunch();
  EXPECT_EQ(delegate->currentSkinName(), "Mine");
  quit();
  std::filesystem::remove(support / "Skins" / "Mine.wsz");
  launch();
  EXPECT_FALSE(store->isStored("skinPath"));
  EXPECT_EQ(delegate->currentSkinName(), "Devezivu");

  send("showSkinsFolder:");
  EXPECT_EQ(shownFolders, std::vector<std::filesystem::path>{support / "Skins"});
}

}  // namespace
}  // namespace ondrel
