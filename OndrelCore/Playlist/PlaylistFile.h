// Playlist files: M3U, M3U8 and PLS read into PlaylistEntry values, and a playlist written as
// extended M3U text.
//
// Every operation is a pure function of its arguments and may run on any thread. Only read()
// touches the disk (it blocks while the file is read), logs, and throws.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OndrelCore/Playlist/PlaylistEntry.h"
#include "OndrelCore/Playlist/PlaylistItem.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class PlaylistFile {
 public:
  PlaylistFile() = delete;

  // A line longer than this (in bytes, as decoded) is skipped: no path or title is near it, and
  // one such line must not hold the player. read() logs one line per file for what it skipped.
  static constexpr std::size_t maxLineBytes = 32768;
  // A playlist file larger than this is not read: far above any real list (a million entries of
  // long paths), and small enough that a link to an endless device cannot exhaust memory.
  static constexpr std::size_t maxFileBytes = 64u << 20;  // 64 MiB

  // The playlist file extensions, lower case: "m3u", "m3u8", "pls".
  static inline const std::set<std::string> extensions{"m3u", "m3u8", "pls"};

  // True when the URL's path extension, lower-cased, is a playlist extension. Looks at the name
  // only. Never throws.
  static bool isPlaylist(const URL& url);

  // Reads the playlist file at a file location, decoded as decodeUserText does (one leading
  // byte-order mark dropped; UTF-16 after its mark, else UTF-8, else Windows-1252, else no
  // entries); ".pls" files as PLS, every other extension as M3U; relative paths resolve against
  // the playlist's folder. Unlike the parsers, read() also looks at the disk for one kind of
  // entry: in a file decoded as Windows-1252, a non-ASCII location that names no existing file as
  // decoded is looked up as its raw bytes (the file name another program wrote as it is), and
  // that location is taken when it exists; otherwise the entry keeps the decoded location.
  // Only a regular file of at most maxFileBytes is read (readRegularFile()): a FIFO or a device is
  // never waited on, a longer file is not read past the limit. `notText`, when given, is set to
  // whether the bytes are no text at all (no encoding above decodes them, or the decoded text
  // holds a zero byte), which is how a damaged file shows. Blocks on the disk. Throws
  // std::system_error ("open: ..." or "read: ...", "open: Not a regular file", "read: File too
  // large") when the file's bytes cannot be read; nothing else throws.
  static std::vector<PlaylistEntry> read(const URL& url, bool* notText = nullptr);

  // Parse decoded text; relative paths resolve against the folder `base`. Entries whose location
  // has a scheme other than "file" are left out; what can't be used is skipped, lines longer than
  // maxLineBytes too; titles are cut by clippedTitle(). Never throw (except std::bad_alloc).
  static std::vector<PlaylistEntry> parseM3U(std::string_view text, const URL& base);
  static std::vector<PlaylistEntry> parsePLS(std::string_view text, const URL& base);

  // Extended M3U text of the items, in order: "#EXTM3U", then per item "#EXTINF:<seconds>,<title>"
  // and its location, each line ended by "\n". Every item stays on its two rows: line breaks in
  // a title become blanks, and a path that would not read back as itself as a plain line (not
  // UTF-8, holding a line break or a backslash, ending in blanks) is written as a percent-encoded
  // "file://" URL. A duration without a whole-second form (not finite, beyond 64 bits) is written
  // as unknown ("-1"). Never throws (except std::bad_alloc).
  static std::string m3u(const std::vector<PlaylistItem>& items);
};

}  // namespace ondrel
