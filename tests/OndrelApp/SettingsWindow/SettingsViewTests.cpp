// The settings form on Qt's offscreen platform: fakes of the three switch owners, the real active
// source over the fake plugin, Updates over a fake updater, and a preferences store whose every
// change is recorded.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "OndrelApp/SettingsWindow/PhoneRemoteSection.h"
#include "OndrelApp/SettingsWindow/SettingsView.h"
#include "OndrelApp/SettingsWindow/SettingsWindow.h"
#include "OndrelApp/Player/Settings.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "tests/OndrelApp/FakeUpdater.h"
#include "tests/OndrelApp/SourcesTestSupport.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;
namespace fs = std::filesystem;

// Builds the settings form or its window from fake switch owners, a plugin source and an updater,
// then checks both directions of each setting. A click must reach the part that owns the setting,
// and a change made in that part must come back to the widget. The fixture holds the shared parts,
// and each test passes those it needs and null for the rest. Every key changed in the preferences
// store is collected in `writes`, so a test can tell that the form itself stored nothing. Updater
// changes arrive through the main queue, which must run before the widgets are read.
class FakeSwitchOwner final : public SwitchOwner {
 public:
  // A test that wants another starting state sets this before it builds the form.
  bool on = true;
  std::vector<bool> sets;  // every setEnabled, in order
  std::vector<std::function<void(bool)>> observers;
  bool isEnabled() const override { return on; }
  // Records the call even if the value is the present one, while change() tells observers only of
  // a real difference. From on, setEnabled(false) leaves sets as {false} and calls each observer
  // once with false.
  void setEnabled(bool value) override {
    sets.push_back(value);
    change(value);
  }
  void addEnabledObserver(std::function<void(bool)> observer) override { observers.push_back(std::move(observer)); }
  // A change, wherever it was made.
  void change(bool value) {
    // Without this an observer that sets the value it was just told would start another round of
    // calls. The new value is stored before the observers run, so isEnabled() already agrees with
    // what they are told.
    if (value == on) return;
    on = value;
    for (auto& observer : observers) observer(value);
  }
};

// The host in this address is the one that the Updates footer must name.
const char* const feed = "https://updates.example.org/appcast.xml";

// Without a description the plugin's row has no line of text under its toggle, as "Plain" shows
// below.
Plugin describedPlugin(const std::string& id, const std::string& name, std::optional<std::string> description) {
  Plugin plugin = fakePluginNamed(id, name);
  plugin.manifest.description = std::move(description);
  return plugin;
}

class SettingsViewTest : public ::testing::Test {
 protected:
  // Listens from the start, so a write made while a form is being built is caught as well.
  SettingsViewTest() {
    store.addObserver([this](const std::string& key) { writes.push_back(key); });
  }
  // Work still queued runs here, while the members that it may use exist; they are destroyed only
  // after this body.
  ~SettingsViewTest() override { queue.runUntilIdle(); }

  // The active source over `plugins`, storing its preferences as the application does.
  std::shared_ptr<ActiveSource> makeSource(const std::vector<Plugin>& plugins) {
    auto made = ActiveSource::make(player, plugins);
    // The callback is stored in the source itself, so a shared pointer to the source would keep it
    // alive for good. Each change writes both the disabled ids and the accounts.
    made->onPreferencesChange = [this, weak = std::weak_ptr<ActiveSource>(made)] {
      auto source = weak.lock();
      settings.setDisabledPlugins(source->disabled());
      settings.setPluginAccounts(source->accounts());
    };
    return made;
  }
  // The updater belongs to the Updates object, and the fixture keeps only a plain pointer to reach
  // the fake. It is set when the factory runs, a later call replaces it, and it must not be used
  // once its Updates is gone.
  std::shared_ptr<Updates> makeUpdates() {
    return Updates::make(feed, [this] {
      auto made = std::make_unique<FakeUpdater>();
      updater = made.get();
      return made;
    });
  }
  // Passes no phone remote, which is why the full form says that the control API didn't start.
  // Each call makes a new Updates.
  SettingsParts allParts(std::shared_ptr<ActiveSource> source) {
    return {trackCard, dockIcon, idleLumo, makeUpdates(), feed, std::move(source)};
  }

