// The tray's label and item on Qt's offscreen platform: the controller's fake active source with a
// fake plugin, or the real Playback on the virtual output, and virtual time for the sleep tick.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolButton>

#include "OndrelApp/MenuBar/MenuBarItem.h"
#include "OndrelApp/MenuBar/MenuViews.h"
#include "support/QtTestApp.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/OndrelApp/StubAlbumArt.h"

namespace ondrel::testing {
namespace {

// Checks the tray label as a plain value, as a drawn picture and inside a live item. The fixture
// sets a playback state and track on a fake plugin, then announces an event. Tests either build a
// label straight from the controller or read back what an item did with that event: its tooltip,
// icon count, card and sleep tick. Tracks made here carry their title in the URL, which is how the
// cover test publishes art for one track and not another. Tests on the local player also need the
// queue run before asynchronous steps such as opening files show up.
TrackInfo song(const std::string& title, std::optional<std::string> artist, std::optional<std::string> album = {}) {
  return TrackInfo(*URL::parse("plugin://fake/" + title), title, std::move(artist), std::move(album), 100, 44100, 2,
                   0, std::nullopt, std::nullopt);
}

class MenuBarTest : public ControllerTest {
 protected:
  // Pins the font in pixels and the text colour to opaque black, so that the pictures don't vary
  // with the desktop's theme or DPI and a dimmed title's alpha can be predicted. The application
  // calls are possible here because the members, app among them, are built before this body runs.
  MenuBarTest() {
    QFont font("Liberation Sans");
    font.setPixelSize(13);
    QApplication::setFont(font);
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    QApplication::setPalette(palette);
  }
  // Declared first, so it is built before the store, plugin and art below and destroyed after
  // them.
  OffscreenApp app;
  std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(makeTempFolder("tray") / "prefs.json");
  std::shared_ptr<FakePluginSource> plugin = std::make_shared<FakePluginSource>();
  std::shared_ptr<StubAlbumArt> art = std::make_shared<StubAlbumArt>();

  // The plugin's state and track are set before the event goes out, because listeners read them
  // while handling it. Announcing first would show them the previous track.
  void usePlugin(PlaybackState state, std::optional<TrackInfo> track) {
    source->current = plugin;
    plugin->currentState = state;
    plugin->currentTrack = std::move(track);
    source->announce(PlayerEvent::stateChanged(state));
  }
  // Takes the remaining sleep time in seconds; nullopt means no timer is running. It builds a
  // fresh label from the controller's present state, without any tray item.
  MenuBarLabel label(std::optional<double> sleep = std::nullopt, bool showsTrack = true) {
    return MenuBarLabel::make(*controller, sleep, showsTrack);
  }
  std::shared_ptr<MenuBarItem> makeItem(bool exportsMenu = false) {
    MenuBarItem::Options options;
    // Chooses between two forms of the track entry: a disabled text action with an icon when
    // exported, or a card with its own title, subtitle and cover.
    options.exportsMenu = exportsMenu;
    return MenuBarItem::make(controller, art, Settings(*store), std::move(options));
  }
};

// The column's opaque rows of a picture, as [first, last] runs.
std::vector<std::pair<int, int>> runs(const QImage& image, int x) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < image.height(); ++y) {
    // Anything under alpha 200 counts as empty, so soft edges and a title dimmed to about 140 form
    // no run.
    if (image.pixelColor(x, y).alpha() < 200) continue;
    // A row directly below the last run extends it; a gap starts a new one. Opaque rows 8 and 12
    // to 17 give {8, 8} and {12, 17}.
    if (!out.empty() && out.back().second == y - 1) {
      out.back().second = y;
    } else {
      out.emplace_back(y, y);
    }
  }
  return out;
}

