// The menus' trees (titles, keys, commands, tags, represented objects, separators, object names),
// the fillers and the sleep timer's status line.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <memory>
#include <string>
#include <vector>

#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/Windows/CommandRouter.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

// One line per item: "title|action|tag|key", "-" for a separator, "title>" for a submenu.
std::vector<std::string> lines(const QMenu& menu) {
  // Only the menu's own entries are listed; a submenu gives its title and is not descended into,
  // so its rows need a second call on the menu that submenu() finds.
  std::vector<std::string> out;
  for (QAction* a : menu.actions()) {
    if (a->isSeparator()) {
      out.push_back("-");
      continue;
    }
    // Qt treats text after a tab in an action's text as its shortcut column; cutting there keeps
    // the title alone, and a text without a tab passes whole.
    const QString title = a->text().section('\t', 0, 0);
    if (a->menu()) {
      out.push_back(title.toStdString() + ">");
      continue;
    }
    const Command c = CommandRouter::command(*a);
    std::string line = title.toStdString() + "|" + c.action;
    // A tag of 0 is left out: "Repeat Off" ends at its action, while "Repeat All" ends in "|1".
    if (c.tag) line += "|" + std::to_string(c.tag);
    // The key comes from keyOf() and not from shortcut(), because the options menu's copies still
    // list a key such as "Ctrl+," while their shortcut() is empty.
    const QKeySequence key = MainMenu::keyOf(*a);
    if (!key.isEmpty()) line += "|" + key.toString(QKeySequence::PortableText).toStdString();
    out.push_back(line);
  }
  return out;
}

// The whole text has to match, and the first match wins. Callers dereference the result at once,
// so the title must exist in that menu.
QMenu* submenu(const QMenu& menu, const QString& title) {
  for (QAction* a : menu.actions())
    if (a->menu() && a->text() == title) return a->menu();
  return nullptr;
}

using Lines = std::vector<std::string>;

class MainMenuTest : public ::testing::Test {
 protected:
  // Widgets need a living QApplication. As a fixture member it exists before a test body starts
  // and outlives the menus that the body owns.
  testing::OffscreenApp app;
};

