/*
 * Gives one read-and-seek interface over two forms of audio file: a descriptor on a complete
 * cached file, or a read-only descriptor on a temporary file that a download task is still
 * filling. Opening tries the session's cache first; otherwise it resolves the CDN URLs, keeps the
 * first 206 answer, takes the file's size from its Content-Range and starts the fetch loop. A
 * streamed read sends the ranges it lacks to that loop as commands, then sleeps on the shared
 * condition variable until the byte at its position is marked as downloaded. The range sets that
 * both sides consult are guarded by status_mutex.
 */
#include "orvex/audio/src/fetch/AudioFile.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "extended_metadata.pb.h"
#include "orvex/audio/src/fetch/AudioFetchParams.h"
#include "orvex/audio/src/fetch/AudioFileError.h"
#include "orvex/audio/src/fetch/Receive.h"
#include "orvex/core/src/cache/Cache.h"
#include "orvex/core/src/cdn/CdnUrl.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/config/SessionConfig.h"
#include "orvex/core/src/error/IoError.h"
#include "orvex/core/src/http/HttpClient.h"
#include "orvex/core/src/http/HttpClientError.h"
#include "orvex/core/src/runtime/Runtime.h"
#include "orvex/core/src/spclient/SpClient.h"

namespace asio = boost::asio;

namespace orvex::audio {
namespace {

// Applies to each URL separately, so three silent URLs take about 30 seconds before the open
// fails.
constexpr auto first_response_limit = std::chrono::seconds(10);

std::shared_ptr<spdlog::logger> audio_file_log() { return core::logger("orvex_audio::fetch"); }

// Reads errno itself, so it belongs directly after the failing system call, before another call
// can overwrite the value.
[[noreturn]] void throw_errno(std::string_view operation) { throw core::Error(core::IoError::from_errno(errno, operation)); }

// Seeks `target` from `position` and `size`; negative targets are refused.
std::uint64_t seek_target(std::int64_t offset, SeekFrom from, std::uint64_t position, std::uint64_t size) {
    // 128 bits hold the sum of a signed 64-bit offset and an unsigned 64-bit size or position, so
    // the range check below sees the true result. From End with offset -100 and size 1000 the
    // target is 900.
    __int128 target = offset;
    if (from == SeekFrom::End) target += size;
    if (from == SeekFrom::Current) target += position;
    // The upper bound is what a signed 64-bit file offset can hold. A target past the end of the
    // file is accepted here; a read from there returns 0.
    if (target < 0 || target > static_cast<__int128>(std::numeric_limits<std::int64_t>::max())) {
        throw core::Error(core::IoError(core::IoCategory::InvalidInput, "invalid seek to a negative or overflowing position"));
    }
    return static_cast<std::uint64_t>(target);
}

}  // namespace

AudioFile AudioFile::cached(int fd) {
    AudioFile file;
    file.form_ = Cached{fd};
    return file;
}

// Takes over `reader`, which close() closes. It must be a different descriptor from the one the
// download writes through, since the two have separate lifetimes.
AudioFile AudioFile::streaming(int reader, core::Sender<StreamLoaderCommand> commands, std::shared_ptr<AudioFileShared> shared) {
    AudioFile file;
    file.form_ = Streaming{reader, 0, std::move(commands), std::move(shared)};
    return file;
}

// Leaves the source with descriptor -1. A plain move of the variant would copy the integer, and
// both objects would then close the same descriptor.
AudioFile::AudioFile(AudioFile&& other) noexcept : form_(std::exchange(other.form_, Cached{})) {}

AudioFile& AudioFile::operator=(AudioFile&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before the new form replaces it; the self-assignment test
        // keeps this from closing the very file that is to be kept.
        close();
        form_ = std::exchange(other.form_, Cached{});
    }
    return *this;
}

AudioFile::~AudioFile() { close(); }

