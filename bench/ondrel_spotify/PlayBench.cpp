// The plugin's CPU time per second of audio: the built ondrel_spotify, logged in with stored
// credentials against the loopback Spotify service, plays a 10-minute 320 kbit/s Ogg Vorbis track
// (catalogue form) from the loopback CDN after another app's remote "play", while this bench
// drains descriptor 3 flat out. Its CPU time (wait4, user + system, start-up and login included)
// is divided by the seconds of audio read. Beside it, in the same run: `ffmpeg -threads 1 -nostdin
// -i <the same Ogg stream without its 167-byte header> -f f32le -` to /dev/null, CPU per second of
// audio. Prints both and their ratio. Goal: at most 1.5x.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "OndrelTestPaths.h"
#include "tests/orvex/support/LoopbackSpotify.h"

namespace {

namespace fs = std::filesystem;
using orvex::test::LoopbackSpotify;
using Clock = std::chrono::steady_clock;

constexpr double audio_seconds = 600;
constexpr long long bytes_per_second = 44100LL * 2 * 4;

fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / "ondrel-spotify-bench";
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// The 10-minute 320 kbit/s Ogg Vorbis tone (440 Hz on both channels), made once.
fs::path tone() {
    const fs::path file = bench_folder() / "tone-10min-320k.ogg";
    if (!fs::exists(file)) {
        const std::string command =
            "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=600' "
            "-af 'volume=4,pan=stereo|c0=c0|c1=c0' -c:a libvorbis -b:a 320k -f ogg '" + file.string() + ".part' && mv '" +
            file.string() + ".part' '" + file.string() + "'";
        if (std::system(command.c_str()) != 0) return {};
    }
    return file;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double cpu_ms(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// ffmpeg decoding the stream to nothing: its CPU milliseconds (wait4), or -1.
double ffmpeg_cpu_ms(const fs::path& ogg) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("ffmpeg", "ffmpeg", "-threads", "1", "-nostdin", "-i", ogg.c_str(), "-f", "f32le", "-", nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return cpu_ms(usage);
}

}  // namespace

void play_bench() {
    const fs::path ogg = tone();
    if (ogg.empty()) {
        std::fprintf(stderr, "play: ffmpeg could not make the tone\n");
        return;
    }
    // The catalogue form: a 167-byte header (normalisation values at byte 144) before the stream.
    std::string catalogue(167, '\0');
    const float gains[4] = {-6.5f, 0.75f, -7.25f, 0.875f};
    std::memcpy(catalogue.data() + 144, gains, sizeof gains);
    catalogue += slurp(ogg);

    LoopbackSpotify spotify;
    spotify.welcome("alice", "0a0b0c0d", true);
    const std::string track = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
    spotify.add_track(track, 2, std::string(20, '\x41'), static_cast<std::int64_t>(audio_seconds * 1000), catalogue);
    const std::string album = "spotify:album:1a7ZsNTPcnXSMeIM3vfyfB";
    spotify.set_context(album, nlohmann::json{{"uri", album}, {"pages", {{{"tracks", {{{"uri", track}, {"uid", "u1"}}}}}}}}.dump());
    const fs::path folder = bench_folder() / ("run-" + std::to_string(::getpid()));
    fs::create_directories(folder / "data");
    std::ofstream(folder / "data" / "credentials.json") << R"({"username":"alice","auth_type":1,"auth_data":"CgsMDQ=="})";
    spotify.write_service_file(folder / "service.json");

    int in[2], out[2], audio[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(audio, O_CLOEXEC) != 0) return;
    const std::string data = (folder / "data").string();
    const std::string log = (folder / "log").string();
    const std::string service = (folder / "service.json").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::dup2(audio[1], 3);
        ::setenv("ONDREL_SPOTIFY_SERVICE", service.c_str(), 1);
        ::signal(SIGPIPE, SIG_DFL);
        ::execl(ONDREL_SPOTIFY_PROGRAM, ONDREL_SPOTIFY_PROGRAM, "--data", data.c_str(), nullptr);
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(audio[1]);
    // The event lines are read and dropped.
    std::thread events([fd = out[0]] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    });

    bool started = false;
    for (int i = 0; i < 600 && spotify.dealer.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (spotify.dealer.count() > 0) {
        started = spotify.on_dealer([&](orvex::test::DealerFake::Peer& p) {
            p.text(LoopbackSpotify::dealer_message("hm://pusher/v1/connections/c-1", {{"Spotify-Connection-Id", "c-1"}}));
            const nlohmann::json body{{"message_id", 3},
                                      {"sent_by_device_id", "phone"},
                                      {"command",
                                       {{"endpoint", "play"},
                                        {"context", {{"uri", album}}},
                                        {"play_origin", nlohmann::json::object()},
                                        {"options", nlohmann::json::object()},
                                        {"logging_params", nlohmann::json::object()}}}};
            p.text(LoopbackSpotify::dealer_request("k-1", body));
            (void)p.read();
        });
    }

    // Descriptor 3 drained flat out until the track's audio has come (or the sound stops).
    long long read_bytes = 0;
    const long long wanted = static_cast<long long>(audio_seconds * 0.99) * bytes_per_second;
    const auto start = Clock::now();
    std::vector<char> buffer(1 << 16);
    while (started && read_bytes < wanted) {
        pollfd p{audio[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::read(audio[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        read_bytes += n;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    spotify.finish_dealer();
    ::close(in[1]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ::close(audio[0]);
    events.join();
    const double seconds = static_cast<double>(read_bytes) / bytes_per_second;
    if (seconds < audio_seconds * 0.9) {
        std::fprintf(stderr, "play: only %.1f s of audio came (log: %s)\n", seconds, log.c_str());
        return;
    }
    const double plugin = cpu_ms(usage) / seconds;
    const double reference = ffmpeg_cpu_ms(ogg) / audio_seconds;
    std::printf("play: 10-minute 320 kbit/s Ogg Vorbis, %.1f s of audio read in %.1f s\n", seconds, wall);
    std::printf("  ondrel_spotify        %6.2f ms CPU per second of audio\n", plugin);
    std::printf("  ffmpeg -threads 1     %6.2f ms CPU per second of audio\n", reference);
    std::printf("  plugin / ffmpeg: %.2fx (goal <= 1.5x)\n", plugin / reference);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
