// What the Spotify plugin keeps across restarts: the reusable login ("credentials.json"), the last
// volume ("volume") and, when enabled, audio files within a size limit, least recently used first
// out. Every operation works on the file system directly and may be called from any thread; reads
// and saves never fail the caller (failures are logged), the audio operations answer nothing.
// The credentials file is written as a new 0600 file, synced and renamed over the old one, so it
// is never left readable by others or half written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "orvex/core/src/connection/Credentials.h"
#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/id/SpotifyId.h"

namespace orvex::core {

class CacheError final : public ErrorSource {
public:
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    std::string display() const override { return "audio cache location is not configured"; }
    std::string debug() const override { return "Path"; }
};

// Reads and writes the credentials file's JSON. Reading throws Error(JsonError).
Credentials credentials_from_json(std::string_view text);
std::string credentials_to_json(const Credentials& credentials);

// Least-recently-used bookkeeping of the audio folder. Thread-safe; the mutex is held for one
// bookkeeping step at a time, never during a file operation.
class FsSizeLimiter {
public:
    using clock = std::chrono::system_clock;
    // Scans `folder` and prunes it to `limit`; throws the last removal failure.
    FsSizeLimiter(const std::filesystem::path& folder, std::uint64_t limit);

    void add(const std::filesystem::path& path, std::uint64_t size, clock::time_point accessed = clock::now());
    // Sets the access time of a known file; false for an unknown one.
    bool touch(const std::filesystem::path& path);
    // Forgets a file; its size leaves the bytes in use.
    void remove(const std::filesystem::path& path);
    // Deletes least recently used files while the bytes in use exceed the limit. Throws Error
    // with the last deletion failure (the others are logged), after deleting what it could.
    void prune();
    std::uint64_t in_use() const;

private:
    std::optional<std::filesystem::path> pop_expired();
    void scan(const std::filesystem::path& folder, std::set<std::pair<dev_t, ino_t>>& path);

    mutable std::mutex mutex_;
    std::uint64_t limit_;
    std::uint64_t in_use_ = 0;                                              // guarded by mutex_
    std::map<std::pair<clock::time_point, std::string>, bool> queue_;      // guarded by mutex_
    std::unordered_map<std::string, clock::time_point> accessed_;          // guarded by mutex_
    std::unordered_map<std::string, std::uint64_t> sizes_;                 // guarded by mutex_
};

class Cache {
public:
    // Creates the folders given (with parents); throws Error for the first failure.
    static std::shared_ptr<Cache> create_in(std::optional<std::filesystem::path> credentials_folder,
                                            std::optional<std::filesystem::path> volume_folder,
                                            std::optional<std::filesystem::path> audio_folder,
                                            std::optional<std::uint64_t> size_limit);

    std::optional<Credentials> credentials() const;
    void save_credentials(const Credentials& credentials) const;
    void save_volume(std::uint16_t volume) const;
    std::optional<std::filesystem::path> file_path(const FileId& file) const;
    // An open descriptor of the cached file (the caller closes it), or nothing.
    std::optional<int> file(const FileId& file) const;
    // Stores everything `read` gives (a source as copy_stream takes it) as the file's cached copy:
    // the parent folders are made, the bytes go to a new file that is synced and renamed over the
    // path (so a failed or cut copy leaves nothing there), then the limiter records the size and
    // prunes. Throws Error (CacheError without an audio folder, else the failing step's).
    void save_file(const FileId& file, const std::function<long(std::uint8_t*, std::size_t)>& read) const;
    // Throws Error (CacheError without an audio folder, else the deletion's failure).
    void remove_file(const FileId& file) const;
    const std::shared_ptr<FsSizeLimiter>& limiter() const { return limiter_; }

private:
    std::optional<std::filesystem::path> credentials_location_;
    std::optional<std::filesystem::path> volume_location_;
    std::optional<std::filesystem::path> audio_location_;
    std::shared_ptr<FsSizeLimiter> limiter_;
};

// Copies `read` (a source: bytes read into the buffer, 0 at the end, -1 with errno) into the open
// descriptor `to`, repeating reads interrupted by a signal. Returns the bytes copied; throws Error.
std::uint64_t copy_stream(const std::function<long(std::uint8_t*, std::size_t)>& read, int to);

}  // namespace orvex::core