TEST_F(MenuBarTest, LabelValuesAndSleepMinutes) {
  usePlugin(PlaybackState::playing, song("Song", "Band"));
  EXPECT_EQ(label(), label());
  EXPECT_EQ(label().title, "Song");
  // Minutes round up from whole seconds: 61 gives 2 and 60 gives 1, while 0.5 has no whole second
  // left and gives 0.
  EXPECT_EQ(label(61).sleepMinutes, 2);
  EXPECT_EQ(label(60).sleepMinutes, 1);
  EXPECT_EQ(label(0.5).sleepMinutes, 0);
  EXPECT_NE(label(61), label(60));
  // With the track hidden the minutes are dropped to 0, which still differs from nullopt: the moon
  // is drawn without text.
  EXPECT_EQ(label(3000, false).sleepMinutes, 0);
  EXPECT_FALSE(label(std::nullopt, false).title);
  EXPECT_EQ(MenuBarLabel::sleepText(0), "");
  EXPECT_EQ(MenuBarLabel::sleepText(12), "12m");
  usePlugin(PlaybackState::paused, song("Song", "Band"));
  EXPECT_EQ(label().glyph, MenuBarLabel::Glyph::paused);
  EXPECT_TRUE(label().dimmed);
  // A stopped source gives the default label even though it still has a track.
  usePlugin(PlaybackState::stopped, song("Song", "Band"));
  EXPECT_EQ(label(), MenuBarLabel{});
}

TEST_F(MenuBarTest, LabelPictures) {
  // Stopped, no sleep timer: the four bars alone, their box at y 3.
  const QImage bars = MenuBarLabel{}.image(22);
  ASSERT_EQ(bars.size(), QSize(16, 22));
  // Offsets inside the box, for the single-row mark and the top of the bar below it. For the first
  // bar these are row 3 + 5 = 8 and rows 3 + 9 = 12 to 17.
  const int tops[] = {9, 4, 7, 11}, marks[] = {5, 1, 3, 7}, xs[] = {1, 5, 9, 13};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    for (int dx = 0; dx < 3; ++dx)
      EXPECT_EQ(runs(bars, xs[i] + dx), (std::vector<std::pair<int, int>>{{3 + marks[i], 3 + marks[i]}, {3 + tops[i], 3 + 14}}));
    // The last bar fills columns 13 to 15 of 16, so it has no gap column to its right to check.
    if (xs[i] + 3 < bars.width()) EXPECT_TRUE(runs(bars, xs[i] + 3).empty());
  }
  // Paused with a track: two 3 x 12 bars at x 4 and 10, and the title at alpha 0.55.
  MenuBarLabel paused{MenuBarLabel::Glyph::paused, "Song", std::nullopt, true, std::nullopt};
  const QImage pausedImage = paused.image(22);
  // These bars pass the 200 threshold of runs, so the dimming touches the title and not the glyph.
  for (int x : {4, 5, 6, 10, 11, 12}) EXPECT_EQ(runs(pausedImage, x), (std::vector<std::pair<int, int>>{{5, 16}}));
  EXPECT_TRUE(runs(pausedImage, 7).empty());
  // Glyph edges are fainter than their cores, so the strongest pixel stands for the text's alpha:
  // 0.55 x 255 is about 140. The search starts at 21, after the 16 pixel glyph and a gap of 5.
  int strongest = 0;
  for (int x = 21; x < pausedImage.width(); ++x)
    for (int y = 0; y < 22; ++y) strongest = std::max(strongest, pausedImage.pixelColor(x, y).alpha());
  EXPECT_NEAR(strongest, 140, 3);
  EXPECT_GT(pausedImage.width(), 21);
  // An empty artist is one line, like none.
  MenuBarLabel empty{MenuBarLabel::Glyph::bars, "Song", "", false, std::nullopt};
  MenuBarLabel none{MenuBarLabel::Glyph::bars, "Song", std::nullopt, false, std::nullopt};
  EXPECT_EQ(empty.image(22), none.image(22));
  MenuBarLabel two{MenuBarLabel::Glyph::bars, "Song", "Band", false, std::nullopt};
  EXPECT_NE(two.image(22), none.image(22));
  // The moon alone: 16 + 5 + 9; a long title gives way to the sleep part and ends at 150.
  EXPECT_EQ((MenuBarLabel{MenuBarLabel::Glyph::bars, {}, {}, false, 0}).image(22).width(), 30);
  const std::string longTitle(300, 'M');
  EXPECT_EQ((MenuBarLabel{MenuBarLabel::Glyph::bars, longTitle, {}, false, {}}).image(22).width(), 150);
  EXPECT_EQ((MenuBarLabel{MenuBarLabel::Glyph::bars, longTitle, {}, false, 12}).image(22).width(), 150);
}

