// The dialogs as real windows under Xvfb + openbox, beside an always-on-top main window: the jump
// panel (placement, activation, typed keys), the website command handing its address to a
// stand-in xdg-open, and the installer's alert driven by keys.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "OndrelApp/Dialogs/AcknowledgementsWindow.h"
#include "OndrelApp/Dialogs/CommandLineTool.h"
#include "OndrelApp/Dialogs/JumpToFilePanel.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Playback/Playback.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

using testing::idOf;

// The window manager's frame around a client window, in root coordinates.
struct Frame {
  int left = 0, top = 0, width = 0;
};
Frame frameOf(const testing::XSession& x, unsigned long id) {
  const testing::XWindowGeometry g = x.geometry(id);
  int l = 0, r = 0, t = 0, b = 0;
  std::smatch m;
  const std::string extents = x.xprop(id, "_NET_FRAME_EXTENTS");
  if (std::regex_search(extents, m, std::regex(R"((\d+), (\d+), (\d+), (\d+))"))) {
    l = std::stoi(m[1]);
    r = std::stoi(m[2]);
    t = std::stoi(m[3]);
    b = std::stoi(m[4]);
  }
  (void)b;
  return {g.x - l, g.y - t, g.width + l + r};
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DialogsX11Test, JumpPanelWebsiteAndInstallerUnderX) {
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  x.application();
  QtMainQueue queue;
  const fs::path folder = testing::makeTempFolder("dialogs-x11");

  MainWindow main(new QWidget);
  main.move(300, 200);
  main.show();
  main.apply({.alwaysOnTop = true});
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(idOf(main)).viewable && x.isAbove(idOf(main)); }));

  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  auto playback = Playback::make(player, 7);
  playback->insert(std::vector<PlaylistItem>{PlaylistItem(URL::fileURL("/m/a.mp3"), "Blue Moon", 61.0),
                                             PlaylistItem(URL::fileURL("/m/b.mp3"), "Moonlight", 62.0),
                                             PlaylistItem(URL::fileURL("/m/c.mp3"), "Honeymoon", 63.0),
                                             PlaylistItem(URL::fileURL("/m/d.mp3"), "Other", 64.0)},
                   std::nullopt, false);
  JumpToFilePanel panel(playback);

  // Shown over the main window: centred on it, top edges aligned, active, above like the player.
  for (const QPoint mainAt : {QPoint(300, 200), QPoint(700, 420)}) {
    SCOPED_TRACE(mainAt.x());
    main.move(mainAt);
    ASSERT_TRUE(x.waitFor([&] { return x.geometry(idOf(main)).x == mainAt.x(); }));
    panel.show(&main);
    const unsigned long id = idOf(panel.panel());
    ASSERT_TRUE(x.waitFor([&] { return x.geometry(id).viewable; }));
    const Frame mainFrame = frameOf(x, idOf(main));
    EXPECT_TRUE(x.waitFor([&] {
      const Frame f = frameOf(x, id);
      // Centres within a pixel and a half: half a pixel of rounding, and before its first showing
      // the panel's frame width is known without the window manager's border.
      return f.top == mainFrame.top && std::abs((2 * f.left + f.width) - (2 * mainFrame.left + mainFrame.width)) <= 3;
    })) << frameOf(x, id).left << "," << frameOf(x, id).top << " " << frameOf(x, id).width;
    EXPECT_EQ(x.geometry(id).width, 440);
    EXPECT_EQ(x.geometry(id).height, 360);
    EXPECT_TRUE(x.waitFor([&] { return x.activeWindow() == id; }));
    EXPECT_TRUE(x.waitFor([&] { return x.isAbove(id); }));
    // Typed keys land in the field and filter the list.
    ASSERT_EQ(x.run("xdotool type --delay 5 moon"), 0);
    EXPECT_TRUE(x.waitFor([&] { return panel.field().text() == QStringLiteral("moon"); }))
        << panel.field().text().toStdString();
    EXPECT_EQ(panel.matches().size(), 3u);
    EXPECT_EQ(panel.selectedRow(), 0);
  }
  ASSERT_EQ(x.run("xdotool key Escape"), 0);
  EXPECT_TRUE(x.waitFor([&] { return !panel.isOpen() && !x.geometry(idOf(panel.panel())).viewable; }));

  // The website command hands exactly the product page to xdg-open.
  fs::create_directories(folder / "bin");
  const fs::path opened = folder / "opened";
  std::ofstream(folder / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened.string() << "'\n";
  fs::permissions(folder / "bin" / "xdg-open", fs::perms(0755));
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", ((folder / "bin").string() + ":" + path).c_str(), 1);
  openWebsite();
  EXPECT_TRUE(x.waitFor([&] { return read(opened) == website() + "\n"; })) << read(opened);
  ::setenv("PATH", path.c_str(), 1);

  // The installer's alert, driven by keys: Return installs, Return again is "Done".
  const fs::path home = folder / "home";
  const fs::path tool = folder / "Ondrel" / "lib" / "ondrel" / "ondrel";
  fs::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms(0755));
  CommandLineToolInstaller installer(tool, home / ".local" / "bin" / "ondrel");
  followOndrelsPlacement(installer.alert());
  bool drove = false;
  QTimer::singleShot(0, [&] {
    const unsigned long id = idOf(installer.alert());
    EXPECT_TRUE(x.waitFor([&] { return x.geometry(id).viewable && x.isAbove(id); }));
    x.run("xdotool windowactivate --sync " + std::to_string(id));
    x.run("xdotool key Return");
    EXPECT_TRUE(x.waitFor([&] { return installer.alert().text() == QStringLiteral("Command Line Tool Installed"); }));
    EXPECT_TRUE(installer.cancelButton().isHidden());
    x.run("xdotool key Return");
    drove = true;
  });
  EXPECT_EQ(installer.run(), 1000);
  EXPECT_TRUE(drove);
  EXPECT_EQ(fs::read_symlink(home / ".local" / "bin" / "ondrel"), tool);

  fs::remove_all(folder);
}

}  // namespace
}  // namespace ondrel
