// The player's and the loader's control over an audio file's download: how much of the file is at
// hand, the request to have more, and waiting for it. A file without a download (a cached or local
// file) is all at hand: its controller is made from the file's length alone. Called from the load
// thread and then from the player thread, one at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "orvex/audio/src/RangeSet.h"
#include "orvex/audio/src/fetch/AudioFileShared.h"
#include "orvex/core/src/dealer/Channel.h"

namespace orvex::audio {

class StreamLoaderController {
public:
    // A file that is complete: every range within it is available and nothing is ever fetched.
    static StreamLoaderController from_size(std::size_t length) { return StreamLoaderController(length, {}, nullptr); }
    // The controller of a file being downloaded.
    StreamLoaderController(std::size_t size, core::Sender<StreamLoaderCommand> commands, std::shared_ptr<AudioFileShared> shared)
        : size_(size), commands_(std::move(commands)), shared_(std::move(shared)) {}

    std::optional<std::size_t> len() const noexcept { return size_; }
    bool range_available(Range range) const;
    // Whether everything from the reader's position to the end is at hand.
    bool range_to_end_available() const;
    // Asks for the range (clamped to the file) and waits until all of it is present, asking again
    // after a wake-up that finds part of it neither present nor requested. Throws core::Error
    // (DeadlineExceeded, "wait timeout exceeded") when one wait passes without any progress.
    void fetch_blocking(Range range) const;
    // Asks for `request_length` bytes from the reader's position and waits for `wait_length` of
    // them. Returns at once for a complete file. Throws as fetch_blocking.
    void fetch_next_and_wait(std::size_t request_length, std::size_t wait_length) const;
    // Download for sequential playback: reads ask for read-ahead and the task pre-fetches.
    void set_stream_mode() const noexcept;
    bool is_stream_mode() const noexcept { return shared_ && shared_->is_download_streaming(); }

private:
    StreamLoaderController(std::size_t length, core::Sender<StreamLoaderCommand> commands, std::nullptr_t)
        : size_(length), commands_(std::move(commands)) {}
    void send(Range range) const;

    std::size_t size_;
    core::Sender<StreamLoaderCommand> commands_;
    std::shared_ptr<AudioFileShared> shared_;
};

}  // namespace orvex::audio