TEST_F(MainMenuTest, BuildersMakeTheTables) {
  std::unique_ptr<QMenu> bar(MainMenu::build(nullptr));
  EXPECT_EQ(lines(*bar), (Lines{"Ondrel>", "File>", "Edit>", "Controls>", "View>", "Skins>", "Help>"}));
  // The application's name is read at run time because the About, Hide and Quit rows contain it,
  // whereas the menu's own title is the fixed "Ondrel".
  const std::string process = QCoreApplication::applicationName().toStdString();
  EXPECT_EQ(lines(*submenu(*bar, "Ondrel")),
            (Lines{"About " + process + "|showAbout:", "Check for Updates…|checkForUpdates:",
                   "Acknowledgements|showAcknowledgements:", "-", "Settings…|showSettings:|Ctrl+,",
                   "Install Command Line Tool…|installCommandLineTool:", "-", "Hide " + process + "|hide:|Ctrl+H",
                   "Quit " + process + "|terminate:|Ctrl+Q"}));
  EXPECT_EQ(lines(*submenu(*bar, "Edit")),
            (Lines{"Undo|undo:|Ctrl+Z", "Redo|redo:|Ctrl+Shift+Z", "-", "Cut|cut:|Ctrl+X", "Copy|copy:|Ctrl+C",
                   "Paste|paste:|Ctrl+V", "Select All|selectAll:|Ctrl+A", "Delete|delete:"}));
  // These six rows are expected twice, at the top of the View menu and inside the options menu.
  const Lines windowItems{"Equalizer|toggleEqualizer:|Alt+G",       "Playlist Editor|togglePlaylist:|Alt+E",
                          "Library|toggleLibrary:|Ctrl+L",          "Lumora Visualizer|toggleLumo:|Meta+Shift+K",
                          "Album Art|toggleAlbumArt:|Alt+A",        "Lyrics|toggleLyrics:|Alt+L"};
  // The leading separator belongs to the list, so it can follow the window items in View as well
  // as the single Settings row in Options.
  const Lines displayGroups{"-",
                            "Double Size|toggleDoubleSize:|Meta+D",
                            "Windowshade Mode|toggleShade:|Meta+W",
                            "Equalizer Windowshade|toggleEqualizerShade:|Meta+Alt+W",
                            "Playlist Windowshade|togglePlaylistShade:|Meta+Shift+W",
                            "-",
                            "Always On Top|toggleAlwaysOnTop:|Meta+A",
                            "Show on All Desktops|toggleAllDesktops:",
                            "-",
                            "Time Remaining|toggleTimeRemaining:",
                            "Show in Menu Bar|toggleMenuBarItem:"};
  Lines view = windowItems;
  view.insert(view.end(), displayGroups.begin(), displayGroups.end());
  EXPECT_EQ(lines(*submenu(*bar, "View")), view);

  QMenu* controls = submenu(*bar, "Controls");
  EXPECT_EQ(lines(*controls),
            (Lines{"Previous|previousTrack:", "Play|play:", "Pause|pause:", "Stop|stop:", "Next|nextTrack:", "-",
                   "Jump to File…|jumpToFile:|Ctrl+J", "-", "Repeat Off|setRepeatMode:", "Repeat All|setRepeatMode:|1",
                   "Repeat Track|setRepeatMode:|2", "-", "Stop After Current Track|toggleStopAfterCurrent:|Meta+V",
                   "Sleep Timer>", "Output Device>", "-", "Source>", "Like Current Track|toggleLikeCurrent:"}));
  // lines() doesn't print object names, so they are checked apart.
  EXPECT_EQ(submenu(*controls, "Output Device")->objectName(), "outputDevices");
  EXPECT_EQ(submenu(*controls, "Source")->objectName(), "sources");
  // The tags are minutes, so "1 Hour" carries 60 and "2 Hours" 120. The status row has an empty
  // title when built, hence the line that starts with "|".
  EXPECT_EQ(lines(*submenu(*controls, "Sleep Timer")),
            (Lines{"|sleepTimerStatus:", "-", "Off|setSleepTimer:", "15 Minutes|setSleepTimer:|15",
                   "30 Minutes|setSleepTimer:|30", "45 Minutes|setSleepTimer:|45", "1 Hour|setSleepTimer:|60",
                   "90 Minutes|setSleepTimer:|90", "2 Hours|setSleepTimer:|120"}));

  // The options menu: its copies show keys but register none; then the bar's seven menus.
  std::unique_ptr<QMenu> context(MainMenu::contextMenu(new QMenu, new QMenu("Visualization"), nullptr));
  Lines expected{"Open File…|openDocument:", "-"};
  expected.insert(expected.end(), windowItems.begin(), windowItems.end());
  expected.insert(expected.end(), {"-", "Skins>", "Visualization>", "Playback>", "Options>", "-", "Exit|terminate:",
                                   "-", "Ondrel>", "File>", "Edit>", "Controls>", "View>", "Skins>", "Help>"});
  EXPECT_EQ(lines(*context), expected);
  Lines options{"Settings…|showSettings:|Ctrl+,"};
  options.insert(options.end(), displayGroups.begin(), displayGroups.end());
  EXPECT_EQ(lines(*submenu(*context, "Options")), options);
  // Walks the whole tree with a stack; the visiting order doesn't matter, since every action gets
  // the same check. Qt treats a key registered by two active actions as ambiguous and triggers
  // neither, so a copy must not hold one.
  std::vector<QMenu*> pending{context.get()};
  while (!pending.empty()) {
    QMenu* m = pending.back();
    pending.pop_back();
    for (QAction* a : m->actions()) {
      EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
      if (a->menu()) pending.push_back(a->menu());
    }
  }
}