  // The form's headers ("# "), toggles ("[x] " or "[ ] "), labels, buttons ("<...>") and footers
  // ("- "), in the order they stand.
  static std::vector<std::string> contents(QWidget& form) {
    std::vector<std::string> out;
    // The search goes depth first through the children in their order, so the list follows how the
    // form was put together, not measured positions.
    for (QWidget* widget : form.findChildren<QWidget*>()) {
      // Asks whether the widget would show if the form did, so this also works on a form never
      // shown, and rows hidden for now are left out.
      if (!widget->isVisibleTo(&form)) continue;
      if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        // The raw text is taken, so a name with an ampersand appears here with the doubled "&&".
        out.push_back((box->isChecked() ? "[x] " : "[ ] ") + box->text().toStdString());
      } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        out.push_back("<" + button->text().toStdString() + ">");
      } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        const std::string text = label->text().toStdString();
        if (label->objectName() == "sectionHeader") {
          out.push_back("# " + text);
        } else if (label->objectName() == "sectionFooter") {
          out.push_back("- " + text);
        } else {
          out.push_back(text);
        }
      }
    }
    return out;
  }
  // Matches the raw text exactly and finds hidden widgets too, so a caller that cares about
  // visibility must check it. Returns null if nothing matches.
  template <class Widget>
  static Widget* find(QWidget& form, const QString& text) {
    for (Widget* widget : form.findChildren<Widget*>())
      if (widget->text() == text) return widget;
    return nullptr;
  }
  // The window is shown first so that its layout has settled the size, and it is gone again on
  // return.
  static int heightOf(SettingsParts parts) {
    SettingsWindow window(std::move(parts));
    window.window().show();
    return window.window().height();
  }

  // Members are made in the order they stand: this folder must exist before the store takes its
  // path from it, and the store before the settings that use it.
  TempXDG xdg;
  TestMainQueue queue;
  OffscreenApp app;
  PreferencesStore store{xdg.root() / "preferences.json"};
  Settings settings{store};
  std::vector<std::string> writes;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::shared_ptr<FakeSwitchOwner> trackCard = std::make_shared<FakeSwitchOwner>();
  std::shared_ptr<FakeSwitchOwner> dockIcon = std::make_shared<FakeSwitchOwner>();
  std::shared_ptr<FakeSwitchOwner> idleLumo = std::make_shared<FakeSwitchOwner>();
  // Not owned; null until the factory in makeUpdates() has run.
  FakeUpdater* updater = nullptr;
};

