// The track card on Qt's offscreen platform with Liberation Sans as the application font, its
// fades on the virtual main queue; then the desktop card's rules over the controller's fake
// source, without a window.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "OndrelApp/TrackCard/DesktopTrackCard.h"
#include "support/QtTestApp.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/OndrelApp/StubAlbumArt.h"

namespace ondrel::testing {
namespace {

// Fonts hold points while the layout is given in pixels, so the size is scaled by the widget's DPI
// over 72: at 96 DPI, 12.6 pt is 16.8 px. The font must be sized in points, since pointSizeF() is
// -1 for one sized in pixels.
double pixelsOf(const QFont& font, const QWidget& widget) { return font.pointSizeF() * widget.logicalDpiY() / 72.0; }

QImage square(QColor colour, int side = 64) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

class TrackCardTest : public ::testing::Test {
 protected:
  // The height of 300 is relied on by the pixel checks below, which turn distances from the bottom
  // edge into image rows.
  TrackCardTest() {
    QFont font("Liberation Sans");
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    card.resize(800, 300);
    card.setMeasure(40);
  }
  // Declared before the card because a QWidget needs a living QApplication; destruction in reverse
  // order then takes the card down first.
  OffscreenApp app;
  TestMainQueue queue;
  TrackCard card;

  // The extra 0.1 s carries the virtual clock past the end of a fade, so alpha has its final value
  // afterwards.
  void settle() { queue.advance(TrackCard::fadeSeconds + 0.1); }
};

TEST_F(TrackCardTest, LayoutFollowsTheUnitOfForty) {
  card.show({square(Qt::red), "Title", "Artist — Album", "Next Song"});
  const TrackCard::Geometry& g = card.geometry();
  // The sizes are shares of the measure: 0.42, 0.32 and 0.26 times 40 give 16.8, 12.8 and 10.4.
  EXPECT_NEAR(pixelsOf(g.titleFont, card), 16.8, 0.01);
  EXPECT_NEAR(pixelsOf(g.subtitleFont, card), 12.8, 0.01);
  EXPECT_NEAR(pixelsOf(g.nextFont, card), 10.4, 0.01);
  EXPECT_EQ(g.titleFont.weight(), QFont::Bold);
  EXPECT_EQ(g.subtitleFont.weight(), QFont::Medium);
  EXPECT_DOUBLE_EQ(g.panel.x(), 24);
  EXPECT_DOUBLE_EQ(g.panel.y(), 24);
  // Rows from the top with their gaps of 1.6 and 8; the cover is as tall as the text block.
  const double textHeight = g.title.height() + 1.6 + g.subtitle.height() + 8 + g.next.height();
  EXPECT_DOUBLE_EQ(g.panel.height(), 2 * 8.8 + textHeight);
  EXPECT_EQ(g.cover, QRectF(8.8, 8.8, textHeight, textHeight));
  EXPECT_DOUBLE_EQ(g.title.x(), 8.8 + textHeight + 10);
  // Row rectangles are relative to the panel with y growing upwards, so the title, as the top row,
  // has the largest y and the next line sits on the bottom padding of 8.8.
  EXPECT_DOUBLE_EQ(g.title.y() + g.title.height(), g.panel.height() - 8.8);
  EXPECT_DOUBLE_EQ(g.subtitle.y() + g.subtitle.height(), g.title.y() - 1.6);
  EXPECT_DOUBLE_EQ(g.next.y() + g.next.height(), g.subtitle.y() - 8);
  EXPECT_DOUBLE_EQ(g.next.y(), 8.8);
  // Heights and widths are the fonts' own metrics, rounded up.
  EXPECT_EQ(g.title.height(), std::ceil(QFontMetricsF(g.titleFont, &card).height()));
  // The next line mixes two fonts, so its two advances are added before rounding up once: 30.4 and
  // 50.3 would give 81, where rounding each would give 82.
  const double widest = std::max({std::ceil(QFontMetricsF(g.titleFont, &card).horizontalAdvance("Title")),
                                  std::ceil(QFontMetricsF(g.subtitleFont, &card).horizontalAdvance("Artist — Album")),
                                  std::ceil(QFontMetricsF(g.nextFont, &card).horizontalAdvance(TrackCard::nextPrefix) +
                                            QFontMetricsF(g.nextTitleFont, &card).horizontalAdvance("Next Song"))});
  EXPECT_EQ(g.textWidth, widest);
  EXPECT_DOUBLE_EQ(g.panel.width(), 2 * 8.8 + textHeight + 10 + g.textWidth);

  // An empty subtitle drops its row and gap: the next line follows the title by 8.
  card.show({QImage(), "Title", "", "Next Song"});
  const TrackCard::Geometry& h = card.geometry();
  EXPECT_TRUE(h.subtitle.isEmpty());
  EXPECT_TRUE(h.cover.isEmpty());
  // Without a picture the gap of 10 beside the cover goes too, and the text starts right at the
  // padding.
  EXPECT_DOUBLE_EQ(h.title.x(), 8.8);
  EXPECT_DOUBLE_EQ(h.next.y() + h.next.height(), h.title.y() - 8);
  const double prefix = QFontMetricsF(h.nextFont, &card).horizontalAdvance(TrackCard::nextPrefix);
  const double next = QFontMetricsF(h.nextTitleFont, &card).horizontalAdvance("Next Song");
  // The row is as wide as the widest row, not just as its own text.
  EXPECT_EQ(h.next.width(), std::max(std::ceil(prefix + next), std::ceil(QFontMetricsF(h.titleFont, &card).horizontalAdvance("Title"))));
}

TEST_F(TrackCardTest, LongAndMarkupTitlesStandAsTheyAre) {
  const std::string markup = "<b>A&amp;B</b>";
  card.show({QImage(), markup, "", std::nullopt});
  // The width is that of the literal characters, tags and entity included; read as rich text, the
  // title would measure only as wide as "A&B".
  EXPECT_EQ(card.geometry().textWidth, std::ceil(QFontMetricsF(card.geometry().titleFont, &card).horizontalAdvance(QString::fromStdString(markup))));
  card.show({QImage(), std::string(200, 'W'), "", std::nullopt});
  // 200 wide letters run into the limit of 360 on the text width, which makes the panel 377.6 wide
  // when there is no cover.
  EXPECT_DOUBLE_EQ(card.geometry().textWidth, 360);
  EXPECT_DOUBLE_EQ(card.geometry().panel.width(), 2 * 8.8 + 360);
  // Painted: the dark panel at (24, 24) from the lower left corner, and the title's white text
  // ends in an ellipsis well inside the panel, not at its edge.
  settle();
  // Rendering onto a transparent image with DrawChildren alone leaves out the widget's background,
  // so pixels the card does not paint keep alpha 0.
  QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // Image rows count from the top, hence 300 minus the distance. A point 20 px from both edges is
  // 4 px outside the panel; one at 30 px is 6 px inside it, still within the padding of 8.8 and so
  // clear of the text.
  EXPECT_EQ(image.pixelColor(20, 300 - 20).alpha(), 0);
  EXPECT_NEAR(image.pixelColor(30, 300 - 30).alpha(), 140, 2);
  EXPECT_EQ(image.pixelColor(30, 300 - 30).red(), 0);
}

TEST_F(TrackCardTest, FadesShowsAndHides) {
  const TrackCard::Content a{QImage(), "A", "", std::nullopt}, b{QImage(), "B", "x", std::nullopt};
  int faded = 0;
  card.hide([&] { ++faded; });
  settle();
  // Hiding a card that was not shown starts no fade, so its callback is dropped rather than run at
  // once.
  EXPECT_EQ(faded, 0);
  EXPECT_EQ(card.clearance(), 0);

  card.show(a);
  EXPECT_GT(card.clearance(), 24);  // shown while fading in
  queue.advance(0.2);
  // Halfway after 0.2 s; the margin leaves room for the fade's steps.
  EXPECT_NEAR(card.alpha(), 0.5, 0.05);
  settle();
  EXPECT_EQ(card.alpha(), 1);
  EXPECT_EQ(queue.pendingTimers(), 0u);
  // The same content again, or another one while up: no fade, texts at once.
  card.show(a);
  // With no timer pending, no new fade has begun, which alpha alone could not tell from one that
  // has yet to take its first step.
  EXPECT_EQ(queue.pendingTimers(), 0u);
  card.show(b);
  EXPECT_EQ(queue.pendingTimers(), 0u);
  EXPECT_EQ(card.alpha(), 1);
  EXPECT_EQ(card.shown()->title, "B");
  // Clearance is the distance from the widget's bottom edge to the panel's top, so it includes the
  // margin of 24 below the panel.
  EXPECT_DOUBLE_EQ(card.clearance(), card.geometry().panel.y() + card.geometry().panel.height());

  // A show during the hide's fade: back to 1, and the callback never runs.
  card.hide([&] { ++faded; });
  // Clearance drops to 0 as soon as the hide begins, while the panel is still visibly fading.
  EXPECT_EQ(card.clearance(), 0);
  queue.advance(0.2);
  EXPECT_LT(card.alpha(), 0.6);
  card.show(a);
  settle();
  EXPECT_EQ(card.alpha(), 1);
  EXPECT_EQ(faded, 0);
  card.hide([&] { ++faded; });
  card.hide([&] { ++faded; });
  settle();
  EXPECT_EQ(card.alpha(), 0);
  // Two hides in a row share one fade, and just one of their callbacks runs.
  EXPECT_EQ(faded, 1);
}

// The name is both title and end of the URL, so different names make different tracks and a cover
// can be matched by URL. It must keep the URL parseable, as the result is dereferenced unchecked.
TrackInfo track(const std::string& name, std::optional<std::string> artist, std::optional<std::string> album) {
  return TrackInfo(*URL::parse("plugin://fake/" + name), name, std::move(artist), std::move(album), 100, 44100, 2, 0,
                   std::nullopt, std::nullopt);
}

class DesktopTrackCardTest : public ControllerTest {
 protected:
  OffscreenApp app;
  std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(makeTempFolder("card") / "prefs.json");
  std::shared_ptr<StubAlbumArt> art = std::make_shared<StubAlbumArt>();
  std::shared_ptr<FakePluginSource> plugin = std::make_shared<FakePluginSource>();
  bool fullScreen = false;
  std::shared_ptr<DesktopTrackCard> desktop;

