// The library window in plugin mode over the fake plugin, run as a real child process through the
// plugin client, on Qt's offscreen platform and the virtual main queue: the source menu, the label
// and placeholder, the choices, errors and retries, plugin searches, the status texts, playing,
// pending lists, queueing and liking. Each check reads the command lines the fake logged.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Foundation/Collation.h"
#include "tests/OndrelApp/Library/LibraryTestSupport.h"
#include "tests/OndrelApp/SourcesTestSupport.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace library_plugin_tests {

using namespace ondrel::testing;
using json = nlohmann::json;

// Makes one script step of two event lines, the hello and then an empty status. The "names" key is
// written only when names were given, so helloWith({"search"}) says nothing about headings and the
// view keeps its own, such as "Artist" and "Album".
std::string helloWith(std::vector<std::string> features, json names = json::object()) {
  json hello{{"event", "hello"}, {"protocol", 1}, {"sampleRate", 44100}, {"channels", 2}, {"features", features}};
  if (!names.empty()) hello["names"] = names;
  // The status after the hello clears the source's "Starting …" message, as real plugins do.
  return "event " + hello.dump() + "\nevent {\"event\":\"status\"}";
}
// The four features these tests turn on and off. A script that should lack one passes a shorter
// list, since the view's heart column, queueing and place in the source menu are checked against
// what the hello named.
const std::vector<std::string> allFeatures{"browse", "search", "like", "queue"};

// Keys in `extra` are written last, so they add to the three basic ones and would replace one of
// the same name. A call such as {{"artist", "A"}} becomes an object because nlohmann reads a list
// of string-led pairs that way.
json item(const std::string& id, const std::string& title, const std::string& kind, json extra = json::object()) {
  json out{{"id", id}, {"title", title}, {"kind", kind}};
  for (auto& [key, value] : extra.items()) out[key] = value;
  return out;
}
json track(const std::string& id, const std::string& title, json extra = json::object()) {
  return item(id, title, "track", std::move(extra));
}

// An unset id is written as JSON null and means the top level, which the tests then look up under
// "" in the source's children(). A failed list is sent as an empty array together with an error
// text.
std::string items(const std::optional<std::string>& id, const json& list, const std::optional<std::string>& error = {}) {
  json event{{"event", "items"}, {"id", id ? json(*id) : json(nullptr)}, {"items", list}};
  if (error) event["error"] = *error;
  return "event " + event.dump();
}

// nlohmann's default object keeps its keys sorted, so the order in which a test writes them
// doesn't matter: both {"id", "X"}, {"command", "browse"} and the reverse give the same text. The
// checks compare this text whole with a logged line.
std::string line(json command) { return command.dump(); }

// Gives the raw action texts, so the four-space indent of a view's entry and a doubled ampersand
// stay in the result and must be written in the expected titles too.
std::vector<std::string> titles(const QMenu& menu) {
  std::vector<std::string> out;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) out.push_back(action->text().toStdString());
  return out;
}
std::vector<std::string> checked(const QMenu& menu) {
  std::vector<std::string> out;
  for (QAction* action : menu.actions())
    if (action->isChecked()) out.push_back(action->text().toStdString());
  return out;
}
// Compares the raw text exactly, indent included, and takes the first match. The result is null
// when no title matches.
QAction* action(const QMenu& menu, const std::string& title) {
  for (QAction* a : menu.actions())
    if (a->text().toStdString() == title) return a;
  return nullptr;
}
std::vector<std::string> columnTitles(const SkinnedListView& pane) {
  std::vector<std::string> out;
  for (const auto& c : pane.columns()) out.push_back(c.title);
  return out;
}
// Reads the cells from the pane's data source, not from anything painted, so the view needn't be
// shown. With the usual track columns, 1 is the title; 4 is the heart, but only for a plugin with
// "like", as otherwise "Length" stands there.
std::vector<std::string> paneCells(const SkinnedListView& pane, std::size_t column = 0) {
  std::vector<std::string> out;
  for (int row = 0; row < pane.source().count; ++row) out.push_back(pane.source().cells(row).at(column));
  return out;
}