TEST_F(SettingsViewTest, TheSectionsInOrderWithTheirTextsAndTheWindowsSize) {
  // Switched off before the window is built, so one toggle must start unchecked while its
  // neighbours start checked.
  dockIcon->on = false;
  auto source = makeSource({describedPlugin("rock", "Rock & Roll", "Loud music from elsewhere"),
                            describedPlugin("plain", "Plain", std::nullopt)});
  SettingsWindow window(allParts(source));
  window.window().show();
  EXPECT_EQ(window.window().windowTitle(), "Ondrel Settings");

  // Compared as a whole, so a missing, extra or misplaced row fails just as a wrong text does.
  const std::vector<std::string> expected = {
      "# Track Changes",
      "[x] Show each new track on the desktop",
      "- As each track starts, its cover, title and artist show for a few seconds in the bottom left corner of the "
      "screen. Not over full-screen apps.",
      "# Taskbar Icon",
      "[ ] Animate the taskbar icon",
      "- While music plays, the bars on Ondrel's icon follow it, in the taskbar and the app switcher. The icon stays "
      "still while the desktop's animations are turned off.",
      "# Screen Saver",
      "[x] Show Lumora instead of the screen saver",
      "- While music plays, Lumora goes full screen when the screen saver would start. Any key, click or mouse move "
      "ends it. It also ends when the display would turn off: your computer locks then, if it's set to, and stays "
      "unlocked until then. Lumora never stands in if the display never turns off, or turns off before the screen "
      "saver starts.",
      "# Plugins",
      "[x] Rock && Roll",
      "Loud music from elsewhere",
      "[x] Plain",
      "- Plugins play music from elsewhere. Pick one in Controls \u2192 Source, or in the Library window, from the "
      "word left of its search field. A plugin runs only once picked.",
      "# Phone Remote",
      "Unavailable: Ondrel's control API didn't start.",
      std::string("- ") + PhoneRemoteSection::kFooter,
      "# Updates",
      "[x] Check for updates automatically",
      "[x] Download and install them automatically",
      "<Check Now>",
      "- With automatic checks on, Ondrel asks updates.example.org for the latest version about once a day. It sends "
      "nothing about your music. Automatic updates install when you quit.",
  };
  EXPECT_EQ(contents(window.window()), expected);
  // "&" is not a mnemonic mark: the name reads "Rock & Roll" and takes no shortcut.
  QCheckBox* rock = find<QCheckBox>(window.window(), "Rock && Roll");
  ASSERT_TRUE(rock);
  EXPECT_TRUE(QKeySequence::mnemonic(rock->text()).isEmpty());
  // Every label shows its text as it stands.
  for (QLabel* label : window.window().findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);

  // 460 wide; the window cannot be resized; its height is the content's own.
  EXPECT_EQ(window.window().width(), 460);
  // Equal limits are what keep the window from being resized.
  EXPECT_EQ(window.window().minimumSize(), window.window().maximumSize());
  EXPECT_EQ(window.window().size(), window.window().minimumSize());
  EXPECT_FALSE(window.window().windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.window().windowFlags() & Qt::WindowMaximizeButtonHint);
  // Both windows have the same sections and no Updates, so only the second plugin's row can make
  // the difference in height.
  const int onePlugin = heightOf({trackCard, dockIcon, idleLumo, nullptr, "", makeSource({fakePluginNamed("a")})});
  const int twoPlugins = heightOf(
      {trackCard, dockIcon, idleLumo, nullptr, "", makeSource({fakePluginNamed("a"), fakePluginNamed("b", "B")})});
  EXPECT_GT(twoPlugins, onePlugin);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(writes.empty()) << writes.front();
}

// Leaves out one part at a time and expects the other headers in unchanged order. Phone Remote
// stays in each list, though no remote is passed.
TEST_F(SettingsViewTest, ASectionWhoseOwnerIsAbsentIsLeftOut) {
  // Keeps the lines that begin with "# " and cuts those two characters; rfind() from position 0
  // can match only at the start of the line.
  auto headers = [&](SettingsParts parts) {
    SettingsView form(std::move(parts));
    std::vector<std::string> out;
    for (const std::string& line : contents(form))
      if (line.rfind("# ", 0) == 0) out.push_back(line.substr(2));
    return out;
  };
  const auto plugins = makeSource({fakePluginNamed("a")});
  // A source without plugins counts as absent: it gives no Plugins section, not an empty one.
  const auto none = makeSource({});
  EXPECT_EQ(headers({nullptr, dockIcon, idleLumo, makeUpdates(), feed, plugins}),
            (std::vector<std::string>{"Taskbar Icon", "Screen Saver", "Plugins", "Phone Remote", "Updates"}));
  EXPECT_EQ(headers({trackCard, nullptr, idleLumo, makeUpdates(), feed, plugins}),
            (std::vector<std::string>{"Track Changes", "Screen Saver", "Plugins", "Phone Remote", "Updates"}));
  EXPECT_EQ(headers({trackCard, dockIcon, nullptr, makeUpdates(), feed, plugins}),
            (std::vector<std::string>{"Track Changes", "Taskbar Icon", "Plugins", "Phone Remote", "Updates"}));
  EXPECT_EQ(headers({trackCard, dockIcon, idleLumo, makeUpdates(), feed, none}),
            (std::vector<std::string>{"Track Changes", "Taskbar Icon", "Screen Saver", "Phone Remote", "Updates"}));
  EXPECT_EQ(headers({trackCard, dockIcon, idleLumo, nullptr, "", plugins}),
            (std::vector<std::string>{"Track Changes", "Taskbar Icon", "Screen Saver", "Plugins", "Phone Remote"}));
}

