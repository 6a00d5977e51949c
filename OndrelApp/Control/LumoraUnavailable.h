// The visualizer host of a machine where the visualizer cannot run (no OpenGL): no view is ever
// made, the window's shown flag is only recorded, and the status reports the stored auto-change
// choice and the built-in preset names.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "OndrelApp/Control/ControlHosts.h"

namespace ondrel {

class LumoraUnavailable final : public LumoraHost {
 public:
  // `autoChange` reads the stored choice ("lumoAutoChange").
  explicit LumoraUnavailable(std::function<bool()> autoChange) : autoChange_(std::move(autoChange)) {}

  bool lumoShown() const override { return shown_; }
  LumoViewControl* lumoView() override { return nullptr; }
  void setLumoShown(bool shown) override;
  // Logs "Lumora: OpenGL unavailable"; no view results.
  void makeLumoView() override;
  bool lumoAutoChange() const override { return autoChange_ ? autoChange_() : true; }
  std::vector<std::string> lumoPresetNames() const override { return builtInPresetNames(); }

  // The built-in presets' names in their order.
  static const std::vector<std::string>& builtInPresetNames();

 private:
  std::function<bool()> autoChange_;
  bool shown_ = false;
};

}  // namespace ondrel
