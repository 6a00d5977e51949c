/*
 * Shifts a file's positions so that `offset` reads as zero: start-relative seeks add it, and the
 * position a seek returns has it taken off again.
 */
#include "orvex/playback/src/loader/OffsetReader.h"

#include "orvex/core/src/error/IoError.h"

namespace orvex::playback {

// An offset of 167 over a 100-byte file is cut to 100, so that byte_len gives 0 instead of
// wrapping below zero.
OffsetReader::OffsetReader(audio::AudioFile file, std::uint64_t offset, std::uint64_t length)
    : file_(std::move(file)), offset_(std::min(offset, length)), length_(length) {
    file_.seek(static_cast<std::int64_t>(offset_), audio::SeekFrom::Start);
}

std::uint64_t OffsetReader::seek(std::int64_t offset, Whence whence) {
    std::uint64_t at = 0;
    switch (whence) {
    case Whence::Start:
        if (offset < 0) throw core::Error(core::IoError(core::IoCategory::InvalidInput, "newpos would be < self.offset"));
        at = file_.seek(offset + static_cast<std::int64_t>(offset_), audio::SeekFrom::Start);
        break;
    case Whence::End:
        // Checked in 128 bits before the file moves: with length 1000 and offset 167, -833 lands
        // on 0 and -834 fails.
        if (static_cast<__int128>(length_) + offset < static_cast<__int128>(offset_)) {
            throw core::Error(core::IoError(core::IoCategory::InvalidInput, "newpos would be < self.offset"));
        }
        at = file_.seek(offset, audio::SeekFrom::End);
        break;
    case Whence::Current: at = file_.seek(offset, audio::SeekFrom::Current); break;
    }
    if (at < offset_) throw core::Error(core::IoError(core::IoCategory::InvalidInput, "newpos would be < self.offset"));
    return at - offset_;
}

}  // namespace orvex::playback
