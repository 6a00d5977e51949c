// The table of the player's menu commands: one row each (the selector its items carry, what it
// does, how its item looks just before a menu shows), the handler's two entries that read it, and
// the check that every item of the menus carries a selector of a row. A new command is a row here
// and an item in the menus.
#include <QAction>
#include <QMenu>

#include <iterator>
#include <stdexcept>
#include <string>

#include "OndrelApp/Dialogs/AcknowledgementsWindow.h"
#include "OndrelApp/Dialogs/CommandLineTool.h"
#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/MenuBar/MenuBarItem.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/SettingsWindow/SettingsWindow.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Sources/OutputRouting.h"
#include "OndrelApp/Updates/Updates.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelCore/Plugins/PluginClient.h"

namespace ondrel {

namespace {

// Marks the item checkable and checked or not; it stays enabled.
bool checked(QAction& item, bool on) {
  // Checkable is set first because Qt shows a checked state only on a checkable action.
  item.setCheckable(true);
  item.setChecked(on);
  // The constant true is the validator's answer, so a row that returns checked() directly stays
  // enabled. Rows that may disable their item call checked() for the mark, drop this result and
  // return a condition of their own.
  return true;
}

// Empty when the item carries no URL. The selectSkin: row passes that empty value on as the choice
// and compares it with currentURL(), which is also empty while the default skin is worn, so such
// an item gets the check mark then.
std::optional<URL> skinOf(const Command& command) {
  if (!command.representedObject.canConvert<URL>()) return std::nullopt;
  return command.representedObject.value<URL>();
}

}  // namespace

// Builds the table behind menuCommand(), perform() and validate(). The handlers are lambdas
// without captures, so whatever they need comes from the delegate and the command they are given.
// Being written inside a member function, they may use the delegate's private members. A null
// third field means the item needs no preparation and stays enabled.
std::span<const AppDelegate::MenuCommand> AppDelegate::menuCommands() noexcept {
  using App = AppDelegate;
  using C = const Command&;
  // Static, because the returned span and the pointers from menuCommand() refer to these rows
  // after the function has ended; constexpr, because the check below the table reads them at
  // compile time.
  static constexpr MenuCommand rows[] = {
      // Controls
      {"previousTrack:", [](App& a, C) { a.controller_->previous(); }, nullptr},
      {"play:", [](App& a, C) { a.controller_->play(); }, nullptr},
      {"pause:", [](App& a, C) { a.controller_->pause(); }, nullptr},
      {"stop:", [](App& a, C) { a.controller_->stop(); }, nullptr},
      {"nextTrack:", [](App& a, C) { a.controller_->next(); }, nullptr},
      {"jumpToFile:", [](App& a, C) { a.showJumpPanel(); }, nullptr},
      {"setRepeatMode:",
       [](App& a, C c) {
         // The tag becomes the enum by a plain cast, so values outside 0 to 2 are dropped here: a
         // tag of 3 changes nothing.
         if (c.tag < 0 || c.tag > 2) return;
         a.mainView_->setRepeatMode(static_cast<Playlist::RepeatMode>(c.tag));
       },
       [](App& a, C c, QAction& item) {
         // The item whose tag equals the mode's number gets the mark: in the mode numbered 1, tag
         // 1 is checked while 0 and 2 are not.
         return checked(item, c.tag == static_cast<std::int64_t>(a.controller_->playback().repeatMode()));
       }},
      {"toggleStopAfterCurrent:",
       [](App& a, C) {
         Playback& playback = a.controller_->playback();
         playback.setStopAfterCurrent(!playback.stopAfterCurrent());
         // The state is read again after the change, so the message names the new setting and not
         // the one just left.
         a.flash(std::string("STOP AFTER CURRENT: ") + (playback.stopAfterCurrent() ? "ON" : "OFF"));
       },
       [](App& a, C, QAction& item) { return checked(item, a.controller_->playback().stopAfterCurrent()); }},
      {"setSleepTimer:",
       [](App& a, C c) {
         // The tag is a number of minutes and the timer takes seconds: 30 starts 1800 s, while 0
         // cancels.
         if (c.tag < 1)
           a.controller_->sleepTimer().cancel();
         else
           a.controller_->sleepTimer().start(static_cast<double>(c.tag) * 60);
         a.flash(c.tag == 0 ? std::string("SLEEP TIMER: OFF") : "SLEEP TIMER: " + std::to_string(c.tag) + " MIN");
       },
       [](App& a, C c, QAction& item) {
         // Tag 0 is marked while no deadline is set. With a timer running no item is marked, not
         // even the one that started it.
         return checked(item, c.tag == 0 && !a.controller_->sleepTimer().deadline().has_value());
       }},
      // The sleep timer menu's status line: retitled, never enabled.
      {"sleepTimerStatus:", [](App&, C) {},
       [](App& a, C, QAction& item) {
         // The text is made from the time remaining whenever the item is validated. The row still
         // has an empty handler because the check below the table refuses a row without one.
         item.setText(QString::fromStdString(MainMenu::sleepStatus(a.controller_->sleepTimer().remaining())));
         return false;
       }},
      {"selectOutputDevice:",
       [](App& a, C c) {
         // Stays empty when the item carries no Choice. The test before value() matters: Qt
         // returns a default-made Choice when it can't convert, which would look like a real
         // selection.
         std::optional<OutputRouting::Choice> choice;
         if (c.representedObject.canConvert<OutputRouting::Choice>())
           choice = c.representedObject.value<OutputRouting::Choice>();
         a.outputRouting().select(choice);
       },
       nullptr},
      {"selectSource:", [](App& a, C c) { a.selectSource(c); }, nullptr},
      // Shown only while the active plugin can like tracks; enabled while it names its track.
      {"toggleLikeCurrent:", [](App& a, C) { a.toggleLikeCurrent(); },
       [](App& a, C, QAction& item) {
         // Starts false so that the mark has a defined value even if the call below leaves it
         // alone.
         bool liked = false;
         const bool liking = a.likingPluginHasTrack(&liked);
         // Set on every validation, both ways, so an item hidden under one plugin comes back under
         // another.
         item.setVisible(liking);
         checked(item, liking && liked);
         // The liking test stands first so that the plugin is not dereferenced without one that
         // can like tracks. An item can thus be visible yet disabled, while the plugin names no
         // track.
         return liking && a.source_->activePlugin()->trackID().has_value();
       }},
      // Windows
      {"togglePlaylist:", [](App& a, C) { if (a.playlist_) a.toggle(*a.playlist_); },
       [](App& a, C, QAction& item) { return checked(item, a.playlist_ && a.playlist_->shown); }},
      {"toggleEqualizer:", [](App& a, C) { if (a.equalizer_) a.toggle(*a.equalizer_); },
       [](App& a, C, QAction& item) { return checked(item, a.equalizer_ && a.equalizer_->shown); }},
      {"toggleAlbumArt:", [](App& a, C) { if (a.art_) a.toggle(*a.art_); },
       [](App& a, C, QAction& item) { return checked(item, a.art_ && a.art_->shown); }},
      {"toggleLyrics:", [](App& a, C) { a.toggleLyrics(); },
       [](App& a, C, QAction& item) { return checked(item, a.lyrics_ && a.lyrics_->shown); }},
      {"toggleLumo:", [](App& a, C) { if (a.lumo_) a.setLumoShown(!a.lumo_->shown); },
       [](App& a, C, QAction& item) { return checked(item, a.lumo_ && a.lumo_->shown); }},
      {"toggleLibrary:", [](App& a, C) { a.toggleLibrary(); },
       [](App& a, C, QAction& item) { return checked(item, a.librarySide_ && a.librarySide_->shown); }},
      // Display
      {"toggleDoubleSize:", [](App& a, C) { a.toggleDoubleSize(); },
       [](App& a, C, QAction& item) { return checked(item, a.mainWindow_->isDoubleSize()); }},
      {"toggleShade:", [](App& a, C) { a.toggleShade(*a.mainWindow_); },
       [](App& a, C, QAction& item) { return checked(item, a.mainWindow_->isShaded()); }},
      {"toggleEqualizerShade:", [](App& a, C) { a.toggleShade(*a.equalizerWindow_); },
       [](App& a, C, QAction& item) { return checked(item, a.equalizerWindow_->isShaded()); }},
      {"togglePlaylistShade:", [](App& a, C) { a.toggleShade(*a.playlistWindow_); },
       [](App& a, C, QAction& item) { return checked(item, a.playlistWindow_->isShaded()); }},
      {"toggleAlwaysOnTop:",
       [](App& a, C) {
         // A copy is read, one flag flipped and the whole placement written back, so the other two
         // flags keep their values. The two rows below work the same way.
         StackPlacement p = a.placement();
         p.alwaysOnTop = !p.alwaysOnTop;
         a.setPlacement(p);
       },
       [](App& a, C, QAction& item) { return checked(item, a.placement().alwaysOnTop); }},
      {"toggleEveryStage:",
       [](App& a, C) {
         StackPlacement p = a.placement();
         p.everyStage = !p.everyStage;
         a.setPlacement(p);
       },
       [](App& a, C, QAction& item) { return checked(item, a.placement().everyStage); }},
      {"toggleAllDesktops:",
       [](App& a, C) {
         StackPlacement p = a.placement();
         p.allDesktops = !p.allDesktops;
         a.setPlacement(p);
       },
       [](App& a, C, QAction& item) { return checked(item, a.placement().allDesktops); }},
      {"toggleTimeRemaining:",
       [](App& a, C) {
         // The flag is assigned directly, so the view is asked for a repaint in a separate step.
         a.mainView_->showsRemainingTime = !a.mainView_->showsRemainingTime;
         a.mainView_->update();
       },
       [](App& a, C, QAction& item) { return checked(item, a.mainView_->showsRemainingTime); }},
      // Enabled only while there is a menu bar item to show or hide.
      {"toggleMenuBarItem:",
       [](App& a, C) {
         // The handler tests this itself, since perform() runs a row without asking its validator
         // first.
         if (!a.menuBarItem_) return;
         a.menuBarItem_->setVisible(!a.menuBarItem_->isVisible());
         a.menuBarItem_->scheduleSleepTick();
       },
       [](App& a, C, QAction& item) {
         // The mark is set even without a menu bar item, so a disabled item doesn't keep an old
         // check.
         checked(item, a.menuBarItem_ && a.menuBarItem_->isVisible());
         return a.menuBarItem_ != nullptr;
       }},
      // Files and the library
      {"openDocument:", [](App& a, C) { a.controller_->showOpenPanel(); }, nullptr},
      {"chooseLibraryFolder:", [](App& a, C) { a.libraryController_->chooseFolder(); }, nullptr},
      // Enabled once the library has a folder.
      {"rescanLibrary:", [](App& a, C) { a.libraryController_->library()->rescan(true); },
       [](App& a, C, QAction&) { return a.libraryController_ && a.libraryController_->library()->folder().has_value(); }},
      // Skins
      {"selectSkin:",
       [](App& a, C c) {
         // The load captures the library and the URL by value, not the delegate or the command, so
         // it doesn't depend on either still being there when it runs.
         std::shared_ptr<SkinLibrary> skins = a.skins_;
         a.apply([skins, url = skinOf(c)] { return skins->select(url); });
       },
       [](App& a, C c, QAction& item) { return checked(item, skinOf(c) == a.skins_->currentURL()); }},
      {"installSkin:", [](App& a, C) { a.installSkinFromPanel(); }, nullptr},
      {"showSkinsFolder:", [](App& a, C) { if (a.env_.showFolder) a.env_.showFolder(a.skins_->folder()); }, nullptr},
      // The application
      {"showAbout:", [](App&, C) { showAbout(); }, nullptr},
      {"showAcknowledgements:", [](App& a, C) { a.showAcknowledgementsWindow(); }, nullptr},
      {"showSettings:", [](App& a, C) { a.settingsWindow().show(); }, nullptr},
      {"openWebsite:", [](App&, C) { openWebsite(); }, nullptr},
      {"installCommandLineTool:", [](App&, C) { installCommandLineTool(); }, nullptr},
      // Enabled while updates can be checked.
      {"checkForUpdates:", [](App& a, C) { if (a.updates_) a.updates_->updater().checkForUpdates(); },
       [](App& a, C, QAction&) { return a.updates_ && a.updates_->canCheck(); }},
      {"terminate:", [](App& a, C) { if (a.env_.quit) a.env_.quit(); }, nullptr},
      {"hide:",
       [](App& a, C) {
         a.mainWindow_->showMinimized();
         // Windows that aren't visible are passed over, because showMinimized() would bring a
         // hidden one up as a minimized window.
         for (SideWindow* side : a.sideWindows())
           if (side->window->isVisible()) side->window->showMinimized();
       },
       nullptr},
  };
  // Selectors are distinct, end in their colon, and every row does something.
  static_assert(
      [] {
        // Compares each row with those before it, so every pair is met once: row 3 is tested
        // against rows 0, 1 and 2. A repeated selector would otherwise go unnoticed, as the lookup
        // stops at the first match.
        for (std::size_t i = 0; i < std::size(rows); ++i) {
          // The empty test must precede back(), which is undefined on an empty string_view.
          if (rows[i].selector.empty() || rows[i].selector.back() != ':' || !rows[i].perform) return false;
          for (std::size_t j = 0; j < i; ++j)
            if (rows[j].selector == rows[i].selector) return false;
        }
        return true;
      }(),
      "one row per menu command");
  return rows;
}

// Matches the whole selector, colon included: "play:" finds its row and "play" gives null. The
// pointer stays valid for the life of the program.
const AppDelegate::MenuCommand* AppDelegate::menuCommand(std::string_view selector) noexcept {
  // The row is taken by reference because its address is returned; a copy would be gone by then.
  for (const MenuCommand& row : menuCommands())
    if (row.selector == selector) return &row;
  return nullptr;
}

// The result tells whether a row was found, not whether anything happened: "setRepeatMode:" with
// tag 7 still returns true. False leaves the command to the caller.
bool AppDelegate::perform(const Command& command) {
  const MenuCommand* row = menuCommand(command.action);
  if (!row) return false;
  row->perform(*this, command);
  return true;
}

// True means enabled. A selector without a row and a row without a validator both give true;
// otherwise the row decides, and may also change the item's mark, text or visibility.
bool AppDelegate::validate(const Command& command, QAction& item) {
  const MenuCommand* row = menuCommand(command.action);
  return !row || !row->validate || row->validate(*this, command, item);
}

namespace {

// Walks the menu and its submenus depth first, adding to one string, so that a single error can
// name all the items found.
void collectUnknown(const QMenu& menu, std::string& unknown) {
  for (QAction* item : menu.actions()) {
    // An item that opens a submenu is judged by the submenu's contents; its own action is not
    // looked at.
    if (QMenu* sub = item->menu()) {
      collectUnknown(*sub, unknown);
      continue;
    }
    const std::string action = CommandRouter::command(*item).action;
    // Items without an action and the router's standard actions pass without a row.
    if (action.empty() || CommandRouter::isStandardAction(action) || AppDelegate::menuCommand(action)) continue;
    // Each piece begins with a space, so the pieces follow the message's colon directly, as in:
    // "foo:" (Foo) "bar:" (Bar).
    unknown += " \"" + action + "\" (" + item->text().toStdString() + ")";
  }
}

}  // namespace

// Throws std::logic_error listing the unknown items. It sees the items present at the time of the
// call; those added to a menu later are not covered.
void AppDelegate::requireKnownCommands(const QMenu& menu) {
  std::string unknown;
  collectUnknown(menu, unknown);
  if (!unknown.empty()) throw std::logic_error("Menu items with no command of that name:" + unknown);
}

}  // namespace ondrel
