// The application's one record over the user's preferences: it registers the registered defaults
// and gives typed reads and writes of the keys whose reading needs a rule (fallbacks, JSON values,
// keys made of several parts, defaults of true). Keys without a rule are read and written directly
// on the store (defaults()) under their names.
//
// Encodings: Bool, integers and doubles are the store's numbers; a float is widened to a double
// and read back as a float; a point is point text (PointText.h); a JSON record is a data value
// holding its UTF-8 JSON. A value of the wrong kind reads as absent; undecodable JSON reads as the
// fallback; nothing is reported.
//
// A plain value: copies address the same store. Main thread (the store itself is thread-safe).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "OndrelApp/Sources/OutputRouting.h"
#include "OndrelApp/Windows/StackPlacement.h"
#include "OndrelCore/Equalizer/Equalizer.h"
#include "OndrelCore/Playlist/Playlist.h"
#include "OndrelCore/Skin/Geometry.h"
#include "OndrelCore/Visualizer/VisualizerOptions.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {

class Settings {
 public:
  // The saved state of one side window.
  struct WindowState {
    bool visible = false;
    std::optional<Point> topLeft;                 // the frame's minimum x and maximum y
    std::optional<std::pair<int, int>> steps;     // (width steps, height steps) of a stepped window
    bool shaded = false;
    friend bool operator==(const WindowState&, const WindowState&) = default;
  };

  // The most steps a stored size may hold: an X window is at most 32767 pixels across (the
  // protocol's coordinates are 16-bit), and at double size a step counts twice. Larger stored
  // counts read as these, negative ones as 0.
  static constexpr int maxWidthSteps = (32767 / 2 - 275) / 25;   // 644
  static constexpr int maxHeightSteps = (32767 / 2 - 116) / 29;  // 560

  // The side windows, in the order they are saved.
  static constexpr std::string_view sideWindows[] = {"playlist", "equalizer", "lumo", "art", "lyrics", "library"};

  // Keeps the store and registers "volume" 0.8, "balance" 0, "playlistVisible" and
  // "equalizerVisible" true (never written to the file).
  explicit Settings(PreferencesStore& defaults);

  PreferencesStore& defaults() const noexcept { return *defaults_; }
  // Runs the changes as one batch of the store: one file write at the end.
  void batch(const std::function<void()>& changes) const { defaults_->batch(changes); }

  // "volume" and "balance": floats stored as doubles, read into 0 ... 1 and -1 ... 1.
  float volume() const;
  void setVolume(float volume) const;
  float balance() const;
  void setBalance(float balance) const;

  // "disabledPlugins": stored as a list sorted in ascending order.
  std::set<std::string> disabledPlugins() const;
  void setDisabledPlugins(const std::set<std::string>& ids) const;
  // "pluginAccounts": plugin id to account name; empty when any value is not a text.
  std::map<std::string, std::string> pluginAccounts() const;
  void setPluginAccounts(const std::map<std::string, std::string>& accounts) const;

  // "equalizer": JSON data; flat and enabled when absent or undecodable. Ten bands, each gain and
  // the preamp within the equalizer's range.
  Equalizer equalizer() const;
  void setEqualizer(const Equalizer& equalizer) const;
  static Equalizer flatEqualizer();

  // "visualizer": JSON data; the default options when absent or undecodable.
  VisualizerOptions visualizer() const;
  void setVisualizer(const VisualizerOptions& options) const;

  // "outputDeviceUID" and "outputDeviceName"; none without a uid; the name falls back to the uid.
  // The windows' stacking and desktop choice: "alwaysOnTop", "showInEveryStage" and
  // "showOnAllDesktops", written in that order.
  StackPlacement placement() const;
  void setPlacement(const StackPlacement& placement) const;

  std::optional<OutputRouting::Choice> outputDevice() const;
  void setOutputDevice(const std::optional<OutputRouting::Choice>& choice) const;

  // "repeatMode" when it holds 0, 1 or 2; otherwise the older Bool "repeat" (true: all).
  Playlist::RepeatMode repeatMode() const;
  // "lastIndex" when it holds an integer.
  std::optional<std::int64_t> lastIndex() const;

  // name + "Visible", "TopLeft", "WidthSteps"/"HeightSteps", "Shaded". The steps are none when the
  // width key holds nothing; a missing height then reads 0; each is read into 0 ... its maximum.
  WindowState window(std::string_view name) const;
  // Writes name + "Visible", "TopLeft" (removed when absent), "Shaded", then, only with steps,
  // "WidthSteps" and "HeightSteps"; absent steps leave the stored ones.
  void setWindow(std::string_view name, const WindowState& state) const;

  // Bools that are true when the key holds no Bool.
  bool lumoAutoChange() const { return boolOrTrue("lumoAutoChange"); }
  bool lumoShowsTrackInfo() const { return boolOrTrue("lumoShowsTrackInfo"); }
  bool desktopShowsTrack() const { return boolOrTrue("desktopShowsTrack"); }
  bool dockIconAnimates() const { return boolOrTrue("dockIconAnimates"); }
  bool menuBarShowsTrack() const { return boolOrTrue("menuBarShowsTrack"); }

 private:
  bool boolOrTrue(std::string_view key) const;
  std::optional<std::string> jsonText(std::string_view key) const;

  PreferencesStore* defaults_;
};

}  // namespace ondrel
