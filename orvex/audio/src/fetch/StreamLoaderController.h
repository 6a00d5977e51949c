// The player's and the loader's control over an audio file's download: how much of the file is at
// hand and the request to have more before going on. A file without a download (a cached or local
// file) is all at hand: its controller is made from the file's length alone. Called from the load
// thread and then from the player thread, one at a time.
#pragma once

#include <cstddef>
#include <optional>

namespace orvex::audio {

class StreamLoaderController {
public:
    // A file that is complete: every range is available and nothing is ever fetched.
    static StreamLoaderController from_size(std::size_t length) { return StreamLoaderController(length); }

    std::optional<std::size_t> len() const noexcept { return length_; }
    // Whether everything from the reader's position to the end is at hand.
    bool range_to_end_available() const noexcept { return true; }
    // Asks for `request_length` bytes ahead of the reader and waits for `wait_length` of them.
    // Returns at once for a complete file. Throws core::Error.
    void fetch_next_and_wait(std::size_t /*request_length*/, std::size_t /*wait_length*/) {}
    // Download for sequential playback (read ahead) or for random access (seeks).
    void set_stream_mode() noexcept {}
    void set_random_access_mode() noexcept {}

private:
    explicit StreamLoaderController(std::size_t length) : length_(length) {}
    std::optional<std::size_t> length_;
};

}  // namespace orvex::audio
