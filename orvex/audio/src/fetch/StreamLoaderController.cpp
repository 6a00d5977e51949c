/*
 * Tells how much of an audio file is present and blocks callers until a range has arrived. A wait
 * sends the range as a command, then sleeps on the shared progress condition until the downloaded
 * ranges, read under status_mutex, cover it. Without shared state the whole file counts as present
 * and no wait happens.
 */
#include "orvex/audio/src/fetch/StreamLoaderController.h"

#include <algorithm>

#include "orvex/audio/src/fetch/AudioFetchParams.h"
#include "orvex/audio/src/fetch/AudioFileError.h"

namespace orvex::audio {
namespace {

std::chrono::nanoseconds wait_timeout() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(AudioFetchParams::get().wait_timeout);
}

}  // namespace

bool StreamLoaderController::range_available(Range range) const {
    // Checking the start first keeps the unsigned subtraction from wrapping: with size 100, start
    // 90 and length 20, 20 <= 10 fails.
    if (!shared_) return range.start <= size_ && range.length <= size_ - range.start;
    std::lock_guard lock(shared_->status_mutex);
    return shared_->status.downloaded_ranges.contained_length_from_value(range.start) >= range.length;
}

bool StreamLoaderController::range_to_end_available() const {
    if (!shared_) return true;
    // The reader's offset is capped at the size so that size_ - offset cannot wrap; at the end the
    // range is empty and counts as available.
    const std::size_t offset = std::min(shared_->reader_offset.load(), size_);
    return range_available(Range{offset, size_ - offset});
}

void StreamLoaderController::send(Range range) const {
    if (commands_) commands_.send(StreamLoaderCommand{range});
}

void StreamLoaderController::fetch_blocking(Range range) const {
    if (range.start >= size_) {
        // A start at or past the end leaves nothing to wait for, since a length of 0 ends the loop
        // below before its first wait.
        range.length = 0;
    } else if (range.length > size_ - range.start) {
        range.length = size_ - range.start;
    }
    send(range);
    if (!shared_) return;
    std::unique_lock lock(shared_->status_mutex);
    auto& status = shared_->status;
    while (status.downloaded_ranges.contained_length_from_value(range.start) < range.length) {
        // The wait releases status_mutex while asleep, and its time limit starts afresh on each
        // pass, so it bounds one wait and not the whole fetch.
        if (shared_->progress.wait_for(lock, wait_timeout()) == std::cv_status::timeout) {
            throw core::Error(AudioFileError(AudioFileError::Variant::WaitTimeout));
        }
        // With 0-59 downloaded and 60-99 requested, the union covers all 100 bytes and nothing is
        // sent again.
        const RangeSet known = status.downloaded_ranges.union_with(status.requested_ranges);
        if (known.contained_length_from_value(range.start) < range.length) send(range);
    }
}

void StreamLoaderController::fetch_next_and_wait(std::size_t request_length, std::size_t wait_length) const {
    if (!shared_) return;
    const std::size_t offset = shared_->reader_offset.load();
    // The offset is read once, so both ranges start at the same byte even if the reader moves
    // meanwhile.
    send(Range{offset, request_length});
    fetch_blocking(Range{offset, wait_length});
}

void StreamLoaderController::set_stream_mode() const noexcept {
    if (shared_) shared_->streaming.store(true);
}

}  // namespace orvex::audio