class LibraryPluginTest : public ::testing::Test {
 protected:
  // The locale and font are fixed before the view exists, so that sorted order and measured text
  // widths don't follow the settings of the machine that runs the tests.
  LibraryPluginTest() {
    setCollationLocale("en_US");
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    browser = std::make_shared<LibraryBrowser>(
        catalogOf({{"1.mp3", std::string("Apple"), std::string("Alpha"), std::string("First"), {}, 1, 2001}}));
    view = std::make_unique<LibraryView>(loadCodedSkin(), browser);
    view->resize(450, 366);
  }
  // Left to themselves, the members would go in reverse order of declaration, the active source
  // before the view. Here the view goes first, then the sources, and the queue is drained last, so
  // that work they posted runs while the fixture's other members still exist.
  ~LibraryPluginTest() override {
    view.reset();
    active.reset();
    queue.runUntilIdle();
  }

  // One fake plugin per (id, name), each with its script.
  void make(const std::vector<std::pair<std::string, std::vector<std::string>>>& scripts) {
    std::vector<Plugin> plugins;
    for (const auto& [name, steps] : scripts) {
      std::string id = name;
      // The id is the name in lower case, "Fake" becoming "fake". The unsigned char parameter
      // matters because std::tolower is undefined for negative values.
      std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      plugins.push_back(fakePluginNamed(id, name));
    }
    active = ActiveSource::make(player, plugins);
    // Scripts are paired with plugins by position, so index 1 in a test means the second entry
    // given to make(). No plugin is started here; that is left to run() or to the view.
    for (std::size_t i = 0; i < scripts.size(); ++i) script(*active->plugins()[i], scripts[i].second);
    view->setSources(active->plugins());
    // Stands in for the window's handling of a play request. `plays` records how often and for
    // whom it was called, and select() makes the source active, so a test can tell "nothing was
    // asked" from "asked, but not made active".
    view->onPluginPlay = [this](const std::shared_ptr<PluginSource>& source) {
      plays.push_back(source->name());
      active->select(source);
    };
  }
  PluginSource& fake(std::size_t index = 0) { return *active->plugins()[index]; }
  std::shared_ptr<PluginSource> source(std::size_t index = 0) { return active->plugins()[index]; }
  bool until(const std::function<bool()>& done) { return testing::until(queue, done); }
  // Waits until the fake logged `count` command lines and gives them all.
  std::vector<std::string> logged(std::size_t count, std::size_t index = 0) {
    until([&] { return commands(fake(index)).size() >= count; });
    queue.runUntilIdle();
    return commands(fake(index));
  }
  // Counts whole-line matches in the log as it is now, without waiting. For a command still on its
  // way, call logged() first.
  std::size_t countOf(const std::string& command, std::size_t index = 0) {
    const auto all = commands(fake(index));
    return std::size_t(std::count(all.begin(), all.end(), command));
  }
  // Starts a plugin, waits until the lists with these ids have arrived (the fakes send them
  // unasked), then shows it: the only command so far is the view's request for the top level.
  void showUntil(const std::vector<std::string>& lists, std::size_t index = 0) {
    fake(index).run();
    ASSERT_TRUE(until([&] {
      for (const auto& id : lists)
        if (!fake(index).children().count(id)) return false;
      return true;
    })) << "lists did not arrive";
    view->show(source(index));
    queue.runUntilIdle();
  }
  // Waits until the fake logged a command line that passes the test `count` times.
  std::vector<std::string> matching(const std::function<bool(const std::string&)>& test, std::size_t count,
                                    std::size_t index = 0) {
    // The result is emptied on each poll; otherwise a line seen in two polls would be counted
    // twice and the wait could end too early.
    std::vector<std::string> out;
    until([&] {
      out.clear();
      for (const auto& c : commands(fake(index)))
        if (test(c)) out.push_back(c);
      return out.size() >= count;
    });
    return out;
  }
  // Calls the pane's onSelect by hand after changing the selection, because that is where the view
  // reacts to a choice. With notify false only the selection changes, which is enough for the
  // tracks pane, whose selection is read when something is played, queued or liked.
  void select(SkinnedListView& pane, std::set<SkinnedListView::RowID> ids, bool notify = true) {
    pane.select(std::move(ids));
    if (notify && pane.onSelect) pane.onSelect();
  }
  // Delivers the press straight to the target, synchronously and without a release, so the widget
  // needs neither the focus nor an active window.
  void key(QWidget* target, int code, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}) {
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QApplication::sendEvent(target, &press);
  }
  void typeInField(const QString& text) {
    // QLineEdit emits textEdited only for edits by the user, not for setText, so the signal is
    // emitted by hand. Tests that call setText alone fill the field without going through the
    // filter's edit path.
    view->search().setText(text);
    emit view->search().textEdited(text);
  }
  std::string status() { return view->pluginStatus(*view->plugin()); }

  // The order of these members matters: they are built from the top down and destroyed from the
  // bottom up. The temporary XDG folders exist before the application, the clock before the
  // ScopedClock that refers to it, and the queue outlives the player, browser and view.
  TempXDG xdg;
  OffscreenApp app;
  TestMainQueue queue;
  VirtualClock clock;
  ScopedClock scoped{clock};
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  std::shared_ptr<LibraryBrowser> browser;
  std::unique_ptr<LibraryView> view;
  std::shared_ptr<ActiveSource> active;
  std::vector<std::string> plays;
};