TEST_F(MenuBarTest, TooltipAndRedrawsFollowTheSource) {
  auto item = makeItem();
  EXPECT_EQ(item->item().toolTip(), "Ondrel");
  // Counted from here because building the item may already have set an icon.
  const int sets = item->iconSets();
  usePlugin(PlaybackState::playing, song("Song", "Band"));
  EXPECT_EQ(item->item().toolTip(), "Song \u2014 Band");
  EXPECT_EQ(item->iconSets(), sets + 1);
  source->announce(PlayerEvent::trackChanged());
  EXPECT_EQ(item->iconSets(), sets + 1);  // the same label is not drawn again
  usePlugin(PlaybackState::paused, song("Song", "Band"));
  EXPECT_EQ(item->item().toolTip(), "Song \u2014 Band");
  usePlugin(PlaybackState::stopped, song("Song", std::nullopt));
  EXPECT_EQ(item->item().toolTip(), "Ondrel");
  // Emitting the signal by hand refreshes the entries without opening a popup. The card still
  // names a stopped track, unlike the tooltip, and hides only when there is no track.
  item->menu().aboutToShow();
  EXPECT_TRUE(item->cardItem()->isVisible());
  EXPECT_EQ(item->card()->title(), "Song");
  EXPECT_EQ(item->card()->subtitle(), "");
  usePlugin(PlaybackState::stopped, std::nullopt);
  item->menu().aboutToShow();
  EXPECT_FALSE(item->cardItem()->isVisible());
}

TEST_F(MenuBarTest, TheSleepTickWakesTheLabelWhenTheMinuteChanges) {
  auto item = makeItem();
  // 125.3 seconds count as 125, so 3 minutes. After 4.3 seconds 121 are left, still 3; a tenth
  // later 120.9 count as 120, which is 2. The tick therefore has to land just past the whole
  // second.
  controller->sleepTimer().start(125.3);
  ASSERT_TRUE(item->label()->sleepMinutes);
  EXPECT_EQ(*item->label()->sleepMinutes, 3);
  EXPECT_TRUE(item->hasSleepTick());
  queue.advance(4.3);
  EXPECT_EQ(*item->label()->sleepMinutes, 3);
  queue.advance(0.1);
  EXPECT_EQ(*item->label()->sleepMinutes, 2);
  item->setVisible(false);
  // Asking for a tick outright shows that a hidden item refuses one, rather than merely having
  // cancelled the last.
  item->scheduleSleepTick();
  EXPECT_FALSE(item->hasSleepTick());
  EXPECT_EQ(store->object("menuBarItemVisible"), PreferencesStore::Value(false));
  item->setVisible(true);
  item->scheduleSleepTick();
  EXPECT_TRUE(item->hasSleepTick());
  // "Show Track in Menu Bar" off: the moon alone and no tick; its check mark follows.
  item->toggleShowsTrack();
  EXPECT_EQ(store->object("menuBarShowsTrack"), PreferencesStore::Value(false));
  EXPECT_FALSE(item->hasSleepTick());
  EXPECT_EQ(*item->label()->sleepMinutes, 0);
  EXPECT_FALSE(item->showsTrackItem()->isChecked());
  item->toggleShowsTrack();
  EXPECT_TRUE(item->showsTrackItem()->isChecked());
  EXPECT_TRUE(item->hasSleepTick());
}

