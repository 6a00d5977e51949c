// A growable byte buffer read from the front: bytes are appended at the end and consumed from the
// start without moving the rest each time. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::core {

class ByteBuffer {
public:
    std::size_t size() const noexcept { return data_.size() - start_; }
    bool empty() const noexcept { return size() == 0; }
    std::span<const std::uint8_t> readable() const noexcept { return {data_.data() + start_, size()}; }
    std::span<std::uint8_t> readable() noexcept { return {data_.data() + start_, size()}; }

    void append(std::span<const std::uint8_t> bytes) {
        compact();
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    // Makes room for `n` more bytes at the end and returns them, to be filled by a read; call
    // `commit` with the number actually written.
    std::span<std::uint8_t> prepare(std::size_t n) {
        compact();
        committed_ = data_.size();
        data_.resize(committed_ + n);
        return {data_.data() + committed_, n};
    }
    void commit(std::size_t written) noexcept { data_.resize(committed_ + written); }
    void consume(std::size_t n) noexcept {
        start_ += n;
        if (start_ == data_.size()) {
            data_.clear();
            start_ = 0;
        }
    }
    void clear() noexcept {
        data_.clear();
        start_ = 0;
    }

private:
    // Moves the unread bytes to the front once at least half the storage is consumed.
    void compact() {
        if (start_ > 0 && start_ * 2 >= data_.size()) {
            data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
        }
    }

    std::vector<std::uint8_t> data_;
    std::size_t start_ = 0;
    std::size_t committed_ = 0;
};

}  // namespace orvex::core
