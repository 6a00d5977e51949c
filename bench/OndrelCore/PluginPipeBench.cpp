// The plugin audio pipe: what a plugin's PCM costs the host on its way through PipeSource.
//
// BM_PluginPipeThroughput: 10 minutes of 44.1 kHz stereo float written flat out by the fake plugin
// pass through the pipe reader, the ring and the render callback, pulled in 512-frame cycles by a
// bench thread (1 ms sleep after a silent cycle). Counted: the CPU time of "Ondrel pipe" plus the
// CPU time inside the callback. Reference, same run: the same bytes from the same fake read in
// 8 KiB reads by a bare loop, with that thread's CPU time. Goal: ratio at most 1.5.
//
// BM_PluginPipeRealTime: the fake paced at 44.1 kHz (and once flat out, so that the ring stays full
// and the reader polls), played for 30 s with 512-frame pulls at real time. Printed: the host's CPU
// share of one core: the CPU time of "Ondrel pipe" plus the time inside the callback, over the
// wall time (the bench's own pull loop, which stands in for the audio device, is printed apart).
// Goal: under 0.5 % each.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "OndrelTestPaths.h"
#include "OndrelCore/Plugins/PipeSource.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kRate = 44100;

// The fake plugin writing `script` (after "no-read") with its fd 3 on a fresh pipe; the read end
// is returned in `audio`.
struct Fake {
  Fake(const std::vector<std::string>& script, int& audio) {
    dir = fs::temp_directory_path() / ("ondrel-pipe-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
      std::ofstream out(dir / "script");
      out << "no-read\n";
      for (const auto& s : script) out << s << '\n';
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    audio = ends[0];
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    std::string exe = ONDREL_FAKE_PLUGIN, data = dir.string();
    char* argv[] = {exe.data(), const_cast<char*>("--data"), data.data(), nullptr};
    if (::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
  }
  ~Fake() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
  }
  fs::path dir;
  pid_t pid = 0;
};

double threadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of this process's thread named `name` (from its schedstat), 0 when there is none.
double namedThreadSeconds(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    double ns = 0;
    stat >> ns;
    return ns / 1e9;
  }
  return 0;
}

double processSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_PluginPipeThroughput(benchmark::State& state) {
  const std::int64_t frames = 600 * kRate;
  // The fake writes a little more than is measured, so that the reader is still there to be read.
  const std::string script = "counter " + std::to_string(frames + 4 * kRate) + " 2 0";
  for (auto _ : state) {
    double hostSeconds = 0, referenceSeconds = 0;
    {
      int audio = -1;
      Fake fake({script, "sleep 100000"}, audio);
      ondrel::PipeSource source(ondrel::FileHandle(audio), kRate, 2);
      source.start();
      auto render = source.makeRenderBlock();
      std::vector<float> left(512), right(512);
      float* channels[2] = {left.data(), right.data()};
      double callback = 0, pipe = 0;
      for (std::int64_t pulled = 0; pulled < frames;) {
        bool silence = false;
        double before = threadSeconds();
        render(silence, ondrel::audio::RenderTiming{}, 512, channels);
        callback += threadSeconds() - before;
        if (silence) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          pulled += 512;
        }
        if ((pulled & 0xFFFFF) == 0) pipe = std::max(pipe, namedThreadSeconds("Ondrel pipe"));
      }
      pipe = std::max(pipe, namedThreadSeconds("Ondrel pipe"));
      source.stop();
      hostSeconds = callback + pipe;
      std::printf("plugin pipe: callback %.3f s, reader %.3f s\n", callback, pipe);
    }
    {
      int audio = -1;
      Fake fake({script, "sleep 100000"}, audio);
      double before = threadSeconds();
      std::vector<char> buffer(8192);
      std::int64_t bytes = 0, wanted = frames * 8;
      while (bytes < wanted) {
        ssize_t n = ::read(audio, buffer.data(), buffer.size());
        if (n <= 0) break;
        bytes += n;
      }
      referenceSeconds = threadSeconds() - before;
      ::close(audio);
    }
    state.counters["host_cpu_s"] = hostSeconds;
    state.counters["reference_cpu_s"] = referenceSeconds;
    state.counters["x_reference"] = hostSeconds / referenceSeconds;
    std::printf("plugin pipe: host %.3f s CPU, bare 8 KiB reads %.3f s CPU, ratio %.2fx (goal <= 1.5x)\n",
                hostSeconds, referenceSeconds, hostSeconds / referenceSeconds);
  }
}
BENCHMARK(BM_PluginPipeThroughput)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PluginPipeRealTime(benchmark::State& state) {
  const bool paced = state.range(0) == 1;
  const double seconds = 30;
  for (auto _ : state) {
    int audio = -1;
    Fake fake({"counter -1 2 " + std::string(paced ? "44100" : "0")}, audio);
    ondrel::PipeSource source(ondrel::FileHandle(audio), kRate, 2);
    source.start();
    auto render = source.makeRenderBlock();
    std::vector<float> left(512), right(512);
    float* channels[2] = {left.data(), right.data()};
    double cpuBefore = processSeconds();
    double callback = 0, pipe = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::int64_t cycle = 0;; ++cycle) {
      auto due = start + std::chrono::duration<double>(double(cycle) * 512 / kRate);
      if (due - start > std::chrono::duration<double>(seconds)) break;
      std::this_thread::sleep_until(due);
      bool silence = false;
      double before = threadSeconds();
      render(silence, ondrel::audio::RenderTiming{}, 512, channels);
      callback += threadSeconds() - before;
    }
    pipe = namedThreadSeconds("Ondrel pipe");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double share = (callback + pipe) / wall * 100;
    std::printf("plugin pipe %s: callback %.4f s, reader %.4f s, whole process %.3f %% (with the bench's own "
                "pull loop)\n",
                paced ? "paced" : "flat out", callback, pipe, (processSeconds() - cpuBefore) / wall * 100);
    source.stop();
    state.counters["cpu_percent"] = share;
    std::printf("plugin pipe %s: host CPU %.3f %% of one core (goal < 0.5 %%)\n", paced ? "paced" : "flat out", share);
  }
}
BENCHMARK(BM_PluginPipeRealTime)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
