// Tells the user once when a file the player keeps (the autosaved playlist, the preferences)
// cannot be saved: the first failed save of a file shows an alert naming the file and the system's
// text; later failures of the same file stay in the log only, until a save of it succeeds again.
// The old file is kept by the atomic write in every case.
//
// Main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ondrel {

class AlertPresenter;

class SaveFailures {
 public:
  explicit SaveFailures(std::shared_ptr<AlertPresenter> alerts) : alerts_(std::move(alerts)) {}

  // The outcome of one save of `file`: none when it worked, else the error's text.
  void saved(const std::filesystem::path& file, const std::optional<std::string>& error);

 private:
  std::shared_ptr<AlertPresenter> alerts_;
  std::set<std::filesystem::path> failing_;
};

}  // namespace ondrel