  DesktopTrackCardTest() {
    source->current = plugin;
    plugin->currentState = PlaybackState::stopped;
    // The lambda reads fullScreen at each call, so a test can flip the member after the card is
    // made.
    desktop = DesktopTrackCard::make(controller, art, Settings(*store), false, [this] { return fullScreen; });
  }
  // The track is stored before the event goes out, so that whoever handles the event finds the new
  // one; state() keeps the same order.
  void change(const TrackInfo& info) {
    plugin->currentTrack = info;
    source->announce(PlayerEvent::trackChanged());
  }
  void state(PlaybackState s) {
    plugin->currentState = s;
    source->announce(PlayerEvent::stateChanged(s));
  }
  std::optional<std::string> shownTitle() const {
    const auto& shown = desktop->card().shown();
    return shown ? std::optional(shown->title) : std::nullopt;
  }
};

TEST_F(DesktopTrackCardTest, IntroducesEachTrackOnceWhilePlayingForFourSeconds) {
  plugin->currentState = PlaybackState::paused;
  change(track("One", "Artist", "Album"));
  // A track that arrives while paused is not used up: its introduction waits for playback to
  // start.
  EXPECT_FALSE(shownTitle());
  state(PlaybackState::playing);
  EXPECT_EQ(shownTitle(), "One");
  EXPECT_EQ(desktop->card().shown()->subtitle, "Artist \u2014 Album");
  queue.advance(3);
  // A second track within the 4 s: the new texts at once, and the full 4 s again.
  change(track("Two", std::nullopt, "Album"));
  EXPECT_EQ(shownTitle(), "Two");
  EXPECT_EQ(desktop->card().shown()->subtitle, "Album");
  EXPECT_EQ(desktop->card().alpha(), 1);
  // The second track came at 3 s, so its time ends at 7 s: still up at 6.9 s, gone at 7.1 s.
  // Without a restart it would have gone at 4 s.
  queue.advance(3.9);
  EXPECT_EQ(shownTitle(), "Two");
  queue.advance(0.2);
  EXPECT_FALSE(shownTitle());
  // shown() empties when the hide begins, but alpha needs the fade's time to reach 0.
  queue.advance(1);
  EXPECT_EQ(desktop->card().alpha(), 0);
  // Pausing and resuming does not bring it back.
  state(PlaybackState::paused);
  state(PlaybackState::playing);
  EXPECT_FALSE(shownTitle());
  EXPECT_FALSE(desktop->isHidePending());
}

TEST_F(DesktopTrackCardTest, FullScreenViewsAndTheSwitchKeepTheCardAway) {
  state(PlaybackState::playing);
  fullScreen = true;
  change(track("One", "Artist", std::nullopt));
  EXPECT_FALSE(shownTitle());
  fullScreen = false;
  // A track that started under a full-screen view counts as introduced, so leaving that view and
  // announcing playback again does not show it late.
  state(PlaybackState::playing);
  EXPECT_FALSE(shownTitle());

  std::vector<bool> told;
  desktop->addEnabledObserver([&](bool on) { told.push_back(on); });
  change(track("Two", std::nullopt, std::nullopt));
  EXPECT_EQ(shownTitle(), "Two");
  EXPECT_EQ(desktop->card().shown()->subtitle, "");
  desktop->setEnabled(false);
  EXPECT_FALSE(shownTitle());
  // Switching off takes the card away at once and cancels its running 4 s, so no stale timer can
  // hide a later card.
  EXPECT_FALSE(desktop->isHidePending());
  EXPECT_EQ(store->object("desktopShowsTrack"), PreferencesStore::Value(false));
  change(track("Three", std::nullopt, std::nullopt));
  EXPECT_FALSE(shownTitle());
  desktop->setEnabled(true);
  // Switching on again does not make up for the track that began meanwhile; the next change is the
  // first to show.
  EXPECT_FALSE(shownTitle());
  change(track("Four", std::nullopt, std::nullopt));
  EXPECT_EQ(shownTitle(), "Four");
  // Observers hear changes only: registering does not report the current value.
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
}

TEST_F(DesktopTrackCardTest, ALateCoverOfThisTrackIsAddedAndAnotherTracksIsNot) {
  state(PlaybackState::playing);
  change(track("One", "Artist", std::nullopt));
  const double narrow = desktop->card().geometry().panel.width();
  // The URL names another track, so these bytes must not reach the card although they decode well.
  art->publish(*URL::parse("plugin://fake/Other"), pngBytes(Qt::blue));
  EXPECT_TRUE(desktop->card().shown()->cover.isNull());
  queue.advance(2);
  art->publish(*URL::parse("plugin://fake/One"), pngBytes(Qt::red));
  ASSERT_FALSE(desktop->card().shown()->cover.isNull());
  // The cover and its gap widen the panel of the card already up.
  EXPECT_GT(desktop->card().geometry().panel.width(), narrow);
  // The hide timer was not restarted.
  queue.advance(2.1);
  // 2 s and 2.1 s pass the original 4 s; a restart by the cover would have kept the card until 6
  // s.
  EXPECT_FALSE(shownTitle());
}

}  // namespace
}  // namespace ondrel::testing
