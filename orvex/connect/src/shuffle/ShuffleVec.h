// A list that can be put into an order fully determined by a 64-bit seed and later put back into
// its unshuffled order exactly: the Connect device's context tracks. The seeded generator is
// xoshiro256++ fed by SplitMix64; the draws are kept for the restore. Plain value, owned by the
// connect state; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace orvex::connect {

// The seeded generator of one shuffle.
class Xoshiro256 {
public:
    explicit Xoshiro256(std::uint64_t seed) noexcept;
    std::uint64_t next() noexcept;

private:
    std::array<std::uint64_t, 4> s_{};
};

// A uniform integer in [0, n) for n >= 1, by widening multiplication (one or two outputs of `next`).
// The exact rule decides which order a seed gives.
std::uint64_t uniform_below(std::uint64_t n, const std::function<std::uint64_t()>& next);

// The draws of a shuffle of `len` items with `seed`: len - 1 values, draw i in [0, len - 1 - i].
std::vector<std::size_t> shuffle_draws(std::uint64_t seed, std::size_t len);

// Logs "skipped shuffling for less or equal one item" (target orvex_connect::shuffle_vec).
void log_skipped_shuffle();

template <class T>
class ShuffleVec {
public:
    ShuffleVec() = default;
    explicit ShuffleVec(std::vector<T> list) : items(std::move(list)) {}

    std::vector<T> items;
    std::optional<std::vector<std::size_t>> shuffle_indices;
    std::optional<std::size_t> front_swap_index;

    // Shuffles with `seed` from the unshuffled order, then moves the first item satisfying
    // `keep_first` to the front.
    void shuffle_seeded(std::uint64_t seed, const std::function<bool(const T&)>& keep_first) {
        const std::size_t len = items.size();
        if (len < 2) {
            log_skipped_shuffle();
            return;
        }
        if (shuffle_indices) restore_order();
        auto draws = shuffle_draws(seed, len);
        for (std::size_t i = 0; i + 1 < len; ++i) std::swap(items[len - 1 - i], items[draws[i]]);
        shuffle_indices = std::move(draws);
        front_swap_index.reset();
        for (std::size_t p = 0; p < len; ++p) {
            if (keep_first(items[p])) {
                front_swap_index = p;
                std::swap(items[0], items[p]);
                break;
            }
        }
    }

    // Back to the order before the last shuffle as far as the stored draws allow: with fewer draws
    // than the list needs (items appended) only the front swap is undone; a stored position beyond
    // the list (items removed) skips that swap.
    void restore_order() {
        auto draws = std::move(shuffle_indices);
        shuffle_indices.reset();
        if (!draws) return;
        const std::size_t len = items.size();
        if (front_swap_index) {
            if (*front_swap_index < len) std::swap(items[0], items[*front_swap_index]);
            front_swap_index.reset();
        }
        if (len < 2 || draws->size() < len - 1) return;
        for (std::size_t k = 1; k < len; ++k) {
            const std::size_t r = (*draws)[len - 1 - k];
            if (r < len) std::swap(items[k], items[r]);
        }
    }
};

}  // namespace orvex::connect
