// The radio plugin's CPU time per second of audio while it plays a 12-minute 128 kbit/s MP3 that the
// tests' ICY server serves from loopback (icy-metaint 16000, as fast as it is read); descriptor 3 is
// drained flat out and the command pipe closed once 10 minutes of audio have been read. Beside it,
// in the same run: `ffmpeg -threads 1` decoding 10 minutes of the same stream to nothing. Counters:
// both in CPU milliseconds per second of audio, and their ratio (goal: at most 1.5).
// Run: build/bench/radio_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "OndrelTestPaths.h"

namespace {

namespace fs = std::filesystem;

constexpr double kAudioSeconds = 600;
constexpr long long kBytesPerSecond = 44100LL * 2 * 4;

fs::path benchFolder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / "ondrel-radio-bench";
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

// The 12-minute MP3, made once.
fs::path tone() {
  const fs::path file = benchFolder() / "tone-12min.mp3";
  if (!fs::exists(file)) {
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=720' "
        "-af 'volume=4,pan=stereo|c0=c0|c1=c0' -c:a libmp3lame -b:a 128k -f mp3 '" + file.string() + ".part' && mv '" +
        file.string() + ".part' '" + file.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  return file;
}

// A child started with its standard output on a pipe; stopped by its pid.
struct Child {
  pid_t pid = -1;
  int out = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

// Starts a python server of the radio tests; gives its port (0 on failure).
int startServer(Child& child, const std::string& script, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 0;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(out[1], 1);
    std::vector<std::string> all = {"python3", std::string(ONDREL_SOURCE_DIR) + "/tests/ondrel_radio/servers/" + script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  child.out = out[0];
  std::string line;
  char c;
  pollfd p{child.out, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(child.out, &c, 1) == 1 && c != '\n') line += c;
  return line.empty() ? 0 : std::atoi(line.c_str());
}

double cpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// The plugin playing the station until 10 minutes of audio were read; its CPU seconds, or -1.
double pluginSeconds(int directoryPort) {
  int in[2], events[2], audio[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(events, O_CLOEXEC) || ::pipe2(audio, O_CLOEXEC)) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(events[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::dup2(audio[1], 3);
    ::setenv("ONDREL_RADIO_DIRECTORY", ("http://127.0.0.1:" + std::to_string(directoryPort) + "/json/").c_str(), 1);
    ::execl(ONDREL_RADIO_PROGRAM, ONDREL_RADIO_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(events[1]);
  ::close(audio[1]);
  const std::string open = "{\"command\":\"open\",\"id\":\"popular\"}\n";
  if (::write(in[1], open.data(), open.size()) < 0) return -1;
  std::vector<char> buffer(1 << 16);
  long long read = 0;
  const long long wanted = static_cast<long long>(kAudioSeconds) * kBytesPerSecond;
  pollfd fds[2] = {{events[0], POLLIN, 0}, {audio[0], POLLIN, 0}};
  while (read < wanted) {
    if (::poll(fds, 2, 30000) <= 0) break;
    if (fds[0].revents && ::read(events[0], buffer.data(), buffer.size()) <= 0) fds[0].fd = -1;
    if (fds[1].revents) {
      const ssize_t n = ::read(audio[0], buffer.data(), buffer.size());
      if (n <= 0) break;
      read += n;
    }
  }
  ::close(in[1]);  // end of input: the plugin quits
  ::close(audio[0]);
  ::close(events[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return read >= wanted ? cpuSeconds(usage) : -1;
}

// ffmpeg decoding 10 minutes of the stream to nothing; its CPU seconds, or -1.
double ffmpegSeconds(const std::string& url) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("ffmpeg", "ffmpeg", "-threads", "1", "-nostdin", "-i", url.c_str(), "-t",
             std::to_string(int(kAudioSeconds)).c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cpuSeconds(usage) : -1;
}

void BM_RadioPlaysTenMinutes(benchmark::State& state) {
  const fs::path mp3 = tone();
  if (mp3.empty()) {
    state.SkipWithError("cannot make the MP3 with ffmpeg");
    return;
  }
  const fs::path folder = benchFolder();
  {
    std::ofstream(folder / "icy.json") << "{\"/bench\": {\"file\": \"" << mp3.string() << "\", \"metaint\": \"16000\"}}";
  }
  Child icy, directory;
  const int icyPort = startServer(icy, "icy.py", {(folder / "icy.json").string(), (folder / "icy.log").string()});
  const std::string url = "http://127.0.0.1:" + std::to_string(icyPort) + "/bench";
  {
    std::ofstream(folder / "routes.json")
        << "{\"stations/search?hidebroken=true&limit=300&order=clickcount&reverse=true\": {\"body\": [{\"stationuuid\": "
           "\"00000000-0000-4000-8000-000000000001\", \"name\": \"Bench\", \"url_resolved\": \""
        << url << "\", \"codec\": \"MP3\", \"bitrate\": 128}]}}";
  }
  const int directoryPort =
      startServer(directory, "directory.py", {(folder / "routes.json").string(), (folder / "requests.log").string()});
  if (icyPort == 0 || directoryPort == 0) {
    state.SkipWithError("the test servers did not start");
    return;
  }
  double plugin = 0, reference = 0;
  for (auto _ : state) {
    plugin = pluginSeconds(directoryPort);
    reference = ffmpegSeconds(url);
    if (plugin < 0 || reference < 0) {
      state.SkipWithError("a run did not read 10 minutes of audio");
      return;
    }
  }
  state.counters["plugin_cpu_ms_per_audio_s"] = plugin / kAudioSeconds * 1000;
  state.counters["ffmpeg_cpu_ms_per_audio_s"] = reference / kAudioSeconds * 1000;
  state.counters["x_ffmpeg"] = plugin / reference;
  state.counters["x_goal"] = plugin / reference / 1.5;
}
BENCHMARK(BM_RadioPlaysTenMinutes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
