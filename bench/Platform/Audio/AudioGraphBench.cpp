// Decoding and rendering whole files through the graph (equalizer flat as the player starts, and
// with every band raised or lowered, with the filters the player uses and with the portable ones; virtual output, as fast as possible), beside FFmpeg's own decoding loop over the same files in this process (read a packet,
// decode it, take the frames; no conversion, no output), both as the CPU time of the loop alone
// from the opened file to its end (all threads of the process: the graph's decoding runs on its
// feeder thread); then the CPU time of real-time playback. Run: build/bench/audio_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/MainQueue.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/GraphStress.h"

namespace {

namespace fs = std::filesystem;
using namespace ondrel::audio;

fs::path benchFolder() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "ondrel-audio-bench";
    fs::create_directories(d);
    // Ten minutes of a chord with some noise, encoded by ffmpeg itself.
    if (!fs::exists(d / "long.mp3") || !fs::exists(d / "long.flac")) {
      std::string gen = "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=f=220:d=600,aformat=channel_layouts=stereo\" "
                        "-ar 44100 ";
      std::system((gen + "-c:a libmp3lame -b:a 192k '" + (d / "long.mp3").string() + "'").c_str());
      std::system((gen + "'" + (d / "long.flac").string() + "'").c_str());
    }
    return d;
  }();
  return dir;
}

std::map<std::string, double> seconds;  // name -> best time (CPU seconds for the decoding loops)

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void keepBest(const std::string& name, double s) {
  auto& best = seconds[name];
  best = best == 0 ? s : std::min(best, s);
}

EqualizerParameters activeEqualizer() {
  EqualizerParameters p;
  const double f[10] = {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
  for (int i = 0; i < 10; ++i) p.bands[std::size_t(i)] = {f[i], 1.4, float(i % 3 == 0 ? 4 : -3), false};
  p.globalGain = -2;
  return p;
}

// The whole graph over a virtual output, playing `file` once; the equalizer active on every band
// or flat (its bands at 0 dB are skipped).
struct Graph {
  std::shared_ptr<VirtualOutput> output = std::make_shared<VirtualOutput>();
  AudioEngine engine{output};
  Graph(const std::shared_ptr<AudioFile>& file, PlayerNode::Completion done, bool equalized = true,
        Equalizer10::Kernel kernel = Equalizer10::Kernel::wide) {
    engine.connectPlayer(file->processingFormat());
    engine.equalizer().useKernel(kernel);
    if (equalized) engine.equalizer().setParameters(activeEqualizer());
    engine.start();
    engine.player().scheduleSegment(file, 0, file->length(), std::move(done));
    engine.player().play();
  }
};

// `kernel`: the equalizer's filters, the wide one where the processor has it (as the player runs
// them) or the portable one.
void renderWhole(benchmark::State& state, const std::string& name, bool equalized,
                 Equalizer10::Kernel kernel = Equalizer10::Kernel::wide) {
  const auto path = (benchFolder() / name).string();
  const bool portable = kernel == Equalizer10::Kernel::portable;
  for (auto _ : state) {
    const auto file = AudioFile::open(path);
    const double cpu0 = cpuSeconds();
    bool done = false;
    {
      Graph graph(file, [&] { done = true; }, equalized, kernel);
      auto& output = graph.output;
      while (!done) {
        output->advance(1.0, 4096);
        output->clearCaptured();
      }
    }
    const double s = cpuSeconds() - cpu0;
    state.SetIterationTime(s);
    keepBest(std::string(equalized ? (portable ? "graph (portable filters) " : "graph ") : "flat graph ") + name, s);
  }
}

// FFmpeg's decoding loop alone, on one thread, as the ffmpeg tool runs it with "-f null".
void ffmpegDecode(benchmark::State& state, const std::string& name) {
  const auto path = (benchFolder() / name).string();
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
      state.SkipWithError("cannot open the file");
      return;
    }
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
    codec->thread_count = 1;
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t samples = 0;
    const double cpu0 = cpuSeconds();
    const auto drain = [&] {
      while (avcodec_receive_frame(codec, frame) == 0) {
        samples += frame->nb_samples;
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == stream && avcodec_send_packet(codec, packet) == 0) drain();
      av_packet_unref(packet);
    }
    avcodec_send_packet(codec, nullptr);
    drain();
    const double s = cpuSeconds() - cpu0;
    benchmark::DoNotOptimize(samples);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    state.SetIterationTime(s);
    keepBest("ffmpeg " + name, s);
  }
}

