// The PCM writer: decoded sound and stream titles queue here in stream order; one writer thread
// writes the sound to the audio descriptor once enough is buffered, and reports each title when the
// sound before it has been written. The host's pipe, drained at playback speed, paces the writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace radio {

class Output {
public:
    // Interleaved native-endian 32-bit float, 2 channels, 44100 frames per second.
    static constexpr int sampleRate = 44100;
    static constexpr int channels = 2;
    static constexpr int64_t second = int64_t(sampleRate) * channels * sizeof(float); // 352800 bytes

    using Sound = std::vector<uint8_t>;
    struct Title { std::string text; };
    using Piece = std::variant<Sound, Title>;

    // A descriptor whose flags cannot be read is replaced by "/dev/null". The durations are in
    // seconds and become bytes of the format above, truncated.
    Output(int fd, double prebuffer, double most);

    // Set once before start(); called on the writer thread without the lock held.
    std::function<void(bool playing, int64_t generation)> onState;
    std::function<void(const std::string& title, int64_t generation)> onTitle;

    // Queues sound of the given generation; stale sound is dropped, and beyond `most` bytes the
    // oldest sound (never a title) is dropped. Any thread; never waits for the writer.
    void push(Sound sound, int64_t generation);
    // Queues a title when the generation is current. Any thread.
    void pushTitle(std::string title, int64_t generation);
    // Empties the queue, refills from scratch and moves to the next generation, which it returns.
    int64_t clear();
    int64_t generation();

    // Starts the writer thread, which runs write() for the rest of the process.
    void start();
    // The writer's body; never returns. A failed write ends the process with status 0.
    void write();

    int fd() const { return fd_; }
    int64_t buffered();

private:
    int64_t prebuffer_;
    int64_t most_;
    int fd_;

    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<Piece> waiting_; // guarded by mutex_
    int64_t buffered_ = 0;      // guarded by mutex_; bytes of the sound pieces in waiting_
    bool filling_ = true;       // guarded by mutex_
    int64_t generation_ = 0;    // guarded by mutex_
};

} // namespace radio
