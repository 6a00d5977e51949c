// An audio file that the player reads like an ordinary file: either complete in the session's cache,
// or streamed from the CDN into a temporary file by range requests while it is read. A read of bytes
// that have not arrived yet waits (in real time, on the calling thread) until the download task has
// written them. Used by one thread at a time: the load thread, then the player thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

#include "orvex/audio/src/fetch/AudioFileShared.h"
#include "orvex/audio/src/fetch/ContentRange.h"
#include "orvex/audio/src/fetch/StreamLoaderController.h"
#include "orvex/core/src/dealer/Channel.h"
#include "orvex/core/src/id/SpotifyId.h"
#include "orvex/core/src/session/Session.h"

namespace orvex::audio {

enum class SeekFrom { Start, End, Current };

namespace detail {
struct CachedFile {
    int fd = -1;
};
struct StreamingFile {
    int reader = -1;
    std::uint64_t position = 0;
    core::Sender<StreamLoaderCommand> commands;
    std::shared_ptr<AudioFileShared> shared;
};
}  // namespace detail

class AudioFile {
public:
    // The file from the session's cache, or streamed: storage-resolve, then the CDN URLs in turn
    // until one answers the first range request with 206, a temporary file of the size that its
    // Content-Range names, and the download task started (network work runs on the session's run
    // time). Throws core::Error.
    static boost::asio::awaitable<AudioFile> open(core::Session session, core::FileId file_id, std::size_t bytes_per_second);
    // The cached form over an open descriptor (taken over).
    static AudioFile cached(int fd);
    // The streaming form (made by open; tests build it over a download of their own).
    static AudioFile streaming(int reader, core::Sender<StreamLoaderCommand> commands, std::shared_ptr<AudioFileShared> shared);

    AudioFile() = default;
    AudioFile(AudioFile&& other) noexcept;
    AudioFile& operator=(AudioFile&& other) noexcept;
    ~AudioFile();

    bool is_cached() const noexcept { return std::holds_alternative<Cached>(form_); }
    // Up to buffer.size() bytes at the position, fewer when only part of them is present; 0 at the
    // end or for an empty buffer. Throws core::Error carrying an IoError: TimedOut when a wait
    // passes without any progress, BrokenPipe when the download task has ended, or the file's own.
    std::size_t read(std::span<std::uint8_t> buffer);
    // The new position. Throws core::Error carrying an IoError (InvalidInput before the start).
    std::uint64_t seek(std::int64_t offset, SeekFrom from);
    // Throws core::Error when a cached file's length cannot be read.
    StreamLoaderController get_stream_loader_controller() const;

private:
    using Cached = detail::CachedFile;
    using Streaming = detail::StreamingFile;
    std::size_t read_streaming(Streaming& s, std::span<std::uint8_t> buffer);
    std::uint64_t seek_streaming(Streaming& s, std::int64_t offset, SeekFrom from);
    void close() noexcept;

    std::variant<Cached, Streaming> form_;
};


}  // namespace orvex::audio
