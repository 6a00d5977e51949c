// A local file as a decoder's byte source: its own descriptor, seekable when the file system says
// so, with the length it reports.
#pragma once

#include <filesystem>

#include "orvex/playback/src/decoder/ByteSource.h"

namespace orvex::playback {

class FileSource final : public ByteSource {
public:
    // Opens a regular file for reading. Throws core::Error (an IoError).
    explicit FileSource(const std::filesystem::path& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(std::span<std::uint8_t> buffer) override;
    std::uint64_t seek(std::int64_t offset, Whence whence) override;
    bool is_seekable() const override { return seekable_; }
    std::optional<std::uint64_t> byte_len() const override { return length_; }

private:
    int fd_ = -1;
    bool seekable_ = false;
    std::optional<std::uint64_t> length_;
};

}  // namespace orvex::playback