// Top level: one list "L" titled "Rock & Roll" with three tracks by two artists.
std::vector<std::string> rockScript(std::vector<std::string> features = allFeatures) {
  // The names turn the "Artist" and "Album" headings into "Country" and "Genre". The tracks cover
  // the cases the tests need: A has albums x and y, B shares x, and the liked flag is true, false
  // and absent, where absent counts as not liked.
  return {helloWith(std::move(features), {{"artist", "Country"}, {"album", "Genre"}}),
          items(std::nullopt, json::array({item("L", "Rock & Roll", "list"), item("E", "Empty", "list")})),
          items("L", json::array({track("t1", "One", {{"artist", "A"}, {"album", "x"}, {"liked", true}}),
                                  track("t2", "Two", {{"artist", "A"}, {"album", "y"}, {"liked", false}}),
                                  track("t3", "Three", {{"artist", "B"}, {"album", "x"}})})),
          items("E", json::array())};
}

TEST_F(LibraryPluginTest, TheSourceMenuOffersTheLibraryAndEachPluginWithItsViews) {
  make({{"Fake", rockScript()}, {"Idle", {}}, {"Mute", {helloWith({"search"})}}});
  EXPECT_EQ(view->label(), "Library \u25be");
  EXPECT_GE(view->labelWidth(), 55);
  auto menu = view->sourceMenu();
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Library", "Fake", "Idle", "Mute"}));
  EXPECT_EQ(checked(*menu), std::vector<std::string>{"Library"});

  // A running plugin whose hello lacks "browse" is left out; one that never ran is offered.
  fake(2).run();
  ASSERT_TRUE(until([&] { return fake(2).client() && fake(2).client()->sound(); }));
  showUntil({"", "L"});
  menu = view->sourceMenu();
  // The ampersand of "Rock & Roll" is doubled because Qt takes a single one in an action's text as
  // the mark of a shortcut letter.
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Library", "Fake", "    Rock && Roll", "    Empty", "Idle"}));
  // show() was given no view, so the first list, L, was chosen. With its views listed below it,
  // "Fake" is only a heading, which is why it can't be checked.
  EXPECT_EQ(checked(*menu), std::vector<std::string>{"    Rock && Roll"});
  EXPECT_FALSE(action(*menu, "Fake")->isCheckable());

  // Choosing a view from the menu shows it; choosing "Library" goes back.
  action(*menu, "    Empty")->trigger();
  EXPECT_EQ(view->pluginView(), "E");
  EXPECT_EQ(checked(*view->sourceMenu()), std::vector<std::string>{"    Empty"});
  menu = view->sourceMenu();
  action(*menu, "Library")->trigger();
  EXPECT_FALSE(view->plugin());
  EXPECT_EQ(checked(*view->sourceMenu()), std::vector<std::string>{"Library"});
  // A menu outliving the view does nothing.
  menu = view->sourceMenu();
  view.reset();
  action(*menu, "Fake")->trigger();
}

