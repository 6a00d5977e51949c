// The delegate's hosting of the Lumora visualizer under Xvfb + openbox: the "lumo" side window,
// its command, the view made once with the stored choices, the four keys written on a change, only
// synced lyrics over the picture, full screen naming the track and ending before the window hides;
// and, on a server without GLX, the empty skinned frame and the log line.
#include <gtest/gtest.h>

#include <QAction>

#include <filesystem>
#include <fstream>

#include "OndrelApp/Lumora/LumoView.h"
#include "OndrelApp/Lyrics/TrackLyrics.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "Platform/Foundation/Log.h"
#include "tests/OndrelApp/AppTestSupport.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace lumora_hosting_x11_tests {

namespace fs = std::filesystem;

testing::XSession::Options withoutGLX() {
  testing::XSession::Options o;
  o.glx = false;
  return o;
}

class LumoraHostingTest : public testing::AppTest {
 protected:
  explicit LumoraHostingTest(testing::XSession::Options options = {}) : AppTest(false), x(std::move(options)) {
    LumoRenderer::prepareApplication();
    if (x.ok()) x.application();
  }
  // The delegate's windows go before the session's application.
  ~LumoraHostingTest() override {
    if (delegate) quit();
  }
  void relaunchWith(const std::vector<std::pair<std::string, std::string>>& stored) {
    quit();
    for (const auto& [key, value] : stored) store->set(key, value);
    player = AudioPlayer::make(output);
    launch();
  }

  testing::XSession x;
};

class LumoraWithoutGLXTest : public LumoraHostingTest {
 protected:
  LumoraWithoutGLXTest() : LumoraHostingTest(withoutGLX()) {}
};

TEST_F(LumoraHostingTest, TheWindowItsViewAndTheStoredChoices) {
  ONDREL_REQUIRE_X(x);
  launch();
  ASSERT_TRUE(delegate->lumo() && delegate->lumoWindow());
  GenWindow& window = *delegate->lumoWindow();
  EXPECT_EQ(window.windowTitle(), "Lumora");
  EXPECT_EQ(window.size(), QSize(375, 290));
  EXPECT_EQ(window.steps(), (SteppedWindow::Steps{4, 6}));
  EXPECT_FALSE(delegate->lumo()->shown || window.isVisible());
  EXPECT_EQ(delegate->lumoView(), nullptr) << "made on first need";
  const QRect main = delegate->mainWindow()->geometry();
  EXPECT_EQ(window.pos(), QPoint(main.right() + 1, main.top()));

  // A stored preset comes back; any text but the three style words reads as "off".
  relaunchWith({{"lumoPreset", "Ember"}, {"lumoLyrics", "karaoke"}});
  GenWindow& again = *delegate->lumoWindow();
  QAction item;
  EXPECT_TRUE(send("toggleLumo:"));
  EXPECT_TRUE(delegate->lumo()->shown);
  ASSERT_TRUE(x.waitFor([&] { return again.isVisible(); }));
  LumoView* view = delegate->lumoView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->window(), &again);
  EXPECT_EQ(view->engine().currentName(), "Ember");
  EXPECT_EQ(view->lyricsStyle(), LumoLyrics::Style::off);
  delegate->validate(Command{"toggleLumo:", 0, {}}, item);
  EXPECT_TRUE(item.isChecked());
  delegate->setLumoShown(true);
  EXPECT_EQ(delegate->lumoView(), view) << "made once";

  // A change writes all four keys.
  view->setLyricsStyle(LumoLyrics::Style::halo);
  EXPECT_EQ(store->string("lumoLyrics"), "halo");
  EXPECT_EQ(store->string("lumoPreset"), view->engine().currentName());
  EXPECT_TRUE(store->isStored("lumoAutoChange"));
  EXPECT_TRUE(store->isStored("lumoShowsTrackInfo"));
  view->setAutoChange(!view->engine().autoChange);
  EXPECT_EQ(store->boolValue("lumoAutoChange"), view->engine().autoChange);

  // Only synced lyrics reach the overlay.
  const fs::path folder = testing::makeTempFolder("lumora-lyrics");
  for (const char* name : {"synced", "plain"}) fs::copy_file(testing::shellFiles() / "long.wav", folder / (std::string(name) + ".wav"));
  std::ofstream(folder / "synced.lrc") << "[00:01.00]Hello there\n[00:03.00]Second line\n";
  std::ofstream(folder / "plain.lrc") << "Words without times\nMore words\n";
  for (const auto& [name, synced] : {std::pair{"synced.wav", true}, std::pair{"plain.wav", false}}) {
    testing::run(queue, delegate->controller().playback().replace({URL::fileURL((folder / name).string())}, true));
    ASSERT_TRUE(x.waitFor([&] {
      queue.runUntilIdle();
      return delegate->trackLyrics().state().isLoaded();
    })) << name;
    EXPECT_EQ(view->lyricsOverlay().lyrics() != nullptr, synced) << name;
  }

  // Full screen names the track (no desktop card); the command leaves it before hiding.
  view->setFullScreen(true, false);
  ASSERT_TRUE(view->isFullScreen());
  EXPECT_TRUE(delegate->namesTrackFullScreen());
  EXPECT_TRUE(send("toggleLumo:"));
  EXPECT_FALSE(view->isFullScreen());
  EXPECT_FALSE(delegate->namesTrackFullScreen());
  EXPECT_FALSE(delegate->lumo()->shown || again.isVisible());
  EXPECT_EQ(view->window(), &again);

  // Saved shown, the next launch has the view at once, on the stored preset.
  EXPECT_TRUE(send("toggleLumo:"));
  const std::string preset = view->engine().currentName();
  delegate->saveSettings();
  quit();
  player = AudioPlayer::make(output);
  launch();
  ASSERT_NE(delegate->lumoView(), nullptr);
  EXPECT_EQ(delegate->lumoView()->engine().currentName(), preset);
  EXPECT_EQ(delegate->lumoView()->lyricsStyle(), LumoLyrics::Style::halo);
  EXPECT_TRUE(x.waitFor([&] { return delegate->lumoWindow()->isVisible(); }));
}

TEST_F(LumoraWithoutGLXTest, TheWindowShowsItsEmptyFrameAndTheLogSaysWhy) {
  ONDREL_REQUIRE_X(x);
  LogCapture log;
  launch();
  EXPECT_TRUE(send("toggleLumo:"));
  EXPECT_TRUE(log.contains("Lumora: OpenGL unavailable"));
  EXPECT_EQ(delegate->lumoView(), nullptr);
  GenWindow& window = *delegate->lumoWindow();
  ASSERT_TRUE(x.waitFor([&] { return window.isVisible() && x.geometry(window.winId()).viewable; }));
  auto* frame = dynamic_cast<GenWindowView*>(window.contentView());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->content(), nullptr);
  EXPECT_TRUE(send("toggleLumo:"));
  EXPECT_FALSE(window.isVisible());
  // Nothing can stand in for the screen saver.
  EXPECT_FALSE(delegate->standInForScreenSaver());
  EXPECT_FALSE(delegate->isStandingIn());
  EXPECT_FALSE(delegate->lumo()->shown || window.isVisible());
}

}  // namespace lumora_hosting_x11_tests
}  // namespace ondrel
