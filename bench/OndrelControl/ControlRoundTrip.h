// Shared by the control benchmarks: the latency summary, a typical "status" reply, the bare
// server loop (ControlServer answering a fixed reply at once, ControlClient asking) and a bare echo
// server (one thread: accept, read the line, write a fixed reply line, close) that the
// whole-application benchmark is measured against.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "OndrelControl/ControlClient.h"
#include "OndrelControl/ControlServer.h"

namespace ondrel::bench {

struct Stats {
  double median = 0, p90 = 0, p99 = 0;
};

inline Stats summarize(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return {};
  const auto at = [&](std::size_t percent) { return micros[std::min(micros.size() - 1, micros.size() * percent / 100)]; };
  return {micros[micros.size() / 2], at(90), at(99)};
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

// A bare echo server on a Unix socket: one thread accepts a connection, reads up to the line's
// end, writes the encoded `reply` line and closes; no peer check, no deadlines, no decoding.
class BareEchoServer {
 public:
  BareEchoServer(const std::string& path, const ControlResponse& reply)
      : line_(encodeJSON(reply) + "\n"), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0) return;
    thread_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
          if (stopping_.load()) return;
          continue;
        }
        for (;;) {
          const ssize_t n = ::read(connection, buffer, sizeof buffer);
          if (n <= 0 || std::memchr(buffer, '\n', static_cast<std::size_t>(n))) break;
        }
        (void)!::write(connection, line_.data(), line_.size());
        ::close(connection);
      }
    });
  }
  ~BareEchoServer() {
    stopping_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

 private:
  std::string line_;
  int fd_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The bare echo server asked `count` times by ControlClient, as the application is.
inline std::vector<double> bareEchoRoundTrips(int count) {
  const std::string folder = tempFolder();
  std::vector<double> micros;
  {
    BareEchoServer server(folder + "/echo.sock", statusReply());
    micros = statusRoundTrips(ControlClient(folder + "/echo.sock"), count);
  }
  std::filesystem::remove_all(folder);
  return micros;
}

}  // namespace ondrel::bench
