// 10,000 sequential request-reply round trips through ControlClient and ControlServer, beside a
// bare Unix-socket echo of the same request bytes (connect, write the line, read it back, close)
// in the same run. Prints the median and 99th-percentile latency of each and their ratios.
// Goal: control p99 under 2 ms and its median at most 3x the echo's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/OndrelControl/ControlRoundTrip.h"

namespace {

using namespace ondrel;
using Clock = std::chrono::steady_clock;

// The echo benchmark makes this many iterations of one round trip, the control benchmark one
// iteration of this many, so both percentiles rest on equal samples.
constexpr int roundTrips = 10000;

using bench::Stats;
using bench::summarize;
using bench::tempFolder;
// Filled at the end of each benchmark and read by main(). They stay zero when a benchmark is
// filtered out.
Stats controlStats, echoStats;

// The time the library reports covers the whole batch with the server's start and stop; the
// latency of single requests is in the counters.
void BM_ControlRoundTrip(benchmark::State& state) {
  std::vector<double> micros;
  for (auto _ : state) {
    micros = bench::bareServerRoundTrips(roundTrips);
    benchmark::DoNotOptimize(micros);
  }
  controlStats = summarize(micros);
  state.counters["median_us"] = controlStats.median;
  state.counters["p99_us"] = controlStats.p99;
}

// A bare echo server: one connection at a time, one line back, then close.
void echoServe(int listener, std::atomic<bool>& stop) {
  char buffer[4096];
  // accept() blocks, so setting the flag does not end the loop by itself: the listener must be
  // shut down too. The failed accept() then leads back to this test.
  while (!stop.load()) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string line;
    // A stream may deliver the line in pieces, so they are gathered until the line's end arrives
    // or the client closes.
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
      if (line.find('\n') != std::string::npos) break;
    }
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
}

void BM_BareEchoRoundTrip(benchmark::State& state) {
  const std::string folder = tempFolder();
  const std::string path = folder + "/echo.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; with the zeroed struct, the path stays
  // null-terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 8);
  std::atomic<bool> stop{false};
  // Started after bind and listen. The thread uses the listener and the flag by reference, so it
  // has to be joined before they go.
  std::thread server([&] { echoServe(listener, stop); });

  const std::string line = encodeJSON(ControlRequest(ControlAction::status)) + "\n";
  std::vector<double> micros;
  micros.reserve(roundTrips);
  char buffer[4096];
  for (auto _ : state) {
    // Timed by hand from socket to close, because the percentiles need each sample and the library
    // reports an average.
    const auto start = Clock::now();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string back;
    while (back.find('\n') == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      back.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(back);
  }
  // The order matters: the flag is set before the shutdown wakes accept(), so the thread sees it
  // and leaves. The listener is closed after the join, when the thread no longer uses its
  // descriptor.
  stop.store(true);
  ::shutdown(listener, SHUT_RDWR);
  server.join();
  ::close(listener);
  std::filesystem::remove_all(folder);
  echoStats = summarize(micros);
  state.counters["median_us"] = echoStats.median;
  state.counters["p99_us"] = echoStats.p99;
}

BENCHMARK(BM_BareEchoRoundTrip)->Iterations(roundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ControlRoundTrip)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize() has taken out the flags it knows, so what is left is a mistyped or foreign
  // argument.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both medians are above zero only if both benchmarks ran and gave samples; this also keeps the
  // ratios from dividing by zero.
  if (echoStats.median > 0 && controlStats.median > 0) {
    std::printf("\n%d round trips each\n", roundTrips);
    std::printf("bare echo:      median %8.1f us   p99 %8.1f us\n", echoStats.median, echoStats.p99);
    std::printf("control socket: median %8.1f us   p99 %8.1f us\n", controlStats.median, controlStats.p99);
    std::printf("ratio to echo:  median %8.2fx     p99 %8.2fx\n", controlStats.median / echoStats.median,
                controlStats.p99 / echoStats.p99);
    // The goals are printed and do not change the exit code. With an echo median of 40 us, the
    // control median may reach 120 us.
    std::printf("goals: p99 < 2000 us: %s; median <= 3x echo: %s\n", controlStats.p99 < 2000 ? "met" : "MISSED",
                controlStats.median <= 3 * echoStats.median ? "met" : "MISSED");
  }
  return 0;
}
