// The wanted files of a skin archive (".wsz" / ".zip"), read into memory under fixed limits.
// Plain value; reading blocks on the file and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/Foundation/URL.h"

namespace ondrel {

// What the reading of one skin archive may spend: `seconds` of real time, and until `cancelled`
// (asked between chunks; may be empty) says to stop, which throws CancellationError.
struct SkinReadBudget {
  double seconds = 10;
  std::function<bool()> cancelled;
};

struct SkinArchive {
  static constexpr std::size_t entryLimit = 8u << 20;   // bytes one entry may have
  static constexpr std::size_t totalLimit = 32u << 20;  // bytes all kept entries may have
  static constexpr std::size_t chunkSize = 16384;       // the unit of extraction
  // The work one archive may cost, whatever its sizes declare: its file's size, the entries in its
  // directory, the bytes inflated in all (kept or not) and the time taken. Past any of them the
  // reading stops with SkinError(tooLarge, tooCostly or, for the time, tooSlow).
  static constexpr std::uintmax_t fileLimit = 64u << 20;
  static constexpr std::size_t entryCountLimit = 4096;
  static constexpr std::size_t inflateLimit = 64u << 20;
  using Budget = SkinReadBudget;

  // Lower-case file name (the last component of the entry's path, after its last "/" or "\")
  // -> the entry's bytes.
  std::map<std::string, std::string> files;

  // Reads every file entry whose lower-cased name is in `wanted`, in the archive's order (a later
  // entry of the same name replaces an earlier one). Entries are read raw and inflated here, so
  // their checksums are not verified; an entry that declares or inflates past
  // min(entryLimit, totalLimit - bytes kept so far), uses another compression than stored or
  // deflate, is encrypted or fails to read is left out. Never holds more than the limit of the
  // entry being read beyond what it keeps.
  // Throws SkinError(unreadableArchive) when the file cannot be opened as a ZIP archive, and
  // SkinError(tooLarge, tooCostly or tooSlow) or CancellationError past the budget.
  SkinArchive(const URL& url, const std::set<std::string, std::less<>>& wanted, const Budget& budget = {});
  SkinArchive() = default;

  // The same reading, handing each kept entry to `keep` (lower-case name, bytes) in the archive's
  // order as soon as it is read, instead of storing it. Throws as the constructor, and what
  // `keep` throws.
  using Keeper = std::function<void(std::string name, std::string bytes)>;
  static void read(const URL& url, const std::set<std::string, std::less<>>& wanted,
                   const Keeper& keep, const Budget& budget = {});

  // The file's text as decodeUserText reads it (a leading byte-order mark dropped; UTF-16 after
  // its mark, else UTF-8, else Windows-1252), or none when absent or not decodable.
  std::optional<std::string> text(std::string_view name) const;
};

}  // namespace ondrel
