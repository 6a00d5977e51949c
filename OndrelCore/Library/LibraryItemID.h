// The identifier of one item of the music library: a track, an album or an artist. Its text form
// ("t:42", "al:00000000000000ff", "ar:...") is the one that crosses component boundaries (the
// catalogue, the browser, the facade, the control protocol); every component writes it with
// description() and reads it with parse().
// Plain value; thread-safe to copy and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

class LibraryItemID {
 public:
  enum class Kind : std::uint8_t { track = 0, album = 1, artist = 2 };

  // A track: the row id of its file in the library index.
  static constexpr LibraryItemID track(std::int64_t rowID) noexcept {
    return LibraryItemID(Kind::track, static_cast<std::uint64_t>(rowID));
  }
  // An album or an artist: the hash of its grouping key.
  static constexpr LibraryItemID album(std::uint64_t key) noexcept { return LibraryItemID(Kind::album, key); }
  static constexpr LibraryItemID artist(std::uint64_t key) noexcept { return LibraryItemID(Kind::artist, key); }

  // Parses the text form; none for a malformed text (never says why). Never throws.
  static std::optional<LibraryItemID> parse(std::string_view text) noexcept;

  // "t:" + the row id in decimal; "al:" / "ar:" + exactly 16 lower-case hexadecimal digits.
  std::string description() const;

  Kind kind() const noexcept { return kind_; }
  // The track's row id (meaningful for tracks).
  std::int64_t trackRowID() const noexcept { return static_cast<std::int64_t>(number_); }
  // The album or artist key (meaningful for albums and artists).
  std::uint64_t key() const noexcept { return number_; }

  friend constexpr bool operator==(const LibraryItemID&, const LibraryItemID&) = default;

  // Hash of the kind, then the number, mixed with a seed chosen once per process.
  std::size_t hashValue() const noexcept;

 private:
  constexpr LibraryItemID(Kind kind, std::uint64_t number) noexcept : kind_(kind), number_(number) {}
  Kind kind_;
  std::uint64_t number_;
};

}  // namespace ondrel

template <>
struct std::hash<ondrel::LibraryItemID> {
  std::size_t operator()(const ondrel::LibraryItemID& id) const noexcept { return id.hashValue(); }
};
