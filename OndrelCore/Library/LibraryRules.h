// The small fixed rules that turn indexed files into a browsable library: why a file is left out
// of the catalogue, which album-artist names mean "various artists", the parent folder of a path,
// which folder names mark a disc of a multi-disc album, and natural order (track 2 before track 10).
// Pure functions over relative library paths ("/" between components, no leading "/"); no state,
// no input or output; every function is thread-safe and never throws (except out of memory).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "OndrelCore/Tracks/TrackTags.h"

namespace ondrel::LibraryRules {

// Why a file is left out of the catalogue.
enum class LeftOut {
  noTags,      // "no-tags": none of title, album, album artist, artist
  noArtist,    // "no-artist": some of those tags, but nothing that names an artist
  unreadable,  // "unreadable": the file exists but its tags could not be read
};
// The text form, used wherever a reason leaves the library.
std::string_view rawValue(LeftOut reason) noexcept;
// Exactly one of the three text forms; none for any other text.
std::optional<LeftOut> leftOutFromRawValue(std::string_view text) noexcept;

// The reason to keep a file out of the catalogue, or none when it belongs there. Absent tags mean
// the file's tags could not be read.
std::optional<LeftOut> leftOut(const std::optional<TrackTags>& tags);

// The search forms of TrackTags::variousArtistsTags(); computed once, on first use.
const std::set<std::string>& variousArtistsTags();

// The text before the path's last "/"; empty when it has none ("a/b/c.mp3" -> "a/b").
std::string_view parent(std::string_view path) noexcept;

// The disc number that the last component of a folder path names ("CD1", "Disc 2", "(Disc 3)",
// "[CD 1]", "disk-04"), or none. Only the first 24 bytes of the name are looked at.
std::optional<int> disc(std::string_view folder) noexcept;

// True when a comes before b, false when b comes before a, none when equal in natural order
// (digit runs compared as numbers, leading zeros ignored; other bytes compared unsigned).
std::optional<bool> naturalOrder(std::string_view a, std::string_view b) noexcept;

// The album folder of a file path: its parent, or the parent's parent when the parent is a disc
// folder ("Artist/Album/CD1/01.mp3" -> "Artist/Album").
std::string_view albumFolder(std::string_view path) noexcept;
// The disc number that the file's folder names.
inline std::optional<int> folderDisc(std::string_view path) noexcept { return disc(parent(path)); }
// Natural order, with byte order (unsigned, a proper prefix first) breaking a tie.
bool naturallyPrecedes(std::string_view a, std::string_view b) noexcept;

}  // namespace ondrel::LibraryRules
