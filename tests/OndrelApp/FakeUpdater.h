// An updater as a test sets it: its settings in a table, every change reported to the observer,
// and the starts and checks counted.
#pragma once

#include <map>

#include "OndrelApp/Updates/Updates.h"

namespace ondrel::testing {

class FakeUpdater final : public Updater {
 public:
  std::map<Setting, bool> values{{Setting::canCheck, true},
                                 {Setting::checksAutomatically, true},
                                 {Setting::allowsAutomaticDownloads, false},
                                 {Setting::downloadsAutomatically, true}};
  Observer observer;
  int starts = 0;
  int checks = 0;

  void start() override { ++starts; }
  void checkForUpdates() override { ++checks; }
  void setChecksAutomatically(bool on) override { change(Setting::checksAutomatically, on); }
  void setDownloadsAutomatically(bool on) override { change(Setting::downloadsAutomatically, on); }
  void observe(Observer o) override {
    observer = std::move(o);
    for (const auto& [setting, value] : values) observer(setting, value);
  }
  void change(Setting setting, bool value) {
    values[setting] = value;
    if (observer) observer(setting, value);
  }
};

}  // namespace ondrel::testing
