// Lookup of row ids by value for operations that check a whole 100,000-row list against another
// list (removals, undo): an open-addressing table, built once per operation, whose lookups mostly
// end at the first slot and which allocates two blocks instead of a node per id. Each id maps to
// its first position in the list it was built from. Plain value; not thread-safe; never throws
// but std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "Platform/Foundation/HugePages.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

class IDTable {
 public:
  // `idOf(i)` gives the id at position i of a list of `count` ids.
  template <typename IDOf>
  IDTable(std::size_t count, IDOf idOf) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    mask_ = capacity - 1;
    for (std::size_t c = capacity; c > 1; c /= 2) --shift_;
    slots_.reserve(capacity);
    adviseHugePages(slots_.data(), capacity * sizeof(Slot));
    slots_.resize(capacity);
    for (std::size_t i = 0; i < count; ++i) {
      const UUID& id = idOf(i);
      std::size_t slot = home(id);
      while (slots_[slot].position != kEmpty && !(slots_[slot].id == id)) slot = (slot + 1) & mask_;
      if (slots_[slot].position == kEmpty) slots_[slot] = Slot{id, i};
    }
  }
  explicit IDTable(const std::vector<UUID>& ids) : IDTable(ids.size(), [&](std::size_t i) -> const UUID& { return ids[i]; }) {}

  std::optional<std::size_t> find(const UUID& id) const noexcept {
    for (std::size_t slot = home(id); slots_[slot].position != kEmpty; slot = (slot + 1) & mask_) {
      if (slots_[slot].id == id) return slots_[slot].position;
    }
    return std::nullopt;
  }
  bool contains(const UUID& id) const noexcept { return find(id).has_value(); }

 private:
  static constexpr std::size_t kEmpty = SIZE_MAX;
  struct Slot {
    UUID id;
    std::size_t position = kEmpty;
  };

  // Both halves of the id, mixed by a multiplicative hash, so that ids that are not random (parsed
  // from text, say) still spread over the table.
  std::size_t home(const UUID& id) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, id.bytes.data(), sizeof a);
    std::memcpy(&b, id.bytes.data() + 8, sizeof b);
    const std::uint64_t mixed = (a ^ (b * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> shift_) & mask_;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

}  // namespace ondrel