TEST_F(LibraryPluginTest, LabelAndPlaceholderFollowThePluginAndRemovingItGoesBackToTheLibrary) {
  make({{"Fake", rockScript()}, {"Plain", {helloWith({"browse"}), items(std::nullopt, json::array({item("P", "Popular", "list")}))}}});
  const LibraryItemID alpha = LibraryCatalog::id(browser->panesCatalog()->artists().front());
  browser->setArtist(alpha);
  // Setting the field's text doesn't reach the browser by itself, so the query is set separately.
  // Both must be non-empty here for the later checks to show that they were cleared.
  view->search().setText("app");
  browser->setQuery("app");
  queue.runUntilIdle();

  showUntil({"", "L"});
  EXPECT_EQ(view->label(), "Fake: Rock & Roll \u25be");
  EXPECT_EQ(view->search().placeholderText().toStdString(), "Filter, or Return to search Fake");
  EXPECT_EQ(view->search().text(), "");
  EXPECT_EQ(columnTitles(view->artists()), (std::vector<std::string>{"Country", "Tracks"}));
  EXPECT_EQ(columnTitles(view->tracks()), (std::vector<std::string>{"Country", "Title", "Genre", "#", "\u2665", "Length"}));
  EXPECT_EQ(paneCells(view->tracks(), 1), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(paneCells(view->tracks(), 4), (std::vector<std::string>{"\u2665", "", ""}));
  view->show();
  EXPECT_EQ(view->search().geometry().x(), int(view->labelWidth()) + 2) << "the field moves with the label";

  showUntil({""}, 1);
  EXPECT_EQ(view->label(), "Plain: Popular \u25be");
  EXPECT_EQ(view->search().placeholderText().toStdString(), "Filter by title, artist or album");
  // Plain's hello has no names and no "like", so the default headings return and the heart column
  // is gone: five columns instead of Fake's six.
  EXPECT_EQ(columnTitles(view->tracks()), (std::vector<std::string>{"Artist", "Title", "Album", "#", "Length"}));

  // Leaves out Plain, the plugin on show, which sends the view back to the library. The query
  // typed before is cleared, but the chosen artist is kept.
  view->setSources({source(0)});
  EXPECT_FALSE(view->plugin());
  EXPECT_EQ(view->label(), "Library \u25be");
  EXPECT_EQ(view->search().placeholderText().toStdString(), "Artist, album or title");
  EXPECT_EQ(columnTitles(view->artists()), (std::vector<std::string>{"Artist", "Tracks"}));
  EXPECT_EQ(columnTitles(view->albums()), (std::vector<std::string>{"Album", "Year", "Tracks"}));
  EXPECT_EQ(columnTitles(view->tracks()), (std::vector<std::string>{"Artist", "Title", "Album", "#", "Length"}));
  EXPECT_EQ(view->search().text(), "");
  EXPECT_EQ(browser->query(), "");
  EXPECT_EQ(browser->artist(), alpha) << "the browser's selection is kept";
  EXPECT_FALSE(fake(1).onItems) << "the plugin no longer reports to the view";
  // With no plugin there is nothing to choose between, so the label loses its menu arrow and
  // returns to the plain "Search:" and its fixed width.
  view->setSources({});
  EXPECT_EQ(view->label(), "Search:");
  EXPECT_EQ(view->labelWidth(), 37);
}

TEST_F(LibraryPluginTest, ANewLeftChoiceClearsTheRightOneAndTheSameKeepsIt) {
  make({{"Fake", rockScript()}});
  showUntil({"", "L"});
  EXPECT_EQ(paneCells(view->artists()), (std::vector<std::string>{"All", "A", "B"}));
  select(view->artists(), {PluginChoice::group("A").rowID()});
  EXPECT_EQ(paneCells(view->albums()), (std::vector<std::string>{"All", "x", "y"}));
  select(view->albums(), {PluginChoice::group("y").rowID()});
  EXPECT_EQ(paneCells(view->tracks(), 1), std::vector<std::string>{"Two"});
  // Choosing A again must not count as a new choice: y stays chosen on the right. B, chosen next,
  // differs, so the right choice becomes unset and its pane falls back to the "All" row, leaving
  // only track t3, "Three".
  select(view->artists(), {PluginChoice::group("A").rowID()});
  EXPECT_EQ(view->pluginRight(), PluginChoice::group("y"));
  EXPECT_EQ(view->albums().selection(), std::set<std::string>{PluginChoice::group("y").rowID()});
  select(view->artists(), {PluginChoice::group("B").rowID()});
  EXPECT_EQ(view->pluginRight(), std::nullopt);
  EXPECT_EQ(view->albums().selection(), std::set<std::string>{PluginChoice::all().rowID()});
  EXPECT_EQ(paneCells(view->tracks(), 1), std::vector<std::string>{"Three"});
}

TEST_F(LibraryPluginTest, FailedListsAreShownAndAskedForAgainButSearchListsNever) {
  make({{"Fake",
         {helloWith(allFeatures), items(std::nullopt, json::array({item("F", "Lists", "folder")})),
          items("F", json::array({item("X", "Broken", "list"), item("Y", "Fine", "list")})),
          items("X", json::array(), "X went away"), items("Y", json::array({track("y1", "Song")})), "wait search",
          "event " + json{{"event", "results"}, {"query", "q"}, {"items", json::array()}, {"error", "No results"}}.dump()}}});
  showUntil({"", "F", "X", "Y"});
  // The chain runs from the folder to its first list, so the broken X is what shows at first. Its
  // failed answer is already held, and merely showing it sends no browse.
  EXPECT_EQ(view->pluginShown().chain, (std::vector<std::string>{"F", "X"}));
  EXPECT_EQ(status(), "X went away");
  const std::string browseX = line({{"command", "browse"}, {"id", "X"}});
  EXPECT_EQ(countOf(browseX), 0u);
  // Choosing a failed list asks for it again, but the second choice comes while that request is
  // open and must not send another. The log then holds two commands: the top level and one browse
  // of X.
  select(view->artists(), {PluginChoice::item("X").rowID()});
  select(view->artists(), {PluginChoice::item("X").rowID()});
  logged(2);
  EXPECT_EQ(countOf(browseX), 1u) << "asked again once while the answer is awaited";
  select(view->artists(), {PluginChoice::item("Y").rowID()});
  EXPECT_EQ(status(), "1 track");

  view->search().setText("q");
  key(&view->search(), Qt::Key_Return, "\r");
  ASSERT_TRUE(until([&] { return fake().browseErrors().count(PluginSource::searchListID("q")) > 0; }));
  EXPECT_EQ(status(), "No results");
  // Both steps show the failed search list again, which for an ordinary list would be a reason to
  // ask again. The loop then checks that no logged command carries the escaped control character
  // that marks a search list's id, since such an id means nothing to the plugin.
  view->chooseLeft(PluginChoice::all());
  view->show(pluginSearchViewID(), source());
  queue.runUntilIdle();
  for (const std::string& command : commands(fake()))
    EXPECT_EQ(command.find("\\u0001"), std::string::npos) << command;
}

TEST_F(LibraryPluginTest, ReturnSearchesTheTrimmedTextAndFocusesTheTracks) {
  make({{"Fake", rockScript()}});
  showUntil({"", "L"});
  view->show();
  view->search().setFocus();
  // Only spaces leave nothing after trimming, so Return neither searches nor leaves view L. Below,
  // "  One " is sent and shown in the label as "One", while the field keeps its spaces.
  view->search().setText("   ");
  key(&view->search(), Qt::Key_Return, "\r");
  EXPECT_EQ(view->pluginView(), "L");
  EXPECT_FALSE(fake().searched());
  view->search().setText("  One ");
  key(&view->search(), Qt::Key_Return, "\r");
  EXPECT_EQ(view->pluginView(), pluginSearchViewID());
  EXPECT_EQ(view->label(), "Fake: Search: \u201cOne\u201d \u25be");
  EXPECT_EQ(view->focusWidget(), &view->tracks());
  EXPECT_EQ(view->search().text(), "  One ") << "the text stays";
  EXPECT_EQ(status(), "Searching\u2026");
  const auto all = logged(2);
  EXPECT_EQ(std::count(all.begin(), all.end(), line({{"command", "search"}, {"query", "One"}})), 1);
  // Counts searches of any text, so a second one with the untrimmed text would be caught although
  // the exact count above would miss it.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& c) { return c.find("\"search\"") != std::string::npos; }), 1);
}

TEST_F(LibraryPluginTest, TheStatusTextFollowsThePlugin) {
  const char* lcAll = std::getenv("LC_ALL");
  // The value is copied because setenv may invalidate the pointer that getenv gave. The guard puts
  // it back even when an ASSERT leaves the test early, and unsets the variable if it wasn't set
  // before.
  const std::optional<std::string> saved = lcAll ? std::optional<std::string>(lcAll) : std::nullopt;
  auto restore = qScopeGuard([saved] {
    if (saved)
      ::setenv("LC_ALL", saved->c_str(), 1);
    else
      ::unsetenv("LC_ALL");
  });
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  json many = json::array();
  for (int i = 0; i < 1234; ++i) many.push_back(track("m" + std::to_string(i), "M"));
  const json views = json::array({item("L", "Rock", "list")});
  make({{"Blind", {helloWith({"search"})}},
        {"Denied", {helloWith(allFeatures), items(std::nullopt, json::array(), "Sign in first")}},
        {"Slow", {helloWith(allFeatures)}},
        {"Gone", {helloWith(allFeatures), "exit 0"}},
        {"Halt", {helloWith(allFeatures)}},
        {"Seeker", {helloWith(allFeatures), items(std::nullopt, views)}},
        {"One", {helloWith(allFeatures), items(std::nullopt, views), items("L", json::array({track("a", "A")}))}},
        {"Two", {helloWith(allFeatures), items(std::nullopt, views), items("L", json::array({track("a", "A"), track("b", "B")}))}},
        {"Many", {helloWith(allFeatures), items(std::nullopt, views), items("L", many)}}});
  // Each row names a plugin by its position in make(), the state to wait for, an optional step to
  // take once it is reached, and the status text expected after the queue is drained.
  const struct {
    std::size_t index;
    std::function<bool(PluginSource&)> ready;
    std::function<void()> then;
    std::string text;
  } rows[] = {
      {0, [](PluginSource& s) { return s.client() && s.client()->sound(); }, nullptr, "Blind has nothing to browse"},
      {1, [](PluginSource& s) { return s.browseErrors().count("") > 0; }, nullptr, "Sign in first"},
      // Started: the hello handled on the main queue, which ends the starting message.
      {2, [](PluginSource& s) { return s.client() && s.client()->sound() && !s.message(); }, nullptr, "Loading\u2026"},
      // An exit leaves the source's message; a plugin stopped without one reads "isn't running".
      {3, [](PluginSource& s) { return !s.isRunning(); }, nullptr, "Gone quit (status 0)"},
      {4, [](PluginSource& s) { return s.client() && s.client()->sound() && !s.message(); }, [this] { fake(4).stop(true); },
       "Halt isn't running: pick it again to start it"},
      {5, [](PluginSource& s) { return s.children().count("") > 0; },
       [this] {
         // The search goes to the source directly and its script never answers, so showing the
         // search view finds a request still open.
         fake(5).search("z");
         view->show(pluginSearchViewID(), source(5));
       },
       "Searching\u2026"},
      {6, [](PluginSource& s) { return s.children().count("L") > 0; }, nullptr, "1 track"},
      {7, [](PluginSource& s) { return s.children().count("L") > 0; }, nullptr, "2 tracks"},
      {8, [](PluginSource& s) { return s.children().count("L") > 0; }, nullptr, "1,234 tracks"},
  };
  for (const auto& row : rows) {
    // Nothing here calls run(): showing a plugin that isn't running starts it, and `ready` then
    // waits for its script to take effect.
    view->show(source(row.index));
    ASSERT_TRUE(until([&] { return row.ready(fake(row.index)); })) << row.text;
    if (row.then) row.then();
    queue.runUntilIdle();
    EXPECT_EQ(status(), row.text);
  }
}

TEST_F(LibraryPluginTest, PlayingOpensTheShownTracksOrTheWholeList) {
  make({{"Fake", rockScript()}});
  showUntil({"", "L", "E"});
  typeInField("t");
  EXPECT_EQ(paneCells(view->tracks(), 1), (std::vector<std::string>{"Two", "Three"}));
  // Row 1 of the filtered pane is "Three", so activating it must open the two shown tracks, t2 and
  // t3, starting at t3. The filter leaves "One" out of what is played, not just out of sight.
  select(view->tracks(), {view->tracks().source().id(1)}, false);
  view->tracks().onActivate(false);
  EXPECT_EQ(plays, std::vector<std::string>{"Fake"});
  EXPECT_EQ(active->activePlugin(), source());

  typeInField("");
  // Clearing the active source first lets the next check prove that the second play selected it
  // again.
  active->select(nullptr);
  view->artists().onActivate(false);  // "All" of the whole list: the list itself
  auto all = matching([](const std::string& c) { return c.find("\"open\"") != std::string::npos; }, 2);
  EXPECT_EQ(plays, (std::vector<std::string>{"Fake", "Fake"}));
  EXPECT_EQ(active->activePlugin(), source());
  const std::vector<std::string> opens{line({{"command", "open"}, {"tracks", {"t2", "t3"}}, {"start", "t3"}}),
                                       line({{"command", "open"}, {"id", "L"}})};
  EXPECT_EQ(all, opens);

  // A held empty list plays nothing and leaves the source alone.
  active->select(nullptr);
  view->show("E", source());
  view->tracks().onActivate(false);
  view->playPlugin("E", std::nullopt);
  EXPECT_EQ(plays.size(), 2u);
  EXPECT_FALSE(active->activePlugin());
}

TEST_F(LibraryPluginTest, AGroupOfListsPlaysTheTracksOfItsFirstFiftyOnceAllArrived) {
  // Sixty albums share one artist to go past the limit of fifty; the single album of "None" serves
  // the case where a group yields no track.
  json albums = json::array();
  for (int i = 0; i < 60; ++i) albums.push_back(item("a" + std::to_string(i), "Album " + std::to_string(i), "list", {{"artist", "Many"}}));
  albums.push_back(item("n0", "Nothing", "list", {{"artist", "None"}}));
  // The script holds back until 51 browses have come: the top level and fifty lists. Nothing can
  // arrive before all are asked for, so the pending state can be checked reliably.
  std::vector<std::string> steps{helloWith(allFeatures), items(std::nullopt, json::array({item("A", "Albums", "folder")})),
                                 items("A", albums), "wait browse 51"};
  // Answered in reverse order: a0 holds a folder and a list besides its track; a1 fails.
  for (int i = 49; i >= 0; --i) {
    // Each album brings one track, "t" and its number. From a0 only the track t0 may be played,
    // not the folder or list beside it, and the failed a1 adds nothing but must not keep the
    // others waiting.
    json list = json::array({track("t" + std::to_string(i), "T")});
    if (i == 0) list = json::array({item("f", "Folder", "folder"), item("l", "List", "list"), track("t0", "T")});
    if (i == 1) list = json::array();
    steps.push_back(items("a" + std::to_string(i), list, i == 1 ? std::optional<std::string>("failed") : std::nullopt));
  }
  steps.push_back("wait browse 52");
  steps.push_back(items("n0", json::array(), "failed too"));
  make({{"Fake", steps}});
  showUntil({"", "A"});
  // The right pane first shows the first album of all: that list is asked for too.
  ASSERT_EQ(view->pluginShown().wanted, std::vector<std::string>{"a0"});
  select(view->artists(), {PluginChoice::group("Many").rowID()});
  view->artists().onActivate(false);
  EXPECT_EQ(view->pendingLists()->size(), 50u);
  EXPECT_EQ(status(), "Loading\u2026");
  EXPECT_TRUE(plays.empty());
  ASSERT_TRUE(until([&] { return !view->pendingLists(); }));
  // The play order is that of the albums, not that of arrival, which was reversed: t0, then t2 to
  // t49, 49 ids in all.
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i)
    if (i != 1) expected.push_back("t" + std::to_string(i));
  // 52 commands are 51 browses and the final open. Album a0 was already being fetched for the
  // right pane, so it is one of the 50 pending lists but isn't asked for a second time; a50 is the
  // first beyond the limit.
  auto all = logged(52);
  std::vector<std::string> browses;
  for (const auto& c : all)
    if (c.find("\"browse\"") != std::string::npos) browses.push_back(c);
  EXPECT_EQ(browses.size(), 51u) << "the top level and 50 lists, a0 once";
  EXPECT_EQ(countOf(line({{"command", "browse"}, {"id", "a50"}})), 0u);
  EXPECT_EQ(all.back(), line({{"command", "open"}, {"tracks", expected}}));
  EXPECT_EQ(plays, std::vector<std::string>{"Fake"});

  // A group whose lists bring no track plays nothing.
  select(view->artists(), {PluginChoice::group("None").rowID()});
  view->artists().onActivate(false);
  ASSERT_TRUE(until([&] { return !view->pendingLists(); }));
  EXPECT_EQ(plays.size(), 1u);
  EXPECT_EQ(countOf(line({{"command", "browse"}, {"id", "n0"}})), 1u);
}

