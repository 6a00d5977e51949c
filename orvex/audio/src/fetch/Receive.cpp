/*
 * Fills the temporary file of a streamed download. One fetch loop per file takes range commands
 * from readers and controllers, and starts a detached task for each stretch that is still missing.
 * These tasks take turns on the download slot and send body chunks and timing samples back through
 * a channel; the loop alone writes the chunks, marks them as downloaded and wakes the readers. The
 * timings steer how much is fetched ahead in stream mode. The loop ends when the file is complete
 * or when nobody can send commands any more, and a complete file is passed on to be stored in the
 * cache.
 */
#include "orvex/audio/src/fetch/Receive.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "orvex/audio/src/fetch/AudioFile.h"
#include "orvex/audio/src/fetch/AudioFileError.h"
#include "orvex/core/src/cache/Cache.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/error/IoError.h"
#include "orvex/core/src/runtime/Runtime.h"

namespace asio = boost::asio;

namespace orvex::audio {
namespace {

std::shared_ptr<spdlog::logger> receive_log() { return core::logger("orvex_audio::fetch::receive"); }

float seconds_of(std::chrono::duration<double> d) { return static_cast<float>(d.count()); }

template <class Duration>
std::int64_t whole_ms(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// One range download, run as its own task and never awaited: waits for the download slot, takes
// the response, writes its body through the task, reports its timing, and gives up what did not
// arrive so that blocked readers ask again.
asio::awaitable<void> receive_range(core::Session session, std::shared_ptr<AudioFileShared> shared,
                                    core::Sender<ReceivedData> data, RangeRequest request) {
    auto permit = co_await shared->download_slots.acquire();
    core::Timer& timer = session.runtime().timer();
    // Taken after the slot is granted, so that time spent queueing behind another range does not
    // count as latency or lower the throughput.
    const auto request_time = timer.now();
    bool measure_latency = true;
    bool measure_throughput = true;
    std::size_t received = 0;  // body bytes read
    std::size_t written = 0;   // body bytes handed on to be written
    std::size_t offset = request.offset;
    std::optional<core::Error> failure;
    try {
        for (;;) {
            std::optional<core::HttpResponse> response;
            const bool opening = request.first_response.has_value();
            if (opening) {
                // This response arrived before the clock above was started, so neither of its
                // timings would mean anything and both samples are switched off for the whole
                // task.
                response = std::exchange(request.first_response, std::nullopt);
                measure_latency = measure_throughput = false;
            } else {
                response = co_await request.responses.next();
                if (!response) {
                    // The stream may end only after exactly the requested number of bytes; a
                    // shorter total is reported as data loss.
                    if (received != request.length) {
                        failure = core::Error(core::ErrorKind::DataLoss,
                                              "did not expect body to contain " + std::to_string(received) + " bytes");
                    }
                    break;
                }
            }
            if (measure_latency) {
                const auto elapsed = timer.now() - request_time;
                // Estimates are stored in whole milliseconds with 0 meaning "not measured", so a
                // shorter time is not sent. The flag stays set, and a later response of the same
                // stream can still give the sample.
                if (elapsed >= std::chrono::milliseconds(1)) {
                    // A failed send means that the fetch loop is gone. The task simply ends, and
                    // the permit's destructor frees the slot.
                    if (!data.send(received::ResponseTimeSample{elapsed})) co_return;
                    measure_latency = false;
                }
            }
            if (response->status != 206) {
                if (response->status == 429) {
                    if (auto wait = session.http_client().get_retry_after(response->headers)) {
                        // The slot is held during the wait, but never longer than a reader waits.
                        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(AudioFetchParams::get().wait_timeout);
                        // With the default timeout of 8 seconds, a server that asks for 30 is
                        // given 8. The range stays marked as requested during the sleep, so reads
                        // do not ask for it again meanwhile.
                        const auto sleep = std::min(*wait, limit);
                        receive_log()->warn("Rate limiting, retrying in {} seconds...",
                                            std::chrono::duration_cast<std::chrono::seconds>(sleep).count());
                        co_await timer.sleep_for(sleep);
                    }
                }
                // This task does not repeat the request: the range is given up below and can then
                // be requested anew.
                failure = core::Error(AudioFileError::status_code(response->status));
                break;
            }
            if (!opening) {
                if (const std::string* header = response->headers.find("Content-Range")) {
                    const ContentRange range = parse_content_range(*header);
                    // `offset` is the place in the file for the next byte, so an answer that
                    // starts elsewhere would be written to the wrong place. An answer without the
                    // header is accepted; the opening response was checked when the file was
                    // opened.
                    if (range.first != offset) {
                        failure = core::Error::failed_precondition("answer's Content-Range " + core::debug_quote(*header) +
                                                                   " does not start at " + std::to_string(offset));
                        break;
                    }
                }
            }
            // At most one byte more than the range is kept: enough to tell a body that is too long.
            const std::size_t room = request.length - written;
            // Gathers the body of one response in memory and sends it as a single chunk, so
            // readers see progress per response and not per network piece.
            std::vector<std::uint8_t> body;
            while (auto piece = co_await response->body.next()) {
                received += piece->size();
                // With room for 100 bytes and 90 gathered, a piece of 50 adds 11: the body of 101
                // shows the excess and is cut back to 100 below, while `received` has counted 140.
                // The loop leaves as soon as the body exceeds the room, so the subtraction cannot
                // wrap.
                const std::size_t take = std::min(piece->size(), room + 1 - body.size());
                body.insert(body.end(), piece->begin(), piece->begin() + static_cast<std::ptrdiff_t>(take));
                if (body.size() > room) break;
                // Stops a long body early once the fetch loop no longer takes data.
                if (data.is_closed()) co_return;
            }
            const bool too_long = body.size() > room;
            if (too_long) body.resize(room);
            const std::size_t count = body.size();
            // The count was taken beforehand because the body is moved away here. Bytes that fit
            // are kept even when the body turns out too long.
            if (count > 0 && !data.send(received::Chunk{offset, std::move(body)})) co_return;
            written += count;
            offset += count;
            if (too_long) {
                failure = core::Error(core::ErrorKind::DataLoss, "did not expect body to contain " + std::to_string(received) + " bytes");
                break;
            }
        }
    } catch (const core::Error& e) {
        // Chunks already sent stay valid. Pieces of an unfinished body are dropped with it, and
        // since `written` and `offset` count only what was sent, the code below gives those bytes
        // up as well.
        failure = e;
    }
    const auto elapsed_ms = whole_ms(timer.now() - request_time);
    // 65536 bytes in 500 ms give 131072 bytes per second. The test for elapsed time also keeps the
    // division from dividing by zero.
    if (measure_throughput && received > 0 && elapsed_ms > 0) {
        if (!data.send(received::ThroughputSample{received * 1000 / static_cast<std::size_t>(elapsed_ms)})) co_return;
    }
    if (written < request.length) {
        std::lock_guard lock(shared->status_mutex);
        // Gives up only the tail. For 500 bytes from 1000 with 200 handed on, 300 bytes from 1200
        // are unmarked; the first 200 remain marked while their chunk is on its way to the disk.
        shared->status.requested_ranges.subtract_range(Range{offset, request.length - written});
        shared->progress.notify_all();
    }
    permit.release();
    if (failure) {
        receive_log()->error("Streamer error requesting range {} +{}: {}", request.offset, request.length, failure->debug());
    }
}

asio::awaitable<void> fetch_loop(core::Session session, std::shared_ptr<AudioFileShared> shared, RangeRequest first,
                                 TempFile output, core::Receiver<StreamLoaderCommand> commands,
                                 core::Sender<TempFile> completion) {
    using namespace asio::experimental::awaitable_operators;
    auto channel = core::make_channel<ReceivedData>();
    core::Sender<ReceivedData> data_sender = std::move(channel.first);
    core::Receiver<ReceivedData> data = std::move(channel.second);
    {
        std::lock_guard lock(shared->status_mutex);
        // Marked before any command is handled, so a read that began right after the open does not
        // fetch the first range twice.
        shared->status.requested_ranges.add_range(Range{0, first.length});
    }
    session.runtime().spawn_detached([session, shared, data_sender, first = std::move(first)]() mutable {
        return receive_range(session, shared, data_sender, std::move(first));
    });
    AudioFileFetch fetch(session, shared, std::move(output), std::move(data_sender), std::move(completion));
    for (;;) {
        // The waits only report that something is there, and messages are taken by try_recv below;
        // cancelling the slower wait therefore loses none.
        co_await (commands.wait_ready() || data.wait_ready());
        AudioFileFetch::Next next = AudioFileFetch::Next::Continue;
        // Handles one message per turn, commands first, so a reader's request is started before
        // more data is written.
        if (auto command = commands.try_recv()) {
            next = fetch.handle_stream_loader_command(*command);
        } else if (commands.is_finished()) {
            // Tested before the data, so chunks still queued are dropped once nobody can read
            // them, and an incomplete file is not stored.
            break;  // the file and every controller are gone
        } else if (auto message = data.try_recv()) {
            next = fetch.handle_file_data(std::move(*message));
        } else {
            continue;
        }
        // After Stop the temporary file has been handed on, so nothing more may be fetched for it.
        // Leaving the loop also destroys the data receiver, which makes the remaining range tasks
        // end at their next send.
        if (next == AudioFileFetch::Next::Stop) break;
        fetch.pre_fetch_if_due();
    }
}

}  // namespace

core::HttpResponseStream fetch_byte_range(core::HttpClient& client, const std::string& url, std::size_t offset,
                                          std::size_t length) {
    core::HttpRequest request;
    request.url = url;
    // Both ends of an HTTP byte range are inclusive: 65536 bytes from 65536 become
    // "bytes=65536-131071". The length must be at least 1, or the end would fall before the start.
    request.headers.add("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
    return client.request_stream(std::move(request));
}

void start_fetch_loop(core::Session session, std::shared_ptr<AudioFileShared> shared, RangeRequest first, TempFile output,
                      core::Receiver<StreamLoaderCommand> commands, core::Sender<TempFile> completion) {
    session.runtime().spawn_detached([session, shared = std::move(shared), first = std::move(first), output = std::move(output),
                                      commands = std::move(commands), completion = std::move(completion)]() mutable {
        return fetch_loop(session, std::move(shared), std::move(first), std::move(output), std::move(commands),
                          std::move(completion));
    });
}

void store_completed_file(const core::Session& session, const core::FileId& file_id, TempFile file) {
    auto log = core::logger("orvex_audio::fetch");
    log->debug("Downloading file {} complete", file_id.to_base16());
    const auto& cache = session.cache();
    // Without a cache, or without a path for this file, the download is only removed.
    if (auto path = cache ? cache->file_path(file_id) : std::nullopt) {
        const int fd = file.fd();
        off_t at = 0;
        try {
            // Hands out the file in sequence through `at`, using pread so that the descriptor's
            // own offset plays no part. Like pread, it returns 0 at the end and a negative number
            // on failure.
            cache->save_file(file_id, [fd, &at](std::uint8_t* buffer, std::size_t size) -> long {
                const ssize_t n = ::pread(fd, buffer, size, at);
                if (n > 0) at += n;
                return n;
            });
            log->debug("File {} cached to {}", file_id.to_base16(), core::debug_quote(path->string()));
        } catch (const core::Error& e) {
            // Failing to store is logged and goes no further, as playback reads through its own
            // descriptor and does not need the cached copy.
            log->error("Error caching file {} to {}: {}", file_id.to_base16(), core::debug_quote(path->string()), e.display());
        }
    }
    file.remove();
}

AudioFileFetch::AudioFileFetch(core::Session session, std::shared_ptr<AudioFileShared> shared, TempFile output,
                               core::Sender<ReceivedData> data_sender, core::Sender<TempFile> completion)
    : session_(std::move(session)),
      shared_(std::move(shared)),
      output_(std::move(output)),
      data_sender_(std::move(data_sender)),
      completion_(std::move(completion)),
      params_(AudioFetchParams::get()) {}

AudioFileFetch::Next AudioFileFetch::handle_stream_loader_command(const StreamLoaderCommand& command) {
    request_range(command.fetch_range.start, command.fetch_range.length);
    return Next::Continue;
}

// Widens the range to a worthwhile size, cuts it to the file, and starts one task for each part
// that is neither present nor already requested.
void AudioFileFetch::request_range(std::size_t offset, std::size_t length) {
    const std::size_t size = shared_->size;
    // Also keeps `size - offset` below from wrapping.
    if (offset >= size) return;
    length = std::max(length, params_.min_request_size);
    // In stream mode a request covers at least one second of the measured throughput; before any
    // measurement that is 0 and changes nothing.
    if (shared_->is_download_streaming()) length = std::max(length, shared_->throughput());
    // The cut comes last, since the steps above may reach past the end: at 990000 in a file of
    // 1000000 bytes, the minimum of 65536 becomes 10000.
    length = std::min(length, size - offset);
    std::lock_guard lock(shared_->status_mutex);
    RangeSet wanted;
    wanted.add_range(Range{offset, length});
    // Can split one request into several. With 10000 bytes present from 10000, a request for 65536
    // from 0 becomes 10000 bytes from 0 and 45536 from 20000.
    wanted.subtract_range_set(shared_->status.downloaded_ranges);
    wanted.subtract_range_set(shared_->status.requested_ranges);
    for (const Range& range : wanted) {
        RangeRequest request{fetch_byte_range(session_.http_client(), shared_->url, range.start, range.length), std::nullopt,
                             range.start, range.length};
        // Marked only after the request has been made, so an exception from making it does not
        // leave a range marked that no task will fetch.
        shared_->status.requested_ranges.add_range(range);
        session_.runtime().spawn_detached([session = session_, shared = shared_, data = data_sender_,
                                           request = std::move(request)]() mutable {
            return receive_range(session, shared, data, std::move(request));
        });
    }
}

// Requests a single gap: the first one at or after the reader, or, when nothing is missing ahead,
// the earliest one in the file, so that the file becomes complete in the end.
void AudioFileFetch::pre_fetch_more_data(std::size_t bytes) {
    const std::size_t size = shared_->size;
    RangeSet missing;
    {
        // The lock covers only the look at the sets and must be free again before request_range,
        // which takes the same non-recursive mutex.
        std::lock_guard lock(shared_->status_mutex);
        missing.add_range(Range{0, size});
        missing.subtract_range_set(shared_->status.downloaded_ranges);
        missing.subtract_range_set(shared_->status.requested_ranges);
    }
    // The reader may have sought past the end; the cap keeps the tail's length from wrapping.
    const std::size_t reader = std::min(shared_->reader_offset.load(), size);
    RangeSet tail;
    tail.add_range(Range{reader, size - reader});
    const RangeSet ahead = tail.intersection(missing);
    if (!ahead.is_empty()) {
        request_range(ahead.get_range(0).start, std::min(bytes, ahead.get_range(0).length));
    } else if (!missing.is_empty()) {
        request_range(missing.get_range(0).start, std::min(bytes, missing.get_range(0).length));
    }
}

// Keeps enough bytes on their way to bridge the time to the next answer, but only in stream mode
// and while a download slot is free.
void AudioFileFetch::pre_fetch_if_due() {
    if (!shared_->is_download_streaming() || !has_download_slots_available()) return;
    std::size_t pending = 0;
    {
        std::lock_guard lock(shared_->status_mutex);
        // Requested ranges keep what has since arrived, so the downloaded part is taken off to
        // leave the bytes still on their way.
        pending = shared_->status.requested_ranges.minus(shared_->status.downloaded_ranges).len();
    }
    const float ping = seconds_of(shared_->ping_time());
    // With a ping of 0.5 s, a factor of 4, a nominal rate of 40000 and a throughput of 200000, the
    // two values are 80000 and 100000, so the target is 100000. If 65536 bytes are pending, 34464
    // more are asked for, which request_range may round up.
    const std::size_t target =
        std::max(saturating_size(params_.prefetch_factor * ping * static_cast<float>(shared_->nominal_rate)),
                 saturating_size(ping * static_cast<float>(shared_->throughput())));
    if (pending < target) pre_fetch_more_data(target - pending);
}

AudioFileFetch::Next AudioFileFetch::handle_file_data(ReceivedData message) {
    if (auto* chunk = std::get_if<received::Chunk>(&message)) {
        if (!output_) throw core::Error(AudioFileError(AudioFileError::Variant::Output));
        const auto& bytes = chunk->bytes;
        // pwrite may take fewer bytes than offered, so the rest is written from where it stopped.
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::pwrite(output_->fd(), bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(chunk->offset + done));
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so it is reported as a full disk; without this
            // test the loop could spin for ever.
            if (n <= 0) throw core::Error(core::IoError::from_errno(n < 0 ? errno : ENOSPC, "writing " + output_->path().string()));
            done += static_cast<std::size_t>(n);
        }
        bool complete = false;
        {
            std::lock_guard lock(shared_->status_mutex);
            auto& downloaded = shared_->status.downloaded_ranges;
            // Comes after the whole chunk is written, because readers read a marked range straight
            // from the file without the lock.
            downloaded.add_range(Range{chunk->offset, bytes.size()});
            shared_->progress.notify_all();
            // Chunks can arrive out of order, so the file is complete only when the unbroken run
            // from byte 0 reaches its size.
            complete = downloaded.contained_length_from_value(0) >= shared_->size;
        }
        return complete ? finish() : Next::Continue;
    }
    if (auto* sample = std::get_if<received::ResponseTimeSample>(&message)) {
        auto d = sample->duration;
        const auto max = std::chrono::duration_cast<std::chrono::nanoseconds>(params_.max_ping_estimate);
        // Caps a single slow answer, at 1500 ms by default, so that it cannot inflate the amount
        // fetched ahead without limit.
        if (d > max) {
            receive_log()->warn("Time to first byte {} ms exceeds maximum {}, setting to maximum", whole_ms(d), whole_ms(max));
            d = max;
        }
        const std::size_t stored = shared_->ping_estimate_ms.load();
        const double old_ms = stored != 0 ? static_cast<double>(stored) : params_.first_ping_estimate.count() * 1000.0;
        while (response_times_.size() > 2) response_times_.pop_front();
        // At most three samples are held, as older ones were dropped just before.
        response_times_.push_back(d);
        std::chrono::nanoseconds estimate{};
        if (response_times_.size() == 1) {
            estimate = response_times_[0];
        } else if (response_times_.size() == 2) {
            estimate = (response_times_[0] + response_times_[1]) / 2;
        } else {
            // The median of three ignores one outlier: 100, 900 and 120 ms give 120. The copy is
            // sorted so that the deque keeps its order of arrival.
            std::vector<std::chrono::nanoseconds> sorted(response_times_.begin(), response_times_.end());
            std::sort(sorted.begin(), sorted.end());
            estimate = sorted[1];
        }
        const auto estimate_ms = whole_ms(estimate);
        // The limit of 10 percent applies to the log line alone; the new estimate is stored in
        // either case.
        if (std::abs(static_cast<float>(estimate_ms) - static_cast<float>(old_ms)) / static_cast<float>(old_ms) > 0.1f) {
            receive_log()->trace("Time to first byte now estimated as: {} ms", estimate_ms);
        }
        shared_->ping_estimate_ms.store(static_cast<std::size_t>(estimate_ms));
        return Next::Continue;
    }
    auto b = std::get<received::ThroughputSample>(message).bytes_per_second;
    if (b < params_.throughput_floor) {
        receive_log()->warn("Throughput {} kbps lower than minimum {}, setting to minimum", b / 1000, params_.throughput_floor / 1000);
        b = params_.throughput_floor;
    }
    const std::size_t old = shared_->throughput_estimate.load();
    // The first sample is taken as it is, and each later one is averaged with the estimate, so
    // recent samples weigh most: 100000 followed by 200000 gives 150000.
    const std::size_t estimate = old != 0 ? (old + b) / 2 : b;
    if (old == 0 || std::abs(static_cast<float>(estimate) - static_cast<float>(old)) / static_cast<float>(old) > 0.1f) {
        receive_log()->trace("Throughput now estimated as: {} kbps", estimate / 1000);
    }
    shared_->throughput_estimate.store(estimate);
    return Next::Continue;
}

AudioFileFetch::Next AudioFileFetch::finish() {
    // A moved-from optional would still count as holding a value; the exchange leaves both members
    // empty, so the file can be handed over only once.
    std::optional<TempFile> output = std::exchange(output_, std::nullopt);
    auto completion = std::exchange(completion_, std::nullopt);
    if (completion && output) {
        // The task started in open_streaming receives the file and stores it. If that end is
        // closed, the failure is thrown out of the fetch loop.
        if (!completion->send(std::move(*output))) throw core::Error(AudioFileError(AudioFileError::Variant::Channel));
    }
    return Next::Stop;
}

}  // namespace orvex::audio
