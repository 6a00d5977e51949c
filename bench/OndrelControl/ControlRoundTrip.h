// Shared by the control benchmarks: the latency summary, a typical "status" reply, and the bare
// server loop (ControlServer answering a fixed reply at once, ControlClient asking) that the
// whole-application benchmark is measured against.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "OndrelControl/ControlClient.h"
#include "OndrelControl/ControlServer.h"

namespace ondrel::bench {

struct Stats {
  double median = 0, p99 = 0;
};

inline Stats summarize(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return {};
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

inline std::string tempFolder() {
  char pattern[] = "/tmp/ondrel-bench-XXXXXX";
  return ::mkdtemp(pattern);
}

inline ControlResponse statusReply() {
  ControlResponse r;
  r.ok = true;
  ControlState s;
  s.currentItemID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  s.state = "playing";
  s.title = "Artist - Song";
  s.artist = "Artist";
  s.time = 12.5;
  s.duration = 200;
  s.volume = 0.8;
  s.repeatMode = "off";
  s.playlistRevision = 3;
  r.state = s;
  return r;
}

// Microseconds of each "status" round trip through `client`.
inline std::vector<double> statusRoundTrips(const ControlClient& client, int count) {
  const ControlRequest request(ControlAction::status);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const ControlResponse reply = client.request(request, 5);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!reply.ok) return {};
  }
  return micros;
}

// The bare server loop: the server's handler answers a fixed reply on its own thread.
inline std::vector<double> bareServerRoundTrips(int count) {
  const std::string folder = tempFolder();
  const std::string path = folder + "/Control/control.sock";
  std::vector<double> micros;
  {
    ControlServer server(path);
    const ControlResponse reply = statusReply();
    server.start([&](const ControlRequest&, ControlServer::Reply answer) { answer(reply); });
    micros = statusRoundTrips(ControlClient(path), count);
  }
  std::filesystem::remove_all(folder);
  return micros;
}

}  // namespace ondrel::bench
