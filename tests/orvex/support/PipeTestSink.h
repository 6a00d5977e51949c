// The player's sound as the plugin hands it to the application: a sink that writes every sample as
// a 32-bit little-endian float into a pipe (the format of the plugin's descriptor 3), and a reader
// on the other end that takes the bytes out at the pace of a sound card (44100 frames per second)
// and keeps them with the time each chunk arrived. The small pipe makes the reader's pace the
// player's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "orvex/playback/src/sink/AudioSink.h"

namespace orvex::test {

class PipeTestSink final : public playback::AudioSink {
public:
    // Takes the pipe's writing end and closes it when destroyed.
    explicit PipeTestSink(int fd) : fd_(fd) {}
    ~PipeTestSink() override { ::close(fd_); }
    PipeTestSink(const PipeTestSink&) = delete;
    PipeTestSink& operator=(const PipeTestSink&) = delete;

    void begin() override {}
    void finish() override {}
    void write_packet(playback::DecodedPacket packet, playback::Converter&) override {
        const auto* samples = std::get_if<playback::DecodedPacket::Samples>(&packet.data);
        if (!samples) return;
        std::vector<unsigned char> bytes(samples->size() * 4);
        for (std::size_t i = 0; i < samples->size(); ++i) {
            const float f = static_cast<float>((*samples)[i]);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(bits >> (8 * b));
        }
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw playback::SinkError(playback::SinkError::Kind::OnWrite, std::strerror(n < 0 ? errno : EIO));
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
};

// A pipe whose reading end is drained at real-time pace by a thread of its own, from the first
// byte on, until the writing end is closed.
class PacedPipeReader {
public:
    static constexpr std::size_t bytes_per_second = 44100 * 8;
    // One read every 50 ms of sound.
    static constexpr std::size_t chunk = bytes_per_second / 20;

    PacedPipeReader() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        // The smallest pipe the system allows: what sits in it is not yet played.
        ::fcntl(write_fd_, F_SETPIPE_SZ, 4096);
        thread_ = std::thread([this] { run(); });
    }
    ~PacedPipeReader() {
        if (write_fd_ >= 0) ::close(write_fd_);
        thread_.join();
        ::close(read_fd_);
    }

    // The writing end, for the sink (once).
    int take_write_end() { return std::exchange(write_fd_, -1); }

    struct Taken {
        std::vector<float> samples;
        // When the first byte came and when the last whole chunk was taken.
        std::chrono::steady_clock::time_point first, last;
        bool ended = false;
    };
    Taken taken() {
        std::lock_guard lock(mutex_);
        return taken_;
    }

private:
    void run() {
        std::vector<unsigned char> buffer(chunk);
        std::vector<unsigned char> partial;
        std::size_t chunks = 0;
        std::chrono::steady_clock::time_point start{};
        for (;;) {
            if (chunks > 0) std::this_thread::sleep_until(start + chunks * std::chrono::microseconds(1'000'000 * chunk / bytes_per_second));
            std::size_t got = 0;
            while (got < chunk) {
                const ssize_t n = ::read(read_fd_, buffer.data() + got, chunk - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                if (chunks == 0 && got == 0) start = std::chrono::steady_clock::now();
                got += static_cast<std::size_t>(n);
            }
            partial.insert(partial.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
            {
                std::lock_guard lock(mutex_);
                const auto now = std::chrono::steady_clock::now();
                if (chunks == 0) taken_.first = start;
                if (got == chunk) taken_.last = now;
                std::size_t whole = partial.size() / 4 * 4;
                for (std::size_t i = 0; i < whole; i += 4) {
                    const std::uint32_t bits = static_cast<std::uint32_t>(partial[i]) | static_cast<std::uint32_t>(partial[i + 1]) << 8 |
                                               static_cast<std::uint32_t>(partial[i + 2]) << 16 |
                                               static_cast<std::uint32_t>(partial[i + 3]) << 24;
                    float f;
                    std::memcpy(&f, &bits, 4);
                    taken_.samples.push_back(f);
                }
                partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(whole));
                if (got < chunk) {
                    taken_.ended = true;
                    return;
                }
            }
            ++chunks;
        }
    }

    int read_fd_ = -1;
    int write_fd_ = -1;
    std::mutex mutex_;
    Taken taken_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace orvex::test