// Can be called repeatedly, as the form ends up as Cached with descriptor -1. Resetting it also
// drops the command sender and the shared state; once no controller holds a sender either, the
// fetch loop sees its commands finished and stops.
void AudioFile::close() noexcept {
    if (auto* c = std::get_if<Cached>(&form_); c && c->fd >= 0) ::close(std::exchange(c->fd, -1));
    if (auto* s = std::get_if<Streaming>(&form_); s && s->reader >= 0) ::close(std::exchange(s->reader, -1));
    form_ = Cached{};
}

std::size_t AudioFile::read(std::span<std::uint8_t> buffer) {
    if (auto* s = std::get_if<Streaming>(&form_)) return read_streaming(*s, buffer);
    for (;;) {
        // The cached form keeps no position of its own: the kernel's file offset advances with
        // each read and is what lseek moves. A read interrupted by a signal is repeated.
        const ssize_t n = ::read(std::get<Cached>(form_).fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw_errno("reading the cached audio file");
    }
}

std::uint64_t AudioFile::seek(std::int64_t offset, SeekFrom from) {
    if (auto* s = std::get_if<Streaming>(&form_)) return seek_streaming(*s, offset, from);
    const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::End ? SEEK_END : SEEK_CUR;
    const off_t at = ::lseek(std::get<Cached>(form_).fd, static_cast<off_t>(offset), whence);
    if (at < 0) throw_errno("seeking the cached audio file");
    return static_cast<std::uint64_t>(at);
}

// Asks for whatever is missing, waits until the byte at the position is present, then returns the
// unbroken run that starts there, which may be shorter than the buffer.
std::size_t AudioFile::read_streaming(Streaming& s, std::span<std::uint8_t> buffer) {
    AudioFileShared& shared = *s.shared;
    // A seek may have left the position beyond the end; without this test the subtraction below
    // would wrap to a huge length.
    if (s.position >= shared.size || buffer.empty()) return 0;
    const std::size_t length = std::min<std::uint64_t>(buffer.size(), shared.size - s.position);
    std::size_t request_length = length;
    if (shared.is_download_streaming()) {
        // In stream mode the request reaches beyond the buffer. With the default 5 seconds and a
        // nominal rate of 40000 bytes per second it grows by 200000 bytes, while the caller still
        // gets at most `length`.
        const auto& params = AudioFetchParams::get();
        const float seconds = static_cast<float>(params.read_ahead_while_playing.count());
        const std::size_t read_ahead = saturating_size(seconds * static_cast<float>(shared.nominal_rate));
        // The read-ahead is capped before the addition because saturating_size can return the
        // largest size, and the sum would then wrap.
        request_length = length + std::min(read_ahead, std::numeric_limits<std::size_t>::max() - length);
    }
    request_length = std::min<std::uint64_t>(request_length, shared.size - s.position);

    // Held without a break from the look at the range sets until wait_for gives it up. Data marked
    // in between would otherwise signal before this thread sleeps, and the wake-up would be lost.
    std::unique_lock lock(shared.status_mutex);
    RangeSet wanted;
    wanted.add_range(Range{s.position, request_length});
    // Leaves only what is neither present nor on its way. With bytes 0 to 65535 downloaded, a
    // request for 100000 bytes from 0 sends one command, for 34464 bytes from 65536. Once the
    // whole file is present nothing is left to send, so reads go on after the download task has
    // ended.
    wanted.subtract_range_set(shared.status.downloaded_ranges);
    wanted.subtract_range_set(shared.status.requested_ranges);
    for (const Range& range : wanted) {
        if (!s.commands.send(StreamLoaderCommand{range})) {
            throw core::Error(core::IoError(core::IoCategory::BrokenPipe,
                                            "download ended, unsent FetchRange(" + std::to_string(range.start) + ", " +
                                                std::to_string(range.length) + ")"));
        }
    }
    // Bounds the silence, not the whole wait: each signal of progress, even for another range,
    // starts a full new timeout.
    const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(AudioFetchParams::get().wait_timeout);
    for (;;) {
        if (shared.status.downloaded_ranges.contains(s.position)) {
            // Bytes past the downloaded run must not be read: the temporary file already has its
            // full size, so they would come back as zeros instead of an error.
            const std::size_t k = std::min(shared.status.downloaded_ranges.contained_length_from_value(s.position), length);
            // A range is marked only after its bytes are written, so they can be read without the
            // lock and the download task is not held up by this disk access.
            lock.unlock();
            ssize_t n = 0;
            do {
                n = ::pread(s.reader, buffer.data(), k, static_cast<off_t>(s.position));
            } while (n < 0 && errno == EINTR);
            if (n < 0) throw_errno("reading the audio file's download");
            s.position += static_cast<std::uint64_t>(n);
            // Published for pre_fetch_more_data, which looks for the first gap from this offset
            // on.
            shared.reader_offset.store(s.position);
            return static_cast<std::size_t>(n);
        }
        if (shared.progress.wait_for(lock, timeout) == std::cv_status::timeout) {
            lock.unlock();
            throw core::Error(core::IoError(core::IoCategory::TimedOut,
                                            std::make_shared<const core::Error>(AudioFileError(AudioFileError::Variant::WaitTimeout))));
        }
    }
}

std::uint64_t AudioFile::seek_streaming(Streaming& s, std::int64_t offset, SeekFrom from) {
    AudioFileShared& shared = *s.shared;
    const std::uint64_t target = seek_target(offset, from, s.position, shared.size);
    // Seeking to the current place returns early and leaves stream mode untouched.
    if (target == s.position) return s.position;
    bool present = false;
    {
        std::lock_guard lock(shared.status_mutex);
        present = shared.status.downloaded_ranges.contains(target);
    }
    // A seek to a part not yet downloaded asks for it alone, not for read-ahead; stream mode is
    // restored once the position is set.
    const bool was_streaming = !present && shared.streaming.exchange(false);
    s.position = target;
    shared.reader_offset.store(s.position);
    if (was_streaming) shared.streaming.store(true);
    return s.position;
}

StreamLoaderController AudioFile::get_stream_loader_controller() const {
    // The controller is given a sender of its own, so the download task goes on after this file is
    // closed for as long as a controller remains.
    if (const auto* s = std::get_if<Streaming>(&form_)) return StreamLoaderController(s->shared->size, s->commands, s->shared);
    struct stat info {};
    if (::fstat(std::get<Cached>(form_).fd, &info) != 0) throw_errno("reading the cached audio file's length");
    return StreamLoaderController::from_size(static_cast<std::size_t>(info.st_size));
}

namespace {

// Tries the URLs in turn; the first that answers 206, with its response stream.
asio::awaitable<std::pair<std::string, RangeRequest>> first_answer(const core::Session& session, const core::CdnUrl& cdn,
                                                                   std::size_t length) {
    using namespace asio::experimental::awaitable_operators;
    const auto urls = cdn.try_get_urls(*session.options().clocks);
    core::Timer& timer = session.runtime().timer();
    for (std::string_view url : urls) {
        core::HttpResponseStream responses = fetch_byte_range(session.http_client(), std::string(url), 0, length);
        std::optional<core::Error> failure;
        try {
            // Whichever succeeds first cancels the other; index 0 is the response and index 1 the
            // timer.
            auto first = co_await (responses.next() || timer.sleep_for(first_response_limit));
            if (first.index() == 1) {
                failure = core::Error(AudioFileError(AudioFileError::Variant::WaitTimeout));
            } else if (auto& response = std::get<0>(first); !response) {
                failure = core::Error(AudioFileError(AudioFileError::Variant::NoData));
            } else if (response->status == 206) {
                // The response taken off the stream travels with it, so that receive_range uses it
                // before asking the stream for more. `length` is still the length asked for;
                // open_streaming replaces it with the length answered.
                RangeRequest request{std::move(responses), std::move(*response), 0, length};
                co_return std::pair(std::string(url), std::move(request));
            } else {
                audio_file_log()->warn("Fetching {} returned {} (expected 206 Partial Content), trying next", core::redacted_url(url),
                            core::status_display(response->status));
                // This case has logged already and leaves `failure` empty, so it must not reach
                // the log line below, which dereferences it.
                continue;
            }
        } catch (const core::Error& e) {
            // Only a core::Error moves on to the next URL; an exception of another type ends the
            // open at once.
            failure = e;
        }
        audio_file_log()->warn("Fetching {} failed with error {}, trying next", core::redacted_url(url), failure->debug());
    }
    // An empty list of URLs ends here too, reported as "0 URLs failed".
    throw core::Error(core::ErrorKind::Unavailable, std::to_string(urls.size()) + " URLs failed, none left to try");
}

asio::awaitable<AudioFile> open_streaming(core::Session session, core::FileId file_id, std::size_t bytes_per_second) {
    audio_file_log()->debug("Downloading file {}", file_id.to_base16());
    auto completion_channel = core::make_channel<TempFile>();
    core::Sender<TempFile> completion = std::move(completion_channel.first);
    // Waits apart from the open for the finished temporary file, which finish() sends once all
    // bytes are on disk. When no file comes out of the channel, nothing is stored.
    session.runtime().spawn_detached([session, file_id, completed = std::move(completion_channel.second)]() mutable -> asio::awaitable<void> {
        if (auto file = co_await completed.recv()) store_completed_file(session, file_id, std::move(*file));
    });

    const core::Bytes body = co_await session.spclient().request_default("GET", "/storage-resolve/files/audio/interactive/" +
                                                                                    file_id.to_base16());
    protocol::extended_metadata::StorageResolveResponse response;
    if (!response.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
        throw core::Error::failed_precondition("storage-resolve answer does not parse");
    }
    const core::CdnUrl cdn(file_id, core::MaybeExpiringUrls::try_from(response));
    auto cdn_log = core::logger("orvex_core::cdn_url");
    // The level is tested first so that the debug text is built only when it will be logged.
    if (cdn_log->should_log(spdlog::level::trace)) cdn_log->trace("Resolved CDN storage: {}", cdn.debug());

    auto [url, first] = co_await first_answer(session, cdn, AudioFetchParams::get().min_request_size);
    audio_file_log()->trace("Streaming from {}", core::redacted_url(url));

    const std::string* header = first.first_response->headers.find("Content-Range");
    // Without this header the size of the file is unknown, and neither the temporary file nor the
    // shared state can be made.
    if (!header) throw core::Error(AudioFileError(AudioFileError::Variant::Header));
    const ContentRange range = parse_first_content_range(*header);
    // `last` is inclusive. A file of 5000 bytes answers a request for 65536 with "bytes
    // 0-4999/5000", which gives 5000; receive_range later holds the body to this length. The
    // parser has checked that `last` is below the size, so adding 1 cannot overflow.
    first.length = static_cast<std::size_t>(range.last) + 1;
    const auto size = static_cast<std::size_t>(range.size);

    TempFile output = TempFile::create(session.config().tmp_dir, size);
    // Opened by name while `output` is still here, since it is moved into the fetch loop below.
    // The open descriptor goes on reading after the name has been removed.
    const int reader = ::open(output.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) throw_errno("opening " + output.path().string());
    auto shared = std::make_shared<AudioFileShared>(url, size, bytes_per_second);
    auto [commands, command_receiver] = core::make_channel<StreamLoaderCommand>();
    // The loop marks the first range as requested from first.length, so the length has to be
    // corrected before this call.
    start_fetch_loop(session, shared, std::move(first), std::move(output), std::move(command_receiver), std::move(completion));
    co_return AudioFile::streaming(reader, std::move(commands), std::move(shared));
}

}  // namespace

asio::awaitable<AudioFile> AudioFile::open(core::Session session, core::FileId file_id, std::size_t bytes_per_second) {
    if (const auto& cache = session.cache()) {
        if (auto fd = cache->file(file_id)) {
            audio_file_log()->debug("File {} already in cache", file_id.to_base16());
            co_return AudioFile::cached(*fd);
        }
    }
    // The requests and the download's first response belong to the session's run time, whatever
    // thread awaits the open.
    co_return co_await asio::co_spawn(session.runtime().make_strand(), open_streaming(session, file_id, bytes_per_second),
                                      asio::use_awaitable);
}

}  // namespace orvex::audio