TEST_F(LibraryPluginTest, QueueingGoesToPluginsWithAQueueWhileTheyRun) {
  make({{"Fake", rockScript()}, {"Noq", rockScript({"browse", "search"})}});
  showUntil({"", "L"});
  view->show();
  const QPointF add = view->buttonRect(LibraryView::Button::add).center();
  // Sends a press and a release to the view itself. On release the set of held buttons is empty,
  // as Qt reports the state after the event.
  const auto click = [&](QPointF at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(view.get(), &event);
    }
  };
  view->tracks().setFocus();
  key(&view->tracks(), Qt::Key_Return, "\r", Qt::ShiftModifier);  // nothing chosen: nothing
  // With no row chosen, Shift+Return and a queueing activation send nothing, while the Add button
  // takes every row. The four logged commands, one browse and three queues, can therefore only
  // come from the click.
  view->tracks().onActivate(true);
  click(add);  // nothing chosen: every row
  auto all = logged(4);
  EXPECT_EQ(all, (std::vector<std::string>{line({{"command", "browse"}, {"id", nullptr}}),
                                           line({{"command", "queue"}, {"id", "t1"}}), line({{"command", "queue"}, {"id", "t2"}}),
                                           line({{"command", "queue"}, {"id", "t3"}})}));
  select(view->tracks(), {view->tracks().source().id(2)}, false);
  view->tracks().onActivate(true);
  EXPECT_EQ(logged(5).back(), line({{"command", "queue"}, {"id", "t3"}}));
  EXPECT_FALSE(view->notice());

  // A plugin that has ended is sent nothing, and no notice shows.
  fake().stop(true);
  view->queuePlugin({"t1"});
  EXPECT_FALSE(view->notice());
  EXPECT_EQ(countOf(line({{"command", "queue"}, {"id", "t1"}})), 1u);

  // Noq runs but its hello lacks "queue", so Add gives a notice instead of a command, and its log
  // still holds just the top-level browse.
  showUntil({"", "L"}, 1);
  click(add);
  EXPECT_EQ(view->notice(), "Noq has no queue");
  queue.runUntilIdle();
  EXPECT_EQ(logged(1, 1), std::vector<std::string>{line({{"command", "browse"}, {"id", nullptr}})});
}