// Ten seconds rendered at the pace of real time (10 ms blocks), CPU time scaled to one minute.
void realTimeCpu(benchmark::State& state) {
  const auto path = (benchFolder() / "long.mp3").string();
  for (auto _ : state) {
    Graph graph(AudioFile::open(path), nullptr);
    auto& output = graph.output;
    const double cpu0 = cpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
      output->advance(0.01, 441);
      output->clearCaptured();
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    const double perMinute = (cpuSeconds() - cpu0) * 6;
    state.counters["cpu_s_per_min"] = perMinute;
    state.counters["core_percent"] = perMinute / 60 * 100;
    seconds["realtime cpu per minute"] = perMinute;
  }
}

// The render callback's worst time while the main thread loads, seeks, queues, changes the
// equalizer, volume and balance and stops and starts, rendering 10 ms blocks at about the pace of
// real time. ONDREL_BENCH_RENDER_SECONDS sets the length (default 300 s).
void renderWorstCase(benchmark::State& state) {
  const char* env = std::getenv("ONDREL_BENCH_RENDER_SECONDS");
  const double length = env ? std::atof(env) : 300.0;
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    const auto path = benchFolder() / ("tone" + std::to_string(i) + ".wav");
    ondrel::testing::writeWav(path, ondrel::testing::sine(220.0 * (i + 1), 0.3, 44100 * (5 + i), 44100, 2), 44100, 2);
    files.push_back(path.string());
  }
  for (auto _ : state) {
    auto output = std::make_shared<ondrel::testing::ThreadedOutput>(441, std::chrono::microseconds(10000));
    std::atomic<double> worst{0};
    output->timed = [&worst](double s) {
      if (s > worst.load()) worst.store(s);
    };
    AudioEngine engine(output);
    // Rounds of operations until the length has passed.
    const auto begin = std::chrono::steady_clock::now();
    std::int64_t calls = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() < length)
      calls = ondrel::testing::runGraphStress(engine, files, 50).renderCalls;
    state.counters["worst_ms"] = worst.load() * 1000;
    state.counters["render_calls"] = double(calls);
    seconds["render worst"] = worst.load();
  }
}

BENCHMARK_CAPTURE(renderWhole, mp3_flat, std::string("long.mp3"), false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderWhole, mp3, std::string("long.mp3"), true)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderWhole, mp3_portable, std::string("long.mp3"), true, Equalizer10::Kernel::portable)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ffmpegDecode, mp3, std::string("long.mp3"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderWhole, flac_flat, std::string("long.flac"), false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderWhole, flac, std::string("long.flac"), true)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderWhole, flac_portable, std::string("long.flac"), true, Equalizer10::Kernel::portable)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ffmpegDecode, flac, std::string("long.flac"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(realTimeCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(renderWorstCase)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const char* f : {"long.mp3", "long.flac"}) {
    const double ff = seconds[std::string("ffmpeg ") + f];
    for (const char* kind : {"flat graph", "graph", "graph (portable filters)"}) {
      const double g = seconds[std::string(kind) + " " + f];
      if (g > 0 && ff > 0)
        std::printf("%s: %s%s %.3f s of CPU, FFmpeg's decoding loop %.3f s, ratio %.2fx (goal <= 1.3x)\n", f, kind,
                    std::string(kind) == "flat graph" ? " (equalizer at 0 dB)" : " (equalizer on every band)", g, ff,
                    g / ff);
    }
  }
  if (seconds.count("realtime cpu per minute"))
    std::printf("real-time playback: %.2f s of CPU per minute = %.2f%% of one core (goal < 2%%)\n",
                seconds["realtime cpu per minute"], seconds["realtime cpu per minute"] / 60 * 100);
  if (seconds.count("render worst"))
    std::printf("render callback: worst %.3f ms under main-thread load, buffer period 10 ms, %.1f%% (goal < 10%%)\n",
                seconds["render worst"] * 1000, seconds["render worst"] / 0.010 * 100);
  benchmark::Shutdown();
}
