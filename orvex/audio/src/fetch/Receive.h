// The download task behind a streamed audio file: it turns FetchRange commands and its own
// pre-fetching into HTTP range requests (one transfer at a time), writes what arrives into the
// temporary file, records it and wakes blocked readers, keeps estimates of the time to first byte
// and of throughput, and hands the finished file to the completion step, which caches it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "orvex/audio/src/fetch/AudioFetchParams.h"
#include "orvex/audio/src/fetch/AudioFileShared.h"
#include "orvex/core/src/dealer/Channel.h"
#include "orvex/core/src/http/HttpClient.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/session/Session.h"

namespace orvex::audio {

// One range request in flight.
struct RangeRequest {
    core::HttpResponseStream responses;
    // The response already taken from `responses` (the request that opened the file).
    std::optional<core::HttpResponse> first_response;
    std::size_t offset = 0;
    std::size_t length = 0;
};

namespace received {
struct ThroughputSample {
    std::size_t bytes_per_second;
};
struct ResponseTimeSample {
    std::chrono::nanoseconds duration;
};
struct Chunk {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};
}  // namespace received
using ReceivedData = std::variant<received::ThroughputSample, received::ResponseTimeSample, received::Chunk>;

// A GET of `url` with "Range: bytes=<offset>-<offset + length - 1>"; sent when the stream is first
// asked for its response. Throws core::Error when the request cannot be built.
core::HttpResponseStream fetch_byte_range(core::HttpClient& client, const std::string& url, std::size_t offset,
                                          std::size_t length);

// Starts the download task on the session's run time. It ends when the file is complete (handing
// it to `completion`), when every command sender is gone (the file was abandoned), or on an error;
// the temporary file is removed unless handed over.
void start_fetch_loop(core::Session session, std::shared_ptr<AudioFileShared> shared, RangeRequest first, TempFile output,
                      core::Receiver<StreamLoaderCommand> commands, core::Sender<TempFile> completion);

// The completion step: copies the finished file into the session's cache (logging the outcome)
// and removes the temporary file.
void store_completed_file(const core::Session& session, const core::FileId& file_id, TempFile file);

// The download task's state and its handling of one command or message; the task runs it on a
// strand of the session's run time.
class AudioFileFetch {
public:
    enum class Next { Continue, Stop };

    AudioFileFetch(core::Session session, std::shared_ptr<AudioFileShared> shared, TempFile output,
                   core::Sender<ReceivedData> data_sender, core::Sender<TempFile> completion);

    // Throws core::Error.
    Next handle_stream_loader_command(const StreamLoaderCommand& command);
    Next handle_file_data(ReceivedData message);
    void pre_fetch_more_data(std::size_t bytes);
    bool has_download_slots_available() const { return shared_->download_slots.has_available(); }
    // The pre-fetch step after each handled command or message.
    void pre_fetch_if_due();
    // Asks for the parts of [offset, offset + length) that are neither present nor requested.
    void request_range(std::size_t offset, std::size_t length);

private:
    Next finish();

    core::Session session_;
    std::shared_ptr<AudioFileShared> shared_;
    std::optional<TempFile> output_;
    core::Sender<ReceivedData> data_sender_;
    std::optional<core::Sender<TempFile>> completion_;
    std::deque<std::chrono::nanoseconds> response_times_;
    AudioFetchParams params_;
};

}  // namespace orvex::audio
