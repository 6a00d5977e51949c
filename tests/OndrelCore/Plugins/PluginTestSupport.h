// Test access to PluginClient's event handling without a process, and small helpers shared by the
// plugin host's tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "OndrelCore/Plugins/PluginClient.h"

namespace ondrel {

struct PluginClientTestAccess {
  static void handle(PluginClient& client, std::string_view line) { client.handle(line); }
  // Gives the client an audio pipe's read end, as a started client holds one.
  static void giveAudio(PluginClient& client, FileHandle audio) { client.audio_.emplace(std::move(audio)); }
  static void markExitReported(PluginClient& client) { client.exitReported_ = true; }
};

namespace testing {

// A plugin whose program is `folder`/`executable`.
inline Plugin testPlugin(const std::string& folder = "/nonexistent", const std::string& executable = "run",
                         const std::string& name = "Fake") {
  Plugin p;
  p.manifest = {"fake", name, "1", executable, 1, std::nullopt};
  p.folder = folder;
  return p;
}

// Polls `done` until it holds or `seconds` pass. True when it held.
inline bool waitFor(const std::function<bool()>& done, double seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testing
}  // namespace ondrel