TEST_F(SettingsViewTest, EachSwitchGoesThroughItsOwnerAndFollowsChangesMadeElsewhere) {
  SettingsView form(allParts(makeSource({})));
  form.show();
  const struct {
    FakeSwitchOwner* owner;
    const char* toggle;
  } switches[] = {{trackCard.get(), "Show each new track on the desktop"},
                  {dockIcon.get(), "Animate the taskbar icon"},
                  {idleLumo.get(), "Show Lumora instead of the screen saver"}};
  for (const auto& s : switches) {
    SCOPED_TRACE(s.toggle);
    QCheckBox* box = find<QCheckBox>(form, s.toggle);
    ASSERT_TRUE(box);
    // A check box takes clicks only on its mark and text, and in a wide row the centre may hold
    // neither. Four pixels from the left edge, at half the height, lies on the mark.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    EXPECT_EQ(s.owner->sets, std::vector<bool>{false}) << "one call with the new value";
    EXPECT_FALSE(box->isChecked());
    // Goes past setEnabled(), so a second entry in `sets` could come only from the form answering
    // a change that it was merely told of.
    s.owner->change(true);
    EXPECT_TRUE(box->isChecked()) << "a change made elsewhere";
    s.owner->change(false);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(s.owner->sets.size(), 1u) << "no call back";
  }
  // Looked at again after all three were worked, to show that no switch reached another's owner.
  for (const auto& s : switches) EXPECT_EQ(s.owner->sets.size(), 1u) << s.toggle;
  EXPECT_TRUE(writes.empty()) << "the window writes no preference";
}

TEST_F(SettingsViewTest, PluginRowsFollowTheSourceAndItsPreferences) {
  auto source = makeSource({describedPlugin("fake", "Fake", "Plays a sine"), fakePluginNamed("other", "Other")});
  std::shared_ptr<PluginSource> fake = source->plugins().at(0);
  // Sets what the fake plugin will do when it runs; the account event carries the name that the
  // row shows later.
  script(*fake, {hello, event(R"({"event":"account","name":"Ann"})"), "wait never"});
  // No plugin here has this id. It must still be in the stored list after every change made
  // through the form, so that a setting for an absent plugin isn't lost.
  source->setDisabled({"zeta"});
  SettingsView form({nullptr, nullptr, nullptr, nullptr, "", source});
  form.show();
  QCheckBox* box = find<QCheckBox>(form, "Fake");
  QCheckBox* other = find<QCheckBox>(form, "Other");
  ASSERT_TRUE(box && other);
  EXPECT_TRUE(box->isChecked());

  // Switched off elsewhere: the row follows.
  source->setDisabled({"other", "zeta"});
  EXPECT_FALSE(other->isChecked());
  source->setDisabled({"zeta"});
  EXPECT_TRUE(other->isChecked());

  // The account shows once the playing plugin reports it.
  source->select(fake);
  fake->run();
  // The report comes from another process, so the queue has to run until it is there.
  ASSERT_TRUE(until(queue, [&] { return source->accounts().count("fake") > 0; }));
  const auto lines = contents(form);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Logged in as Ann"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "<Log Out>"), lines.end());

  // Unchecking it: local playback becomes the source and the process ends, gently.
  box->click();
  // The source lets go of the plugin within the click, but the process needs time to end, hence
  // the waiting below.
  EXPECT_EQ(source->activePlugin(), nullptr);
  ASSERT_TRUE(until(queue, [&] { return !fake->isRunning(); }));
  // The fake's own log says that it met the end of its input, which shows that it was left to
  // finish by itself.
  ASSERT_TRUE(until(queue, [&] { return readFakeLog(fake->paths()->data).find("eof") != std::string::npos; }));
  // The click went through the source, its preferences callback and the settings to the store.
  // "fake" joined "zeta" instead of replacing it, and the next click takes out only "fake".
  EXPECT_EQ(store.object("disabledPlugins"), PreferencesStore::Value::array({"fake", "zeta"}));
  box->click();
  EXPECT_EQ(store.object("disabledPlugins"), PreferencesStore::Value::array({"zeta"}));
  EXPECT_TRUE(box->isChecked());

  // "Log Out" stops the plugin at once and forgets its account and folders.
  fake->run();
  ASSERT_TRUE(until(queue, [&] { return fake->isRunning(); }));
  // The account outlived switching the plugin off and on; only logging out forgets it.
  EXPECT_EQ(settings.pluginAccounts(), (std::map<std::string, std::string>{{"fake", "Ann"}}));
  QPushButton* logOut = find<QPushButton>(form, "Log Out");
  ASSERT_TRUE(logOut && logOut->isVisibleTo(&form));
  logOut->click();
  // Checked with no queue run after the click, unlike the gentle end above: here the process must
  // be gone when the click returns.
  EXPECT_FALSE(fake->isRunning());
  EXPECT_FALSE(fs::exists(fake->paths()->data));
  EXPECT_FALSE(fs::exists(fake->paths()->cache));
  // The button is hidden, not deleted, so the pointer found earlier still holds.
  EXPECT_FALSE(logOut->isVisibleTo(&form));
  for (const std::string& line : contents(form)) EXPECT_EQ(line.find("Logged in as"), std::string::npos);
  EXPECT_TRUE(settings.pluginAccounts().empty());
}