TEST_F(MainMenuTest, FillersAndSleepStatus) {
  QMenu menu;
  // The same menu is filled again and again, so each expected list also proves that the rows of
  // the fill before are gone. With both lists empty, no separator is left for the missing groups.
  MainMenu::fillSkinsMenu(menu, {}, {});
  EXPECT_EQ(lines(menu), (Lines{"Devezivu|selectSkin:", "-", "Install Skin…|installSkin:",
                                "Show Skins Folder|showSkinsFolder:"}));
  MainMenu::fillSkinsMenu(menu, {URL::fileURL("/s/Base.wsz")}, {URL::fileURL("/u/Mine.zip")});
  EXPECT_EQ(lines(menu), (Lines{"Devezivu|selectSkin:", "Base|selectSkin:", "-", "Mine|selectSkin:", "-",
                                "Install Skin…|installSkin:", "Show Skins Folder|showSkinsFolder:"}));
  // Separators count as actions: Devezivu is 0, Base 1, the separator 2 and Mine 3. The row shows
  // the file's name without its extension, while its data keeps the full URL.
  EXPECT_EQ(menu.actions()[3]->data().value<URL>(), URL::fileURL("/u/Mine.zip"));
  // The first row carries no data, which tells it apart from the rows that stand for a file.
  EXPECT_FALSE(menu.actions()[0]->data().isValid());

  using Choice = OutputRouting::Choice;
  // Two devices share a title, so only the id in the row's data can tell them apart. Without a
  // choice the system default is the checked row.
  MainMenu::fillOutputMenu(menu, {std::nullopt, {{"a", "Speakers"}, {"b", "Speakers"}}, std::nullopt, false});
  EXPECT_EQ(lines(menu), (Lines{"System Default|selectOutputDevice:", "-", "Speakers|selectOutputDevice:",
                                "Speakers|selectOutputDevice:"}));
  EXPECT_TRUE(menu.actions()[0]->isChecked());
  EXPECT_EQ(menu.actions()[3]->data().value<Choice>(), (Choice{"b", "Speakers"}));
  // The chosen "u" is not among the devices, so it gets a row of its own at the end and stays
  // checked. The suffix is only in the title; the data keeps the plain name "USB".
  MainMenu::fillOutputMenu(menu, {"Built-in", {{"a", "Speakers"}}, Choice{"u", "USB"}, false});
  EXPECT_EQ(lines(menu), (Lines{"System Default (Built-in)|selectOutputDevice:", "-", "Speakers|selectOutputDevice:",
                                "USB (Not Connected)|selectOutputDevice:"}));
  EXPECT_FALSE(menu.actions()[0]->isChecked());
  EXPECT_FALSE(menu.actions()[2]->isChecked());
  EXPECT_TRUE(menu.actions()[3]->isChecked());
  EXPECT_EQ(menu.actions()[3]->data().value<Choice>(), (Choice{"u", "USB"}));

  // Without further sources there is no separator either, and no selection means that the first
  // row is checked.
  MainMenu::fillSourceMenu(menu, {}, std::nullopt);
  EXPECT_EQ(lines(menu), Lines{"Ondrel|selectSource:"});
  EXPECT_TRUE(menu.actions()[0]->isChecked());
  // The selection is given by id, "spotify", not by the title "Spotify"; the row's data holds that
  // id too.
  MainMenu::fillSourceMenu(menu, {{"radio", "Radio"}, {"spotify", "Spotify"}}, "spotify");
  EXPECT_EQ(lines(menu), (Lines{"Ondrel|selectSource:", "-", "Radio|selectSource:", "Spotify|selectSource:"}));
  EXPECT_FALSE(menu.actions()[0]->isChecked());
  EXPECT_TRUE(menu.actions()[3]->isChecked());
  EXPECT_EQ(menu.actions()[3]->data().toString(), "spotify");

  // From 60 s on, minutes are rounded up: 61 s is 1.02 min and shows 2. Below that, whole seconds
  // are cut off, not rounded: 59.9 shows 59 and 0.5 shows 0.
  const std::vector<std::pair<std::optional<double>, std::string>> status = {
      {std::nullopt, "Not Set"}, {60, "Pauses in 1 min"}, {61, "Pauses in 2 min"},
      {59.9, "Pauses in 59 s"},  {0.5, "Pauses in 0 s"}};
  for (const auto& [remaining, text] : status) EXPECT_EQ(MainMenu::sleepStatus(remaining), text);
}

}  // namespace
}  // namespace ondrel