TEST_F(LibraryPluginTest, TheLikeItemLikesOnlyWhatIsNotLikedAndUnlikesWhatAllIs) {
  auto steps = rockScript();
  // The fake confirms the like only after it was asked. The hearts and the "Liked" notice checked
  // below thus follow from the plugin's answer.
  steps.push_back("wait like");
  steps.push_back("event " + json{{"event", "liked"}, {"ids", {"t2", "t3"}}, {"liked", true}}.dump());
  make({{"Fake", steps}});
  std::vector<std::string> notices;
  fake().onNotice = [&](const std::string& text) { notices.push_back(text); };
  showUntil({"", "L"});
  const auto rows = [&](std::vector<int> indices) {
    std::set<std::string> ids;
    for (int i : indices) ids.insert(view->tracks().source().id(i));
    return ids;
  };

  select(view->tracks(), rows({0}), false);
  auto menu = view->tracks().menuProvider();
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Play", "Add to Queue", "Remove from Liked Songs"}));
  // One liked track among three isn't enough for removal: the item reads "Like", and only t2 and
  // t3 are sent, as t1 is liked already.
  select(view->tracks(), rows({0, 1, 2}), false);
  menu = view->tracks().menuProvider();
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Play", "Add to Queue", "Like"}));
  action(*menu, "Like")->trigger();
  const auto all = logged(2);
  const json like = json::parse(all.back());
  EXPECT_EQ(like["command"], "like");
  EXPECT_EQ(like["liked"], true);
  std::vector<std::string> ids = like["ids"];
  // The ids are sorted before comparing, so the test doesn't depend on the order in which the
  // selected rows are sent.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"t2", "t3"}));
  ASSERT_TRUE(until([&] { return !notices.empty(); }));
  EXPECT_EQ(notices, std::vector<std::string>{"Liked"});
  EXPECT_EQ(paneCells(view->tracks(), 4), (std::vector<std::string>{"\u2665", "\u2665", "\u2665"}));

  menu = view->tracks().menuProvider();
  // Now that all three are liked, the same selection offers removal and sends all three ids.
  action(*menu, "Remove from Liked Songs")->trigger();
  const auto after = logged(3);
  const json unlike = json::parse(after.back());
  EXPECT_EQ(unlike["liked"], false);
  EXPECT_EQ(unlike["ids"].size(), 3u);

  // The panes' menus: Play only; no choice and no tracks: the window's own menu.
  menu = view->artists().menuProvider();
  EXPECT_EQ(titles(*menu), std::vector<std::string>{"Play"});
  select(view->tracks(), {}, false);
  EXPECT_EQ(view->tracks().menuProvider(), nullptr);
}

}  // namespace library_plugin_tests
}  // namespace ondrel
