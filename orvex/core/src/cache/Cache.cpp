/*
 * Stores the login, the volume and audio files on disk, and keeps the audio folder within a byte
 * limit. Credentials and audio files are written to a temporary file that is renamed into place,
 * while the volume is written directly. After an audio file is stored, its size is recorded with
 * the limiter, which then deletes the files with the oldest access times until the total fits. The
 * limiter rebuilds its records from the folder when constructed, and later learns of changes only
 * through add, touch and remove. Helpers report failures by throwing Error; the credential and
 * volume methods catch and log it.
 */
#include "orvex/core/src/cache/Cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/error/IoError.h"

namespace orvex::core {
namespace fs = std::filesystem;
namespace {

const std::shared_ptr<spdlog::logger>& cache_log() {
    static const auto logger = core::logger("orvex_core::cache");
    return logger;
}

std::string quoted(const fs::path& path) { return debug_quote(path.string()); }

// Reads errno at once, so it must be called directly after the failing call, before anything else
// can change the value.
[[noreturn]] void throw_errno(std::string_view operation) { throw Error(IoError::from_errno(errno, operation)); }

std::string read_file(const fs::path& path, struct stat& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_errno("open");
    // Closes the descriptor on each way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0) throw_errno("fstat");
    // Tests the read bit for others: mode 0644 has it and causes the warning, 0600 does not.
    // Reading goes on either way.
    if (info.st_mode & S_IROTH) {
        cache_log()->warn("credential file {} is currently world readable, consider using  chmod 600 {} to fix this",
                    quoted(path), quoted(path));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("read");
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each block, so a file of exactly 1048576 bytes passes, and the text
        // exceeds the limit by at most one buffer before the throw.
        if (text.size() > 1024 * 1024) throw Error::failed_precondition("credentials file is too large");
    }
    return text;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A write may take only part of the data; the loop drops what was written and sends the
        // rest. Empty data makes no call at all.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("write");
        // Without this throw, a descriptor that accepts nothing would keep the loop running
        // forever.
        if (n == 0) throw Error(IoError(IoCategory::WriteZero, "failed to write whole buffer"));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes a new file beside `path` through `write`, with `mode`, syncs it and renames it over
// `path`. On any failure the new file is removed and `path` is left as it was, so no reader ever
// finds a half-written file there.
void replace_file(const fs::path& path, mode_t mode, const std::function<void(int)>& write) {
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // For "credentials.json" the pattern is ".credentials.json.XXXXXX", whose last six characters
    // mkostemp overwrites in this string.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw_errno("create");
    try {
        // mkostemp creates the file with mode 0600; fchmod sets the wanted mode exactly, as the
        // umask does not apply to it.
        if (::fchmod(fd, mode) != 0) throw_errno("chmod");
        write(fd);
        // The data must reach the disk before the rename, or a system crash could leave the new
        // name pointing at incomplete contents.
        if (::fsync(fd) != 0) throw_errno("fsync");
        if (::close(fd) != 0) {
            ::unlink(temp.c_str());
            throw_errno("close");
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // unlink may overwrite errno, so the rename's error is put aside and restored for the
        // message.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        throw_errno("rename");
    }
}

// The process's file-creation mask, read without changing it (umask(2) would, for every thread).
mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value is octal text after a tab, which stoul skips: "0022" becomes 022. If no such
        // line can be read, 022 is assumed.
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

}  // namespace

// ---- Cache -------------------------------------------------------------------------------

std::shared_ptr<Cache> Cache::create_in(std::optional<fs::path> credentials_folder, std::optional<fs::path> volume_folder,
                                        std::optional<fs::path> audio_folder, std::optional<std::uint64_t> size_limit) {
    // Folders that are already there are no error. A folder that was not given leaves its location
    // unset, which the other methods take as that part of the cache being off.
    for (const auto* folder : {&credentials_folder, &volume_folder, &audio_folder}) {
        if (!*folder) continue;
        std::error_code ec;
        fs::create_directories(**folder, ec);
        if (ec) throw Error(IoError::from_errno(ec.value(), "create folder"));
    }
    auto cache = std::make_shared<Cache>();
    if (credentials_folder) cache->credentials_location_ = *credentials_folder / "credentials.json";
    if (volume_folder) cache->volume_location_ = *volume_folder / "volume";
    if (audio_folder) {
        cache->audio_location_ = *audio_folder;
        // Constructing the limiter scans and prunes the folder at once, so this call can delete
        // files or throw. A size limit without an audio folder has no effect.
        if (size_limit) cache->limiter_ = std::make_shared<FsSizeLimiter>(*audio_folder, *size_limit);
    }
    return cache;
}

std::optional<Credentials> Cache::credentials() const {
    if (!credentials_location_) return std::nullopt;
    try {
        struct stat info {};
        return credentials_from_json(read_file(*credentials_location_, info));
    } catch (const Error& e) {
        const auto* io = dynamic_cast<const IoError*>(e.error().get());
        // A missing file is the normal state before the first save and stays quiet; other
        // failures, including unreadable JSON, are logged. Both give nothing.
        if (!io || io->category() != IoCategory::NotFound) cache_log()->warn("Error reading credentials from cache: {}", e.display());
    }
    return std::nullopt;
}

void Cache::save_credentials(const Credentials& credentials) const {
    if (!credentials_location_) return;
    try {
        // The JSON is complete before any file is touched, so a failure here leaves the stored
        // login as it was.
        const std::string json = credentials_to_json(credentials);
        replace_file(*credentials_location_, 0600, [&](int fd) { write_all(fd, json); });
    } catch (const Error& e) {
        cache_log()->warn("Cannot save credentials to cache: {}", e.display());
    }
}

void Cache::save_volume(std::uint16_t volume) const {
    if (!volume_location_) return;
    try {
        // The umask reduces 0666 here, since open creates the file. The volume is stored as
        // decimal digits without a newline.
        const int fd = ::open(volume_location_->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) throw_errno("open");
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        write_all(fd, std::to_string(volume));
    } catch (const Error& e) {
        cache_log()->warn("Cannot save volume to cache: {}", e.display());
    }
}

std::optional<fs::path> Cache::file_path(const FileId& file) const {
    if (!audio_location_) return std::nullopt;
    const std::string hex = file.to_base16();
    // The first two hex digits name a subfolder and the rest the file, so an id starting "ab12"
    // lies under "ab" as "12...". This spreads the files over at most 256 subfolders.
    return *audio_location_ / hex.substr(0, 2) / hex.substr(2);
}

std::optional<int> Cache::file(const FileId& file) const {
    const auto path = file_path(file);
    if (!path) return std::nullopt;
    // Opening comes before touching, so a descriptor once obtained stays readable even if a prune
    // in another thread unlinks the path.
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) cache_log()->warn("Error reading file from cache: {}", IoError::from_errno(errno, "open").display());
        return std::nullopt;
    }
    // A file the limiter does not know is still returned; only its access time goes unrecorded.
    if (limiter_ && !limiter_->touch(*path)) cache_log()->error("limiter could not touch {}", quoted(*path));
    return fd;
}

void Cache::save_file(const FileId& file, const std::function<long(std::uint8_t*, std::size_t)>& read) const {
    const auto path = file_path(file);
    if (!path) throw Error(CacheError());
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) throw Error(IoError::from_errno(ec.value(), "create_dir_all"));
    std::uint64_t size = 0;
    // replace_file sets the mode with fchmod, so the umask has to be applied by hand: 0666 with
    // mask 022 gives 0644.
    replace_file(*path, 0666 & ~process_umask(), [&](int fd) { size = copy_stream(read, fd); });
    if (limiter_) {
        // Recorded only after the rename succeeded. The new file is normally the most recent and
        // goes last, but if it alone exceeds the limit, prune deletes it too. A throw from prune
        // reaches the caller although the file was stored.
        limiter_->add(*path, size);
        limiter_->prune();
    }
}

