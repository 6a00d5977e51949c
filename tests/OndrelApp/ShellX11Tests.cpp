// The shell's real dialogs under Xvfb + openbox: the player controller's save panel and alert as
// real Qt dialogs that follow an always-on-top player window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <fstream>
#include <sstream>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Player/QtPresenters.h"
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

using testing::idOf;

// Returns the first visible top-level widget of type T, or null when there is none, so a wait can
// call it repeatedly until a dialog appears.
template <typename T>
T* shown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<T*>(w); found && found->isVisible()) return found;
  return nullptr;
}

TEST(ShellX11Test, DialogsFollowTheAlwaysOnTopPlayer) {
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  // Qt needs its application object before any widget is constructed, so this comes ahead of the
  // main window.
  x.application();
  QtMainQueue queue;
  const fs::path folder = testing::makeTempFolder("shell-x11");

  MainWindow main(new QWidget);
  main.move(50, 50);
  main.show();
  main.apply({.alwaysOnTop = true});
  // The dialogs are checked against this level, so the window manager must report it before the
  // first one opens.
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(idOf(main)).viewable && x.isAbove(idOf(main)); }));

  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  auto source = std::make_unique<testing::FakeActiveSource>(player);
  auto controller = PlayerController::make(player, std::make_shared<QtPanelChooser>(&followOndrelsPlacement),
                                           std::make_shared<QtAlertPresenter>(&followOndrelsPlacement),
                                           std::move(source));
  controller->playback().insert(std::vector<PlaylistItem>{PlaylistItem(URL::fileURL("/music/a.mp3"), "A", 61.0)},
                                std::nullopt, false);

  // The save panel: found on screen above other windows, a name typed, accepted.
  controller->savePlaylist();
  QFileDialog* panel = nullptr;
  // The assignment inside the condition keeps the pointer for later steps, and && stops before
  // idOf(*panel) while it is still null.
  ASSERT_TRUE(x.waitFor([&] { return (panel = shown<QFileDialog>()) && x.geometry(idOf(*panel)).viewable; }));
  EXPECT_TRUE(x.waitFor([&] { return x.isAbove(idOf(*panel)); }));
  auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), QStringLiteral("Playlist.m3u8"));
  // The bare name typed below then lands in the temporary folder.
  panel->setDirectory(QString::fromStdString(folder.string()));
  ASSERT_EQ(x.run("xdotool windowactivate --sync " + std::to_string(idOf(*panel))), 0);
  // When focus is missing, the comma expression requests it and yields false, so only a later poll
  // that finds the focus in place ends the wait.
  ASSERT_TRUE(x.waitFor([&] { return name->hasFocus() || (name->setFocus(), false); }));
  // With the suggested name selected, typing replaces it instead of adding to it.
  name->selectAll();
  ASSERT_EQ(x.run("xdotool type --delay 5 Typed && xdotool key Return"), 0);
  // Only "Typed" is entered, so finding "Typed.m3u8" also shows that the extension was added.
  const fs::path saved = folder / "Typed.m3u8";
  ASSERT_TRUE(x.waitFor([&] { return fs::exists(saved); })) << name->text().toStdString();
  std::stringstream text;
  text << std::ifstream(saved).rdbuf();
  // The expected text comes from the live playlist, so this checks that the dialog's path received
  // it whole, not the format itself.
  EXPECT_EQ(text.str(), PlaylistFile::m3u(controller->playback().playlist().items()));

  // The alert for a file that cannot play: above too, and its markup-looking name plain text.
  const fs::path bad = folder / "<b>x<b> & y.mp3";
  std::ofstream(bad) << "not audio";
  controller->open({URL::fileURL(bad.string())});
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(x.waitFor([&] { return (alert = shown<QMessageBox>()) && x.geometry(idOf(*alert)).viewable; }));
  EXPECT_TRUE(x.waitFor([&] { return x.isAbove(idOf(*alert)); }));
  EXPECT_EQ(alert->text(), QStringLiteral("Can't play <b>x<b> & y.mp3"));
  // A QLabel left on automatic format may render tags as markup, so each label with text must be
  // explicitly plain; empty ones are skipped.
  for (QLabel* label : alert->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }
  // Closes the alert from code with result 0, without a button press.
  alert->done(0);

  fs::remove_all(folder);
}

}  // namespace
}  // namespace ondrel
