// Large blocks about to be filled for the first time: each 4 KB page costs a fault at its first
// touch (on a virtual machine a costly exit), so a multi-megabyte table can spend more time in
// faults than in its own work. Advising huge pages for the block's 2 MB-aligned middle makes each
// of those 2 MB one fault. Only a hint: where the kernel declines, nothing changes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace ondrel {

// Call before the block's first write; `data` ... `data + bytes` must be memory the caller owns.
// Blocks smaller than 4 MB are left alone (they hold at most one aligned 2 MB stretch).
inline void adviseHugePages(const void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace ondrel
