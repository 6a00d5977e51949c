// Membership test for a batch of row ids, for checking a whole 100,000-row list against a
// selection: an open-addressing table whose lookups mostly end at the first slot (a node-based
// hash set or a binary search costs several times more per lookup). Plain value; not thread-safe;
// never throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Foundation/UUID.h"

namespace ondrel {

class IDMatcher {
 public:
  template <typename Range>
  explicit IDMatcher(const Range& ids) {
    std::size_t count = 0;
    for (const UUID& id : ids) {
      (void)id;
      ++count;
    }
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    mask_ = capacity - 1;
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c /= 2) --shift_;
    slots_.resize(capacity);
    used_.assign(capacity, 0);
    for (const UUID& id : ids) {
      std::size_t slot = home(id);
      while (used_[slot] && !(slots_[slot] == id)) slot = (slot + 1) & mask_;
      slots_[slot] = id;
      used_[slot] = 1;
    }
  }

  bool contains(const UUID& id) const noexcept {
    for (std::size_t slot = home(id); used_[slot]; slot = (slot + 1) & mask_) {
      if (slots_[slot] == id) return true;
    }
    return false;
  }

 private:
  // Both halves of the id, mixed by a multiplicative hash, so that ids that are not random (parsed
  // from text, say) still spread over the table.
  std::size_t home(const UUID& id) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, id.bytes.data(), sizeof a);
    std::memcpy(&b, id.bytes.data() + 8, sizeof b);
    const std::uint64_t mixed = (a ^ (b * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> shift_) & mask_;
  }

  std::vector<UUID> slots_;
  std::vector<std::uint8_t> used_;
  std::size_t mask_ = 0;
  unsigned shift_ = 60;
};

}  // namespace ondrel
