// The download state of one streamed audio file, shared by its reader, its controllers, its
// download task and each range download; and the temporary file that the download fills.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include "orvex/audio/src/RangeSet.h"
#include "orvex/audio/src/fetch/AsyncSemaphore.h"

namespace orvex::audio {

struct DownloadStatus {
    // Every range asked for and not given up (it keeps ranges that have since arrived).
    RangeSet requested_ranges;
    // Every range written to the temporary file.
    RangeSet downloaded_ranges;
};

// The one command of the reader and the controllers to the download task: make sure that this range
// is requested.
struct StreamLoaderCommand {
    Range fetch_range;
};

struct AudioFileShared {
    AudioFileShared(std::string url_, std::size_t size_, std::size_t nominal_rate_)
        : url(std::move(url_)), size(size_), nominal_rate(nominal_rate_) {}

    const std::string url;
    const std::size_t size;
    const std::size_t nominal_rate;  // bytes per second of the format's nominal bit rate
    // Signalled to all waiters, under `status_mutex`, whenever data is written or a requested
    // range is given up.
    std::condition_variable progress;
    std::mutex status_mutex;
    DownloadStatus status;  // guarded by status_mutex
    std::atomic<bool> streaming{false};
    AsyncSemaphore download_slots{1};
    std::atomic<std::size_t> ping_estimate_ms{0};
    std::atomic<std::size_t> reader_offset{0};
    std::atomic<std::size_t> throughput_estimate{0};

    // The measured time to first byte, or the first estimate before any measurement.
    std::chrono::duration<double> ping_time() const;
    std::size_t throughput() const noexcept { return throughput_estimate.load(); }
    bool is_download_streaming() const noexcept { return streaming.load(); }
};

// A named temporary file and its writing descriptor; closes the descriptor and removes the name
// when destroyed unless released. Move-only.
class TempFile {
public:
    // mkstemp in `folder`, then sized to `size` bytes. Throws core::Error (an IoError).
    static TempFile create(const std::filesystem::path& folder, std::size_t size);
    TempFile() = default;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    ~TempFile();

    int fd() const noexcept { return fd_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    // Closes the descriptor and removes the name now.
    void remove() noexcept;

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace orvex::audio
