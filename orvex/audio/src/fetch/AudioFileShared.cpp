/*
 * Implements the ping estimate and the temporary file that a download fills. A TempFile owns both
 * a descriptor and a name, and exactly one object holds them after a move.
 */
#include "orvex/audio/src/fetch/AudioFileShared.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "orvex/audio/src/fetch/AudioFetchParams.h"
#include "orvex/core/src/error/IoError.h"

namespace orvex::audio {

std::chrono::duration<double> AudioFileShared::ping_time() const {
    const std::size_t ms = ping_estimate_ms.load();
    // Zero stands for "not measured yet". receive_range sends no sample shorter than 1 ms, so a
    // measurement is never stored as zero.
    if (ms == 0) return AudioFetchParams::get().first_ping_estimate;
    return std::chrono::milliseconds(ms);
}

TempFile TempFile::create(const std::filesystem::path& folder, std::size_t size) {
    std::string pattern = (folder / "orvex-audio-XXXXXX").string();
    // mkostemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    TempFile file;
    file.fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (file.fd_ < 0) throw core::Error(core::IoError::from_errno(errno, "creating a temporary file in " + folder.string()));
    // Set before the sizing, so that a failure there lets the destructor remove the file as well.
    file.path_ = name.data();
    if (::ftruncate(file.fd_, static_cast<off_t>(size)) != 0) {
        throw core::Error(core::IoError::from_errno(errno, "sizing " + file.path_.string()));
    }
    return file;
}

TempFile::TempFile(TempFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) { other.path_.clear(); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile() { remove(); }

void TempFile::remove() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    // Descriptors opened elsewhere on the file stay readable after the name is gone.
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

}  // namespace orvex::audio