TEST_F(MenuBarTest, ALateCoverReachesTheOpenMenuOnlyForItsTrack) {
  for (bool exported : {false, true}) {
    SCOPED_TRACE(exported);
    auto item = makeItem(exported);
    // A cover for another track comes first and must leave the standard icon in place.
    art->publish(*URL::parse("plugin://fake/Old"), pngBytes(Qt::green));
    usePlugin(PlaybackState::playing, song("New", "Band"));
    item->menu().aboutToShow();
    if (exported) {
      EXPECT_EQ(item->cardItem()->text(), "New \u2014 Band");
      EXPECT_FALSE(item->cardItem()->isEnabled());
    } else {
      EXPECT_TRUE(item->card()->cover().isNull());  // the standard icon shows
    }
    // An icon's cache key changes when the icon is replaced, so comparing keys detects the new
    // cover without comparing pixels.
    const qint64 standardKey = item->cardItem()->icon().cacheKey();
    // Published between aboutToShow and aboutToHide, so the cover has to reach the open menu with
    // no further refresh.
    art->publish(*URL::parse("plugin://fake/New"), pngBytes(Qt::green));
    if (exported) {
      EXPECT_NE(item->cardItem()->icon().cacheKey(), standardKey);
    } else {
      EXPECT_EQ(item->card()->cover().pixelColor(1, 1), QColor(Qt::green));
    }
    item->menu().aboutToHide();
  }
}

TEST_F(MenuBarTest, TransportGoesToThePluginOrToPlayback) {
  auto item = makeItem();
  MenuTransport& transport = *item->transport();
  usePlugin(PlaybackState::playing, song("Song", "Band"));
  transport.previous();
  transport.next();
  transport.stop();
  transport.playOrPause();
  // Changed without an event: the next click must read the plugin's state at that moment and send
  // play.
  plugin->currentState = PlaybackState::paused;
  transport.playOrPause();
  EXPECT_EQ(plugin->calls, (std::vector<std::string>{"previous", "next", "stop", "pause", "play"}));
  plugin->calls.clear();
  // A plugin that isn't running receives no calls, even while its state still says playing.
  plugin->running = false;
  plugin->currentState = PlaybackState::playing;
  transport.next();
  transport.playOrPause();
  EXPECT_TRUE(plugin->calls.empty());
  // The buttons of the row: 30 x 30 at x 69, 113, 157, 201.
  int x = 69;
  for (QToolButton* button : transport.buttons()) {
    EXPECT_EQ(button->geometry(), QRect(x, 0, 30, 30));
    // Buttons 30 wide with gaps of 14.
    x += 44;
  }

  // Locally.
  source->current = nullptr;
  transport.playOrPause();  // an empty playlist: the menu closes and the open panel is asked for
  queue.runUntilIdle();
  ASSERT_EQ(panels->opens.size(), 1u);
  // Answers the panel as a user choosing three files would. The request is cleared only after its
  // callback has run, and the empty list lets the last check catch a second panel.
  panels->opens.front().then(files({"t0.wav", "t1.wav", "t2.wav"}));
  panels->opens.clear();
  queue.runUntilIdle();
  EXPECT_EQ(player->state(), PlaybackState::playing);
  EXPECT_EQ(playback.playlist().currentIndex(), std::optional<std::size_t>(0));
  transport.next();
  queue.runUntilIdle();
  EXPECT_EQ(playback.playlist().currentIndex(), std::optional<std::size_t>(1));
  transport.previous();
  queue.runUntilIdle();
  EXPECT_EQ(playback.playlist().currentIndex(), std::optional<std::size_t>(0));
  // The transport's playing flag and button name are brought up to date by a menu refresh.
  item->refreshMenu();
  EXPECT_TRUE(transport.isPlaying);
  EXPECT_EQ(transport.buttons()[1]->accessibleName(), "Pause");
  transport.playOrPause();
  // Pause and stop take effect at once, while resuming needs the queue to run first.
  EXPECT_EQ(player->state(), PlaybackState::paused);
  transport.playOrPause();
  queue.runUntilIdle();
  EXPECT_EQ(player->state(), PlaybackState::playing);
  transport.stop();
  EXPECT_EQ(player->state(), PlaybackState::stopped);
  EXPECT_TRUE(panels->opens.empty());
}

}  // namespace
}  // namespace ondrel::testing
