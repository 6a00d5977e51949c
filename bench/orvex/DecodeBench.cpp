// Decoding cost: processor time per second of audio of PacketDecoder and the sample pipeline (the
// discarding sink does nothing) over a 10-minute 320 kbit/s Ogg Vorbis file and a 10-minute
// 320 kbit/s MP3, made first with the ffmpeg tool; reference in the same run: the ffmpeg tool
// decoding the same file on one thread into its null muxer, its processor time from wait4.
// Printed for the plugin's settings (normalisation off, volume 0.5) and with Dynamic normalisation.
// Goals: at most 1.3x the reference with the plugin's settings, at most 4x with the limiter.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "orvex/playback/src/config/PlaybackSettings.h"
#include "orvex/playback/src/decoder/PacketDecoder.h"
#include "orvex/playback/src/local_file/FileSource.h"
#include "orvex/playback/src/pipeline/SamplePipeline.h"

using namespace orvex::playback;
namespace fs = std::filesystem;

namespace {

constexpr double seconds_of_audio = 600.0;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs a program and returns its processor time (user and system), or a negative value when it failed.
double run_cpu_seconds(std::vector<std::string> args) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double decode_cpu_seconds(const fs::path& file, const PlaybackSettings& settings) {
    const double start = thread_cpu_seconds();
    SamplePipeline pipeline(settings);
    auto decoder = PacketDecoder::create(std::make_unique<FileSource>(file), file.extension().string().substr(1));
    while (auto packet = decoder->next_packet()) {
        auto& samples = std::get<DecodedPacket::Samples>(packet->second.data);
        pipeline.apply(samples, 1.0, 0.5);
    }
    return thread_cpu_seconds() - start;
}

}  // namespace

void decode_bench() {
    char pattern[] = "/tmp/orvex-decode-bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    const fs::path dir = pattern;
    std::printf("decode: PacketDecoder and the sample pipeline, processor time per second of audio (10 min, 320 kbit/s)\n");
    for (const auto& [name, codec] : std::vector<std::pair<std::string, std::string>>{{"ogg", "libvorbis"}, {"mp3", "libmp3lame"}}) {
        const fs::path file = dir / ("bench." + name);
        if (run_cpu_seconds({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100:duration=600", "-f", "lavfi", "-i",
                             "anoisesrc=sample_rate=44100:duration=600:amplitude=0.2", "-filter_complex", "amerge=inputs=2",
                             "-ac", "2", "-c:a", codec, "-b:a", "320k", file.string()}) < 0) {
            std::printf("  %s: could not make the file with ffmpeg\n", name.c_str());
            continue;
        }
        const double reference = run_cpu_seconds({"ffmpeg", "-threads", "1", "-nostdin", "-loglevel", "error", "-i", file.string(), "-f", "null", "-"});
        PlaybackSettings plugin;
        plugin.normalisation = false;
        PlaybackSettings dynamic;
        dynamic.normalisation = true;
        dynamic.normalisation_method = NormalisationMethod::Dynamic;
        const double plain = decode_cpu_seconds(file, plugin);
        const double limited = decode_cpu_seconds(file, dynamic);
        const auto per_s = [](double s) { return s / seconds_of_audio * 1e3; };
        std::printf("  %s: ffmpeg %.3f ms/s; plugin settings %.3f ms/s (%.2fx, goal <= 1.3x); Dynamic %.3f ms/s (%.2fx, goal <= 4x)\n",
                    name.c_str(), per_s(reference), per_s(plain), plain / reference, per_s(limited), limited / reference);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
