// The settings over a real preferences store in a temporary XDG_CONFIG_HOME.
#include "OndrelApp/Player/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "OndrelApp/Windows/PointText.h"
#include "Platform/Foundation/Folders.h"
#include "tests/Platform/Foundation/RuntimeTestSupport.h"

namespace ondrel {
namespace {

using Value = PreferencesStore::Value;
using RepeatMode = Playlist::RepeatMode;

// The members depend on their order. The folder exists before XDG_CONFIG_HOME is pointed at it,
// the variable is set before the store's path is worked out, and the store exists before the
// settings that read through it. Moving one up could tie the store to the real configuration
// folder.
class SettingsTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  testing::ScopedEnvironment config{"XDG_CONFIG_HOME", folder.path().string()};
  PreferencesStore store{Folders::preferencesFile()};
  Settings settings{store};

  // Parses what is on disk rather than what the store holds in memory, so a check through it
  // proves that the write reached the file. Something must have been stored first, because an
  // absent file gives an empty text, which is not JSON.
  Value file() const {
    std::ifstream in(store.file());
    std::stringstream text;
    text << in.rdbuf();
    return Value::parse(text.str());
  }
  // Takes the raw bytes, without a terminating zero. The base64 form belongs to the file and is
  // not wanted here.
  void setData(const char* key, std::string_view text) {
    store.setData(key, PreferencesStore::Data(text.begin(), text.end()));
  }
};

TEST_F(SettingsTest, AFreshStoreReadsTheDefaultsAndNeverWritesTheRegisteredOnes) {
  EXPECT_EQ(store.file(), folder.path() / "Ondrel" / "preferences.json");
  EXPECT_FLOAT_EQ(settings.volume(), 0.8f);
  EXPECT_EQ(settings.balance(), 0.0f);
  for (std::string_view name : Settings::sideWindows) {
    // A WindowState lists visibility, top left point, steps and shading, in that order. With
    // nothing stored, the point and the steps are absent rather than zero.
    const bool shown = name == "playlist" || name == "equalizer";
    EXPECT_EQ(settings.window(name), (Settings::WindowState{shown, std::nullopt, std::nullopt, false})) << name;
  }
  EXPECT_EQ(settings.repeatMode(), RepeatMode::off);
  EXPECT_EQ(settings.equalizer(), Equalizer(std::vector<double>(10, 0.0), 0, true, false));
  EXPECT_FALSE(store.object("windowTopLeft"));  // the main window is centred
  EXPECT_FALSE(store.object("skinPath"));       // the default skin
  EXPECT_FALSE(store.object("ApplePersistenceIgnoreState"));
  EXPECT_FALSE(settings.outputDevice());
  EXPECT_FALSE(settings.lastIndex());
  EXPECT_TRUE(settings.desktopShowsTrack() && settings.dockIconAnimates() && settings.menuBarShowsTrack() &&
              settings.lumoAutoChange() && settings.lumoShowsTrackInfo());
  EXPECT_TRUE(settings.disabledPlugins().empty());
  EXPECT_TRUE(settings.pluginAccounts().empty());
  EXPECT_EQ(settings.visualizer(), VisualizerOptions());

  // The first write comes after the reads above, so the file holding this single key shows that
  // neither reading a setting nor registering its default stores anything.
  store.set("shuffle", true);
  EXPECT_EQ(file(), (Value{{"shuffle", true}}));
}

TEST_F(SettingsTest, TypedReadsFollowTheirFallbacks) {
  struct Case {
    const char* name;
    Value stored;  // an object of keys to store; {"$data": text} stores the text's bytes as data
    std::function<void(const Settings&)> check;
  };
  // Some rows come in pairs that pin down one rule. A width alone gives steps {3, 0} but a height
  // alone gives none, so the width decides whether a window has steps. One account that is not a
  // text empties the whole map, and one missing visualizer key discards the whole object, where
  // the same JSON with scopeStyle is taken.
  const std::vector<Case> cases = {
      {"repeatMode 3 falls back to repeat", {{"repeatMode", 3}, {"repeat", true}},
       [](const Settings& s) { EXPECT_EQ(s.repeatMode(), RepeatMode::all); }},
      {"repeatMode -1 falls back to repeat", {{"repeatMode", -1}, {"repeat", true}},
       [](const Settings& s) { EXPECT_EQ(s.repeatMode(), RepeatMode::all); }},
      {"a repeatMode text falls back to repeat", {{"repeatMode", "1"}, {"repeat", true}},
       [](const Settings& s) { EXPECT_EQ(s.repeatMode(), RepeatMode::all); }},
      {"repeatMode 2 wins over repeat", {{"repeatMode", 2}, {"repeat", true}},
       [](const Settings& s) { EXPECT_EQ(s.repeatMode(), RepeatMode::one); }},
      {"a uid without a name", {{"outputDeviceUID", "alsa_output.usb"}},
       [](const Settings& s) { EXPECT_EQ(s.outputDevice(), (OutputRouting::Choice{"alsa_output.usb", "alsa_output.usb"})); }},
      {"height steps alone", {{"libraryHeightSteps", 4}},
       [](const Settings& s) { EXPECT_FALSE(s.window("library").steps); }},
      {"width steps alone", {{"libraryWidthSteps", 3}},
       [](const Settings& s) { EXPECT_EQ(s.window("library").steps, (std::pair{3, 0})); }},
      {"accounts holding a number", {{"pluginAccounts", {{"radio", "me"}, {"spotify", 7}}}},
       [](const Settings& s) { EXPECT_TRUE(s.pluginAccounts().empty()); }},
      {"accounts of texts", {{"pluginAccounts", {{"spotify", "me"}}}},
       [](const Settings& s) { EXPECT_EQ(s.pluginAccounts(), (std::map<std::string, std::string>{{"spotify", "me"}})); }},
      {"bad equalizer data", {{"equalizer", {{"$data", "{\"bands\": 3}"}}}},
       [](const Settings& s) { EXPECT_EQ(s.equalizer(), Settings::flatEqualizer()); }},
      {"an equalizer that is not data", {{"equalizer", "flat"}},
       [](const Settings& s) { EXPECT_EQ(s.equalizer(), Settings::flatEqualizer()); }},
      {"visualizer JSON missing a key",
       {{"visualizer", {{"$data", R"({"mode": 1, "coloring": 1, "wideBands": false, "peaks": false,
                                       "barFalloff": 0, "peakFalloff": 0})"}}}},
       [](const Settings& s) { EXPECT_EQ(s.visualizer(), VisualizerOptions()); }},
      {"visualizer JSON of every key",
       {{"visualizer", {{"$data", R"({"mode": 1, "coloring": 1, "wideBands": false, "peaks": false,
                                       "barFalloff": 0, "peakFalloff": 0, "scopeStyle": 0})"}}}},
       [](const Settings& s) {
         EXPECT_EQ(s.visualizer().mode, VisualizerOptions::Mode::oscilloscope);
         EXPECT_FALSE(s.visualizer().wideBands);
       }},
      {"a lastIndex text", {{"lastIndex", "2"}}, [](const Settings& s) { EXPECT_FALSE(s.lastIndex()); }},
      {"a lastIndex", {{"lastIndex", 2}}, [](const Settings& s) { EXPECT_EQ(s.lastIndex(), 2); }},
      {"a Bool of true stored false", {{"dockIconAnimates", false}, {"menuBarShowsTrack", "no"}},
       [](const Settings& s) {
         EXPECT_FALSE(s.dockIconAnimates());
         // The text "no" is not read as a Bool, so the default of true stands.
         EXPECT_TRUE(s.menuBarShowsTrack());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value old = store.storedValues();
    // The cases share one store, so the keys of the previous one must go first: libraryHeightSteps
    // 4 left over from "height steps alone" would turn the expected {3, 0} of the next case into
    // {3, 4}. The loop runs over a copy, so removing keys does not disturb it.
    for (const auto& [key, value] : old.items()) store.remove(key);
    for (const auto& [key, value] : c.stored.items()) {
      // An object is treated as data just when it has a "$data" key; other objects, such as the
      // pluginAccounts maps, are stored as they are.
      if (value.is_object() && value.contains("$data"))
        setData(key.c_str(), value["$data"].get<std::string>());
      else
        store.set(key, value);
    }
    // The settings object was made before these keys were stored, so the case passes only if a
    // read goes to the store at the time of the call.
    c.check(settings);
  }
}

// Every stored size, step count and level is read into its range, whatever number the file holds
// (the largest integers, doubles beyond every integer).
TEST_F(SettingsTest, StoredNumbersAreReadIntoTheirRange) {
  struct Case {
    const char* json;  // the whole preferences file
    std::function<void(const Settings&)> check;
  };
  // Builds the check for one window. The returned function outlives this call, so it captures by
  // value; the name stays a pointer, which is enough for the literals passed here.
  const auto steps = [](const char* name, int width, int height) {
    return [=](const Settings& s) { EXPECT_EQ(s.window(name).steps, (std::pair{width, height})); };
  };
  const int w = Settings::maxWidthSteps, h = Settings::maxHeightSteps;
  // The numbers sit where a plain conversion to int would go wrong. 2147483648 is one more than a
  // 32-bit int holds and could wrap to a negative number, which would read as 0 instead of the
  // maximum; 18446744073709551615 would be -1 as a signed 64-bit number. 644 by 560 must come back
  // unchanged, so the limits may not drop below that.
  const std::vector<Case> cases = {
      {R"({"lumoWidthSteps": 100000000, "lumoHeightSteps": 6})", steps("lumo", w, 6)},
      {R"({"playlistWidthSteps": -3, "playlistHeightSteps": 2147483648})", steps("playlist", 0, h)},
      {R"({"artWidthSteps": 9223372036854775807, "artHeightSteps": -9223372036854775808})", steps("art", w, 0)},
      {R"({"lyricsWidthSteps": 1e300, "lyricsHeightSteps": -1e300})", steps("lyrics", w, 0)},
      {R"({"libraryWidthSteps": 1.7e308, "libraryHeightSteps": 18446744073709551615})", steps("library", w, h)},
      {R"({"equalizerWidthSteps": 644, "equalizerHeightSteps": 560})", steps("equalizer", 644, 560)},
      {R"({"volume": 1e300, "balance": -1e300})",
       [](const Settings& s) {
         // Volume runs from 0 to 1 and balance from -1 to 1, ends included. 1e300 is too large
         // even for a float, yet reads as the end on its side.
         EXPECT_EQ(s.volume(), 1.0f);
         EXPECT_EQ(s.balance(), -1.0f);
       }},
      {R"({"volume": -2, "balance": 1.7e308})",
       [](const Settings& s) {
         EXPECT_EQ(s.volume(), 0.0f);
         EXPECT_EQ(s.balance(), 1.0f);
       }},
      {R"({"volume": 0.25, "balance": -0.5})",
       [](const Settings& s) {
         // Both numbers are exact in binary, so plain equality holds after the conversion from
         // double to float.
         EXPECT_EQ(s.volume(), 0.25f);
         EXPECT_EQ(s.balance(), -0.5f);
       }},
      {R"({"equalizer": {"$data": "eyJiYW5kcyI6WzFlMzAwLC0xZTMwMCwzLDQsNSw2LDcsOCw5LDEwLDExLDEyXSwicHJlYW1wIjotMWUzMDAsImlzRW5hYmxlZCI6dHJ1ZSwiaXNBdXRvIjpmYWxzZX0="}})",
       [](const Settings& s) {
         // {"bands":[1e300,-1e300,3,4,...,12],"preamp":-1e300,...}: ten bands, all within +-12.
         EXPECT_EQ(s.equalizer(), Equalizer({12, -12, 3, 4, 5, 6, 7, 8, 9, 10}, -12, true, false));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::filesystem::create_directories(store.file().parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next line opens the file. Opening it this way also empties it of the previous case.
    std::ofstream(store.file()) << c.json;
    // The fixture's store was built before this file existed, so a new one is made to load it.
    PreferencesStore stored(store.file());
    c.check(Settings(stored));
  }
}

TEST_F(SettingsTest, SetWindowWritesInOrderRemovesAnAbsentPointAndKeepsAbsentSteps) {
  std::vector<std::string> keys;
  store.addObserver([&](const std::string& key) { keys.push_back(key); });
  settings.setWindow("library", {true, Point{-12.5, 300.25}, std::pair{4, 2}, true});
  EXPECT_EQ(keys, (std::vector<std::string>{"libraryVisible", "libraryTopLeft", "libraryShaded", "libraryWidthSteps",
                                            "libraryHeightSteps"}));
  EXPECT_EQ(settings.window("library"), (Settings::WindowState{true, Point{-12.5, 300.25}, std::pair{4, 2}, true}));

  keys.clear();
  // The two absent values mean different things: no point removes the stored one, and its
  // observers still hear of the key, while no steps leaves the stored 4 by 2 alone and reports
  // nothing for them.
  settings.setWindow("library", {false, std::nullopt, std::nullopt, false});
  EXPECT_EQ(keys, (std::vector<std::string>{"libraryVisible", "libraryTopLeft", "libraryShaded"}));
  EXPECT_FALSE(store.isStored("libraryTopLeft"));
  EXPECT_EQ(settings.window("library"), (Settings::WindowState{false, std::nullopt, std::pair{4, 2}, false}));
}

TEST_F(SettingsTest, ValuesComeBackAsTheyWereWritten) {
  // The names go in unsorted and are stored as a sorted array, so the same set gives the same file
  // whatever order it was built in.
  settings.setDisabledPlugins({"spotify", "radio", "b-plugin"});
  EXPECT_EQ(file()["disabledPlugins"], (Value{"b-plugin", "radio", "spotify"}));
  EXPECT_EQ(settings.disabledPlugins(), (std::set<std::string>{"b-plugin", "radio", "spotify"}));

  // Each read goes through a new store over the file just written.
  auto reread = [&](const std::function<void(const Settings&)>& check) {
    // Reading through a second store means the value has to survive the file's text; the first
    // store could answer from memory.
    PreferencesStore fresh(store.file());
    check(Settings(fresh));
  };
  settings.setVolume(0.285f);
  settings.setBalance(-0.1f);
  reread([](const Settings& again) {
    EXPECT_EQ(again.volume(), 0.285f);
    EXPECT_EQ(again.balance(), -0.1f);
  });

  // Compared exactly, so the text must carry enough digits for 1.0 / 3 and cope with a number as
  // small as 1e-7.
  for (Point p : {Point{-3.5, 0.1}, Point{1e-7, -1920}, Point{0, 0}, Point{1.0 / 3, 2.0 / 3}}) {
    EXPECT_EQ(pointFromText(pointText(p)), p) << pointText(p);
  }
  EXPECT_EQ(pointText({10, -20.5}), "{10, -20.5}");
  // Text that does not parse in full gives {0, 0}, the same as a stored origin, so a caller cannot
  // tell the two apart. Spaces around the parts are accepted, but other text after the brace is
  // not.
  for (const char* bad : {"", "{1, 2", "1, 2", "{x, 2}", "{1, 2} tail", "{1; 2}"})
    EXPECT_EQ(pointFromText(bad), (Point{0, 0})) << bad;
  EXPECT_EQ(pointFromText(" { 3 ,4 } "), (Point{3, 4}));

  settings.setOutputDevice(OutputRouting::Choice{"sink", "Speakers"});
  reread([](const Settings& again) { EXPECT_EQ(again.outputDevice(), (OutputRouting::Choice{"sink", "Speakers"})); });
  settings.setOutputDevice(std::nullopt);
  // Both keys must go: a uid left behind alone would still read as a chosen device, with the uid
  // as its name.
  EXPECT_FALSE(store.isStored("outputDeviceUID") || store.isStored("outputDeviceName"));

  // The bands, the preamp and both flags differ from the flat default, so a field lost on the way
  // would show.
  Equalizer eq(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, -3, false, true);
  settings.setEqualizer(eq);
  reread([&](const Settings& again) { EXPECT_EQ(again.equalizer(), eq); });

  std::vector<std::string> keys;
  store.addObserver([&](const std::string& key) { keys.push_back(key); });
  settings.setPlacement({true, false, true});
  // A field that is false is written too, so three keys are reported whatever the values.
  EXPECT_EQ(keys, (std::vector<std::string>{"alwaysOnTop", "showInEveryStage", "showOnAllDesktops"}));
  reread([](const Settings& again) { EXPECT_EQ(again.placement(), (StackPlacement{true, false, true})); });

  VisualizerOptions options;
  options.mode = VisualizerOptions::Mode::off;
  options.peaks = false;
  settings.setVisualizer(options);
  reread([&](const Settings& again) { EXPECT_EQ(again.visualizer(), options); });
}

TEST_F(SettingsTest, TheWholeSettingsSaveIsOneFileWrite) {
  const auto before = store.writeCount();
  settings.batch([&] {
    settings.setVolume(0.5f);
    settings.setBalance(0.25f);
    store.set("skinPath", "builtin:Other");
    store.set("windowTopLeft", pointText({100, 700}));
    store.set("doubleSize", false);
    store.set("mainShaded", true);
    // The equalizer window gets no steps, so it stores three keys where the other windows store
    // five.
    for (std::string_view name : Settings::sideWindows)
      settings.setWindow(name, {true, Point{1, 2}, name == "equalizer" ? std::nullopt : std::optional(std::pair{1, 1}),
                                false});
    settings.setEqualizer(Settings::flatEqualizer());
    settings.setPlacement({true, false, false});
    store.set("shuffle", true);
    store.set("repeatMode", 1);
    store.set("showsRemainingTime", true);
    store.set("lastIndex", 3);
    store.set("lastPosition", 12.5);
  });
  EXPECT_EQ(store.writeCount(), before + 1);
  const Value written = file();
  // The 15 are the eleven keys set directly by name, volume, balance, the equalizer and the
  // placement's three, less the two of these counted twice, or more simply the keys that belong to
  // no side window. Six windows add visibility, point and shading, and five of them add two step
  // keys: 15 + 18 + 10 = 43.
  EXPECT_EQ(written.size(), 15u + 6 * 3 + 5 * 2);
  // Mode 1 reads as repeating the whole list without a "repeat" key being stored.
  EXPECT_EQ(settings.repeatMode(), RepeatMode::all);
}

}  // namespace
}  // namespace ondrel
