/*
 * Maps the player's settings onto keys of a shared preferences store. Reads repair or replace what
 * they find: fractions and step counts are clamped, values of the wrong kind fall back, and the
 * equalizer and visualizer records are decoded from JSON kept as bytes. Writes store what they are
 * given without clamping it here. Nothing is cached, so each read asks the store again. Where a
 * setting has both a reader and a writer, the two must use the same key names, or stored values
 * are no longer found.
 */
#include "OndrelApp/Player/Settings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "OndrelApp/Windows/PointText.h"

namespace ondrel {

namespace {

using Value = PreferencesStore::Value;

// Joins the parts of a window's key: "playlist" and "TopLeft" give "playlistTopLeft".
std::string key(std::string_view name, std::string_view suffix) {
  std::string k(name);
  k += suffix;
  return k;
}

PreferencesStore::Data bytesOf(std::string_view text) { return PreferencesStore::Data(text.begin(), text.end()); }

// A stored number within [low, high]; NaN reads as `otherwise`. Narrowed only once in range, so
// that no conversion overflows.
float storedFraction(double value, double low, double high, double otherwise) {
  return static_cast<float>(std::isnan(value) ? otherwise : std::clamp(value, low, high));
}

// Clamps while the value is still 64 bits wide: narrowing 4294967297 first would give 1, whereas
// this gives `most`.
int storedSteps(std::int64_t value, int most) { return static_cast<int>(std::clamp<std::int64_t>(value, 0, most)); }

}  // namespace

// The store is held by pointer and not owned, so it must outlive this object and its copies. The
// two Visible names are the keys that window() composes for "playlist" and "equalizer".
Settings::Settings(PreferencesStore& defaults) : defaults_(&defaults) {
  defaults_->registerDefaults(
      Value{{"volume", 0.8}, {"balance", 0.0}, {"playlistVisible", true}, {"equalizerVisible", true}});
}

// A stored 1.7 reads as 1 and a stored NaN as 0.8, the value also registered as the default; the
// two should change together.
float Settings::volume() const { return storedFraction(defaults_->doubleValue("volume"), 0, 1, 0.8); }
void Settings::setVolume(float volume) const { defaults_->set("volume", static_cast<double>(volume)); }
float Settings::balance() const { return storedFraction(defaults_->doubleValue("balance"), -1, 1, 0); }
void Settings::setBalance(float balance) const { defaults_->set("balance", static_cast<double>(balance)); }

StackPlacement Settings::placement() const {
  return StackPlacement{defaults_->boolValue("alwaysOnTop"), defaults_->boolValue("showInEveryStage"),
                        defaults_->boolValue("showOnAllDesktops")};
}

// Makes three separate writes; a caller that wants one file write wraps the call in batch().
void Settings::setPlacement(const StackPlacement& placement) const {
  defaults_->set("alwaysOnTop", placement.alwaysOnTop);
  defaults_->set("showInEveryStage", placement.everyStage);
  defaults_->set("showOnAllDesktops", placement.allDesktops);
}

std::set<std::string> Settings::disabledPlugins() const {
  std::set<std::string> ids;
  // Entries that are not texts are skipped one by one, and duplicates collapse in the set. No list
  // gives an empty set, so no plugin is disabled.
  if (auto list = defaults_->array("disabledPlugins"))
    for (const Value& id : *list)
      if (id.is_string()) ids.insert(id.get<std::string>());
  return ids;
}

void Settings::setDisabledPlugins(const std::set<std::string>& ids) const {
  // A std::set iterates in ascending order already.
  defaults_->set("disabledPlugins", Value(Value::array_t(ids.begin(), ids.end())));
}

std::map<std::string, std::string> Settings::pluginAccounts() const {
  std::map<std::string, std::string> accounts;
  auto stored = defaults_->dictionary("pluginAccounts");
  if (!stored) return accounts;
  for (const auto& [id, name] : stored->items()) {
    // One bad value discards the pairs already gathered too, unlike disabledPlugins(), which drops
    // just the bad entry.
    if (!name.is_string()) return {};
    accounts.emplace(id, name.get<std::string>());
  }
  return accounts;
}

void Settings::setPluginAccounts(const std::map<std::string, std::string>& accounts) const {
  // Starts as an object so that an empty map is stored as {} and not as null.
  Value object = Value::object();
  for (const auto& [id, name] : accounts) object[id] = name;
  defaults_->set("pluginAccounts", std::move(object));
}

// Copies the bytes without checking them. Decoding is left to the callers, whose fromJSONText()
// result decides between the record and the fallback.
std::optional<std::string> Settings::jsonText(std::string_view name) const {
  auto bytes = defaults_->data(name);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The arguments are the band gains, the preamp, enabled and auto, in the order equalizer() passes
// them.
Equalizer Settings::flatEqualizer() { return Equalizer(std::vector<double>(10, 0.0), 0, true, false); }

Equalizer Settings::equalizer() const {
  if (auto text = jsonText("equalizer"))
    if (auto stored = Equalizer::fromJSONText(*text))
      // Through the initializer: ten bands, every gain within range.
      return Equalizer(stored->bands, stored->preamp, stored->isEnabled, stored->isAuto);
  return flatEqualizer();
}

void Settings::setEqualizer(const Equalizer& equalizer) const {
  std::string text;
  try {
    text = equalizer.jsonText();
  } catch (const std::exception&) {
    // Not encodable (a value JSON cannot hold): the key goes, as with any failed encoding.
    defaults_->remove("equalizer");
    // Leaves with the key removed, so an older record does not come back at the next read in place
    // of the one that failed.
    return;
  }
  defaults_->setData("equalizer", bytesOf(text));
}

VisualizerOptions Settings::visualizer() const {
  if (auto text = jsonText("visualizer"))
    if (auto options = VisualizerOptions::fromJSONText(*text)) return *options;
  return VisualizerOptions();
}

void Settings::setVisualizer(const VisualizerOptions& options) const {
  std::string text;
  try {
    text = options.jsonText();
  } catch (const std::exception&) {
    // As in setEqualizer(): an earlier record must not pass for the options that could not be
    // stored.
    defaults_->remove("visualizer");
    return;
  }
  defaults_->setData("visualizer", bytesOf(text));
}

std::optional<OutputRouting::Choice> Settings::outputDevice() const {
  auto uid = defaults_->string("outputDeviceUID");
  if (!uid) return std::nullopt;
  return OutputRouting::Choice{*uid, defaults_->string("outputDeviceName").value_or(*uid)};
}

void Settings::setOutputDevice(const std::optional<OutputRouting::Choice>& choice) const {
  if (choice) {
    defaults_->set("outputDeviceUID", choice->uid);
    defaults_->set("outputDeviceName", choice->name);
  } else {
    // The name goes with the uid it describes, so that it cannot be paired with a different device
    // later.
    defaults_->remove("outputDeviceUID");
    defaults_->remove("outputDeviceName");
  }
}

Playlist::RepeatMode Settings::repeatMode() const {
  if (auto stored = defaults_->object("repeatMode"); stored && stored->is_number_integer()) {
    const auto raw = stored->get<std::int64_t>();
    // Checked before narrowing, which would turn 4294967296 into 0, a valid mode. A number outside
    // the range falls through to the older key.
    if (raw >= 0 && raw <= 2)
      if (auto mode = Playlist::repeatModeFromRawValue(static_cast<int>(raw))) return *mode;
  }
  return defaults_->boolValue("repeat") ? Playlist::RepeatMode::all : Playlist::RepeatMode::off;
}

// Tests the kind first, so that an absent index stays distinct from index 0. The number is not
// compared with any playlist: a negative or too large one is returned as it is, and the caller
// must check it.
std::optional<std::int64_t> Settings::lastIndex() const {
  auto stored = defaults_->object("lastIndex");
  if (!stored || !stored->is_number_integer()) return std::nullopt;
  return defaults_->integer("lastIndex");
}

Settings::WindowState Settings::window(std::string_view name) const {
  WindowState state;
  state.visible = defaults_->boolValue(key(name, "Visible"));
  if (auto text = defaults_->string(key(name, "TopLeft"))) state.topLeft = pointFromText(*text);
  // The width key alone decides whether there is a size. A stored width of 700 reads as 644 and
  // one of -3 as 0.
  if (defaults_->object(key(name, "WidthSteps")))
    state.steps = std::pair{storedSteps(defaults_->integer(key(name, "WidthSteps")), maxWidthSteps),
                            storedSteps(defaults_->integer(key(name, "HeightSteps")), maxHeightSteps)};
  state.shaded = defaults_->boolValue(key(name, "Shaded"));
  return state;
}

void Settings::setWindow(std::string_view name, const WindowState& state) const {
  defaults_->set(key(name, "Visible"), state.visible);
  if (state.topLeft)
    defaults_->set(key(name, "TopLeft"), pointText(*state.topLeft));
  else
    defaults_->remove(key(name, "TopLeft"));
  defaults_->set(key(name, "Shaded"), state.shaded);
  // A window saved without steps keeps its earlier size in the store, whereas a missing position
  // is removed above.
  if (state.steps) {
    defaults_->set(key(name, "WidthSteps"), state.steps->first);
    defaults_->set(key(name, "HeightSteps"), state.steps->second);
  }
}

// Checks the stored kind itself, so a number 0 or the text "false" also reads as true; just a
// stored Bool false turns the setting off.
bool Settings::boolOrTrue(std::string_view name) const {
  auto stored = defaults_->object(name);
  return stored && stored->is_boolean() ? stored->get<bool>() : true;
}

}  // namespace ondrel