void Cache::remove_file(const FileId& file) const {
    const auto path = file_path(file);
    if (!path) throw Error(CacheError());
    // The limiter forgets the file only after the deletion succeeded, so a failed one leaves its
    // size counted.
    if (::unlink(path->c_str()) != 0) throw_errno("remove");
    if (limiter_) limiter_->remove(*path);
}

std::uint64_t copy_stream(const std::function<long(std::uint8_t*, std::size_t)>& read, int to) {
    std::uint8_t buffer[8192];
    std::uint64_t copied = 0;
    for (;;) {
        const long n = read(buffer, sizeof buffer);
        // The source has to set errno whenever it returns a negative value, because both the retry
        // and the error depend on it.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("read");
        if (n == 0) return copied;
        write_all(to, std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n)));
        copied += static_cast<std::uint64_t>(n);
    }
}

// ---- FsSizeLimiter -------------------------------------------------------------------------

FsSizeLimiter::FsSizeLimiter(const fs::path& folder, std::uint64_t limit) : limit_(limit) {
    // Holds the device and inode of each folder from the root down to the one being scanned.
    std::set<std::pair<dev_t, ino_t>> path;
    scan(folder, path);
    prune();
}

void FsSizeLimiter::scan(const fs::path& folder, std::set<std::pair<dev_t, ino_t>>& on_path) {
    struct stat self {};
    if (::stat(folder.c_str(), &self) != 0) {
        cache_log()->warn("Could not read directory {} in cache dir: {}", quoted(folder), IoError::from_errno(errno, "stat").display());
        return;
    }
    // A folder already on the path (a link loop) is not entered again.
    const auto id = std::make_pair(self.st_dev, self.st_ino);
    if (on_path.count(id)) {
        cache_log()->warn("Could not read directory {} in cache dir: {}", quoted(folder), "the folder links back to itself");
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        cache_log()->warn("Could not read directory {} in cache dir: {}", quoted(folder), ec.message());
        return;
    }
    on_path.insert(id);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            cache_log()->warn("Could not directory {} in cache dir: {}", quoted(folder), ec.message());
            break;
        }
        const auto& entry = *it;
        std::error_code tec;
        // symlink_status does not follow links, so a link shows up as one and is passed to scan,
        // which does follow it. A link to a regular file fails there with a warning and is not
        // counted.
        const auto type = entry.symlink_status(tec).type();
        if (tec) {
            cache_log()->warn("Could not get type of file {} in cache dir: {}", quoted(entry.path()), tec.message());
            continue;
        }
        if (type == fs::file_type::directory || type == fs::file_type::symlink) {
            scan(entry.path(), on_path);
        } else if (type == fs::file_type::regular) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) != 0) {
                cache_log()->warn("Could not read file {} in cache dir: {}", quoted(entry.path()), IoError::from_errno(errno, "stat").display());
                continue;
            }
            // After a restart the order of removal thus rests on the file system's access times,
            // to the nanosecond.
            const auto accessed = clock::time_point(std::chrono::seconds(info.st_atim.tv_sec) +
                                                    std::chrono::nanoseconds(info.st_atim.tv_nsec));
            add(entry.path(), static_cast<std::uint64_t>(info.st_size), accessed);
        } else {
            cache_log()->warn("File {} in cache dir has unsupported type {}", quoted(entry.path()), static_cast<int>(type));
        }
    }
    // Leaving the folder takes it off the path; otherwise a second link to it elsewhere in the
    // tree would be mistaken for a loop.
    on_path.erase(id);
}