TEST_F(SettingsViewTest, TheUpdatesSectionShowsAndSetsTheUpdatersSettings) {
  SettingsView form({nullptr, nullptr, nullptr, makeUpdates(), feed, nullptr});
  form.show();
  // The tests below go through this pointer, so the form must have led the factory to run by now.
  ASSERT_TRUE(updater);
  QCheckBox* checks = find<QCheckBox>(form, "Check for updates automatically");
  QCheckBox* downloads = find<QCheckBox>(form, "Download and install them automatically");
  QPushButton* checkNow = find<QPushButton>(form, "Check Now");
  ASSERT_TRUE(checks && downloads && checkNow);
  EXPECT_TRUE(checks->isChecked());
  EXPECT_TRUE(downloads->isChecked());

  // Automatic downloads are not allowed: greyed, and a click changes nothing.
  EXPECT_FALSE(downloads->isEnabled());
  QTest::mouseClick(downloads, Qt::LeftButton, {}, QPoint(4, downloads->height() / 2));
  // Still true: the box was checked but greyed, so the click had no effect. Once downloads are
  // allowed the same box turns the value to false.
  EXPECT_TRUE(updater->values[Updater::Setting::downloadsAutomatically]);
  updater->change(Updater::Setting::allowsAutomaticDownloads, true);
  queue.runUntilIdle();
  EXPECT_TRUE(downloads->isEnabled());
  downloads->click();
  EXPECT_FALSE(updater->values[Updater::Setting::downloadsAutomatically]);

  checks->click();
  // The form's own change is in the updater at once, whereas a change that starts in the updater
  // needs the queue to run before the box shows it.
  EXPECT_FALSE(updater->values[Updater::Setting::checksAutomatically]);
  // The updater's own change reaches the box.
  updater->change(Updater::Setting::checksAutomatically, true);
  queue.runUntilIdle();
  EXPECT_TRUE(checks->isChecked());

  updater->change(Updater::Setting::canCheck, false);
  queue.runUntilIdle();
  EXPECT_FALSE(checkNow->isEnabled());
  QTest::mouseClick(checkNow, Qt::LeftButton);
  // The same click counts once checking is possible again, so this zero comes from the disabled
  // button and not from a click that missed.
  EXPECT_EQ(updater->checks, 0);
  updater->change(Updater::Setting::canCheck, true);
  queue.runUntilIdle();
  QTest::mouseClick(checkNow, Qt::LeftButton);
  EXPECT_EQ(updater->checks, 1);
  // These settings are kept by the updater, so none of the clicks may touch the preferences store.
  EXPECT_TRUE(writes.empty());
}

}  // namespace
}  // namespace ondrel
