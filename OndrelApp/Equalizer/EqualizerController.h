// The controller behind the equalizer window's presets button: the presets menu, the built-in
// presets and Reset, loading and saving EQ library files (".eqf", ".q1"), and the status text the
// equalizer view shows while a slider moves. Every change it makes to the player's equalizer is
// followed by onChange (never a save).
//
// Panels, alerts and the preset chooser go through seams (OndrelApp/Player/Presenters.h and
// PresetChooser below); the application gives it the Qt ones, placed like the player's windows.
// Saving writes a temporary file beside the chosen one and renames it into place, so a failed
// write leaves the old file as it was.
//
// Main thread only. Nothing here throws but std::bad_alloc; failures are shown as alerts.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Player/Presenters.h"
#include "OndrelCore/Equalizer/Equalizer.h"

class QMenu;

namespace ondrel {

class AudioPlayer;

// Asks the user which of several presets to load. Main thread; may run a modal loop.
class PresetChooser {
 public:
  virtual ~PresetChooser() = default;
  // The index of the chosen preset; none when cancelled.
  virtual std::optional<std::size_t> choose(const std::vector<EqualizerPreset>& presets) = 0;
};

// "Load which preset?" as a modal dialog: a 240 x 26 pop-up of the names in file order, "Load"
// (default) and "Cancel"; it follows the player's placement.
class QtPresetChooser final : public PresetChooser {
 public:
  std::optional<std::size_t> choose(const std::vector<EqualizerPreset>& presets) override;
};

class EqualizerController : public std::enable_shared_from_this<EqualizerController> {
 public:
  static std::shared_ptr<EqualizerController> make(std::shared_ptr<AudioPlayer> player,
                                                   std::shared_ptr<PanelChooser> panels,
                                                   std::shared_ptr<AlertPresenter> alerts,
                                                   std::shared_ptr<PresetChooser> chooser);

  // Called after every change this controller makes to the equalizer, and by the control
  // actions after theirs (the equalizer window redraws).
  std::function<void()> onChange;

  // The player whose equalizer this controller changes.
  AudioPlayer& player() const noexcept { return *player_; }

  // A new menu on each call: "Load" (the built-in presets, a separator, "From EQF File…"),
  // "Save to EQF File…", a separator, "Reset". Its items hold the controller weakly.
  std::unique_ptr<QMenu> makePresetsMenu();

  // Start the open and save panels and return at once; the rest happens when the user confirms,
  // and not at all when the controller is gone by then.
  void loadFile();
  void saveFile();

  // Applies the preset's bands and preamp (clamped), keeps the flags, then onChange.
  void apply(const EqualizerPreset& preset);
  // None for an empty list, else what the chooser answers.
  std::optional<EqualizerPreset> choose(const std::vector<EqualizerPreset>& presets);

  // "PREAMP: +12.0 DB" for none, "EQ: 1KHZ -3.5 DB" for a band.
  static std::string marqueeText(std::optional<int> band, double gain);

  // The steps after the panels, for the file the user chose.
  void load(const std::string& path);
  void save(const std::string& path);

 private:
  EqualizerController(std::shared_ptr<AudioPlayer> player, std::shared_ptr<PanelChooser> panels,
                      std::shared_ptr<AlertPresenter> alerts, std::shared_ptr<PresetChooser> chooser);

  std::shared_ptr<AudioPlayer> player_;
  std::shared_ptr<PanelChooser> panels_;
  std::shared_ptr<AlertPresenter> alerts_;
  std::shared_ptr<PresetChooser> chooser_;
};

}  // namespace ondrel