// Adds a file or replaces its record. The path's text is the key, so one file must be spelled the
// same way in each call.
void FsSizeLimiter::add(const fs::path& path, std::uint64_t size, clock::time_point accessed) {
    const std::string key = path.string();
    std::lock_guard lock(mutex_);
    // The queue is sorted by time and path, so the old entry can be found only through the time
    // kept in accessed_.
    if (auto old = accessed_.find(key); old != accessed_.end()) queue_.erase({old->second, key});
    accessed_[key] = accessed;
    queue_[{accessed, key}] = true;
    // Taking off the old size avoids counting a file twice: with 100 bytes in use, replacing 40 by
    // 60 gives 120.
    if (auto old = sizes_.find(key); old != sizes_.end()) in_use_ -= old->second;
    sizes_[key] = size;
    in_use_ += size;
}

bool FsSizeLimiter::touch(const fs::path& path) {
    const std::string key = path.string();
    std::lock_guard lock(mutex_);
    auto found = accessed_.find(key);
    if (found == accessed_.end()) return false;
    // The time is part of the queue's key and cannot be changed in place, so the entry is erased
    // and inserted again.
    queue_.erase({found->second, key});
    found->second = clock::now();
    queue_[{found->second, key}] = true;
    return true;
}

void FsSizeLimiter::remove(const fs::path& path) {
    const std::string key = path.string();
    std::lock_guard lock(mutex_);
    auto found = accessed_.find(key);
    if (found == accessed_.end()) return;
    queue_.erase({found->second, key});
    accessed_.erase(found);
    if (auto size = sizes_.find(key); size != sizes_.end()) {
        in_use_ -= size->second;
        sizes_.erase(size);
    } else {
        cache_log()->error("`queue` and `sizes` should have the same keys.");
    }
}

std::uint64_t FsSizeLimiter::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

// Forgets the least recently used file and returns its path for the caller to delete. With a limit
// of 100 and sizes 50, 40 and 30, oldest first, one call brings 120 down to 70 and the next
// returns nothing.
std::optional<fs::path> FsSizeLimiter::pop_expired() {
    std::lock_guard lock(mutex_);
    if (in_use_ <= limit_) return std::nullopt;
    if (queue_.empty()) {
        cache_log()->error("in_use was > 0, so the queue should have contained an item.");
        return std::nullopt;
    }
    // The key is copied because erasing the queue entry destroys the original string. Equal times
    // are ordered by path text.
    const std::string key = queue_.begin()->first.second;
    queue_.erase(queue_.begin());
    accessed_.erase(key);
    if (auto size = sizes_.find(key); size != sizes_.end()) {
        in_use_ -= size->second;
        sizes_.erase(size);
    } else {
        cache_log()->error("`queue` and `sizes` should have the same keys.");
    }
    return fs::path(key);
}

void FsSizeLimiter::prune() {
    std::optional<Error> last;
    int removed = 0;
    bool first = true;
    // Each file has left the records before its deletion is tried, so a failing one is not met
    // again and the loop ends.
    while (auto path = pop_expired()) {
        if (first) cache_log()->debug("Cache dir exceeds limit, removing least recently used files.");
        first = false;
        std::error_code ec;
        // remove returns false without an error code when nothing was there; that counts as a
        // failure too, reported as ENOENT.
        if (!fs::remove(*path, ec) || ec) {
            const int code = ec ? ec.value() : ENOENT;
            Error e(IoError::from_errno(code, "remove"));
            cache_log()->warn("Could not remove file {} from cache dir: {}", quoted(*path), e.display());
            last = e;
        } else {
            ++removed;
        }
    }
    if (removed > 0) cache_log()->info("Removed {} cache files.", removed);
    if (last) throw *last;
}

}  // namespace orvex::core
