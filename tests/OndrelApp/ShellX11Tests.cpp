// The shell's real dialogs and keys under Xvfb + openbox: the player controller's save panel and
// alert as real Qt dialogs that follow an always-on-top player window, and transport keys typed
// with xdotool into a window that offers its key presses to them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <fstream>
#include <sstream>

#include "OndrelApp/Shell/PlayerController.h"
#include "OndrelApp/Shell/QtPresenters.h"
#include "OndrelApp/Shell/TransportKeys.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Playlist/PlaylistFile.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

unsigned long idOf(QWidget& window) { return static_cast<unsigned long>(window.winId()); }

template <typename T>
T* shown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<T*>(w); found && found->isVisible()) return found;
  return nullptr;
}

// A window that offers every key press to the transport keys first.
class KeyWindow : public QWidget {
 public:
  explicit KeyWindow(PlayerController& controller) : controller_(controller) { resize(200, 100); }
  std::vector<int> unhandled;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!TransportKeys::handle(*event, controller_)) unhandled.push_back(event->key());
  }

 private:
  PlayerController& controller_;
};

TEST(ShellX11Test, DialogsFollowTheAlwaysOnTopPlayerAndKeysReachTheController) {
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  x.application();
  QtMainQueue queue;
  const fs::path folder = testing::makeTempFolder("shell-x11");

  MainWindow main(new QWidget);
  main.move(50, 50);
  main.show();
  main.apply({.alwaysOnTop = true});
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(idOf(main)).viewable && x.isAbove(idOf(main)); }));

  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  auto source = std::make_unique<testing::FakeActiveSource>(player);
  testing::FakeActiveSource& sources = *source;
  auto controller = PlayerController::make(player, std::make_shared<QtPanelChooser>(&followOndrelsPlacement),
                                           std::make_shared<QtAlertPresenter>(&followOndrelsPlacement),
                                           std::move(source));
  controller->playback().insert(std::vector<PlaylistItem>{PlaylistItem(URL::fileURL("/music/a.mp3"), "A", 61.0)},
                                std::nullopt, false);

  // The save panel: found on screen above other windows, a name typed, accepted.
  controller->savePlaylist();
  QFileDialog* panel = nullptr;
  ASSERT_TRUE(x.waitFor([&] { return (panel = shown<QFileDialog>()) && x.geometry(idOf(*panel)).viewable; }));
  EXPECT_TRUE(x.waitFor([&] { return x.isAbove(idOf(*panel)); }));
  auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), QStringLiteral("Playlist.m3u8"));
  panel->setDirectory(QString::fromStdString(folder.string()));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(idOf(*panel))), 0);
  ASSERT_TRUE(x.waitFor([&] { return name->hasFocus() || (name->setFocus(), false); }));
  name->selectAll();
  ASSERT_EQ(x.run("xdotool type --delay 5 Typed && xdotool key Return"), 0);
  const fs::path saved = folder / "Typed.m3u8";
  ASSERT_TRUE(x.waitFor([&] { return fs::exists(saved); })) << name->text().toStdString();
  std::stringstream text;
  text << std::ifstream(saved).rdbuf();
  EXPECT_EQ(text.str(), PlaylistFile::m3u(controller->playback().playlist().items()));

  // The alert for a file that cannot play: above too, and its markup-looking name plain text.
  const fs::path bad = folder / "<b>x<b> & y.mp3";
  std::ofstream(bad) << "not audio";
  controller->open({URL::fileURL(bad.string())});
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(x.waitFor([&] { return (alert = shown<QMessageBox>()) && x.geometry(idOf(*alert)).viewable; }));
  EXPECT_TRUE(x.waitFor([&] { return x.isAbove(idOf(*alert)); }));
  EXPECT_EQ(alert->text(), QStringLiteral("Can't play <b>x<b> & y.mp3"));
  for (QLabel* label : alert->findChildren<QLabel*>())
    if (!label->text().isEmpty()) EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  alert->done(0);

  // Transport keys typed into a window: z, Shift+z, Ctrl+z, Right and Up.
  auto plugin = std::make_shared<testing::FakePluginSource>();
  plugin->time = 40;
  plugin->currentTrack = testing::pluginTrack(100);
  sources.current = plugin;
  main.apply({});
  KeyWindow keys(*controller);
  keys.move(400, 400);
  keys.show();
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(idOf(keys)).viewable; }));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(idOf(keys))), 0);
  ASSERT_TRUE(x.waitFor([&] { return keys.isActiveWindow(); }));
  ASSERT_EQ(x.run("xdotool key z shift+z ctrl+z Right Up"), 0);
  ASSERT_TRUE(x.waitFor([&] { return keys.unhandled.size() == 2; }));
  EXPECT_EQ(plugin->calls, (std::vector<std::string>{"previous", "previous", "seek {\"position_ms\":45000}"}));
  EXPECT_EQ(keys.unhandled, (std::vector<int>{Qt::Key_Z, Qt::Key_Up}));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ondrel
