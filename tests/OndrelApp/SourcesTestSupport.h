// Plugin sources over the fake plugin: temporary XDG folders, the virtual clock and main queue, and
// a script for each fake written where the source will start it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "OndrelApp/Sources/PluginSource.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/MainQueue.h"
#include "support/FakePlugin.h"

namespace ondrel::testing {

// $XDG_DATA_HOME, $XDG_CACHE_HOME and $XDG_STATE_HOME in a fresh folder, for one test.
class TempXDG {
 public:
  TempXDG() {
    root_ = std::filesystem::temp_directory_path() /
            ("ondrel-sources-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(v, (root_ / v).c_str(), 1);
    }
  }
  ~TempXDG() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(root_);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline Plugin fakePluginNamed(const std::string& id, const std::string& name = "Fake") {
  std::filesystem::path exe = fakePluginPath();
  Plugin p;
  p.manifest = {id, name, "1", exe.filename().string(), 1, std::nullopt};
  p.folder = exe.parent_path().string();
  return p;
}

// Writes the fake's script into the source's data folder.
inline void script(const PluginSource& source, const std::vector<std::string>& steps) {
  writeFakeScript(source.paths()->data, steps);
}

// The "command" lines the source's fake logged, without the prefix.
inline std::vector<std::string> commands(const PluginSource& source) {
  std::vector<std::string> out;
  std::istringstream in(readFakeLog(source.paths()->data));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("command ", 0) == 0) out.push_back(line.substr(8));
  return out;
}

// Runs the main queue until `done` holds (real time passes for the plugin processes).
inline bool until(TestMainQueue& queue, const std::function<bool()>& done, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    queue.runUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline std::string event(const std::string& json) { return "event " + json; }
inline const std::string hello = R"(event {"event":"hello","protocol":1})";

}  // namespace ondrel::testing
