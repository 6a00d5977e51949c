// The table of local files that the player can play in place of a queue's local tracks: the local
// URI each file would have (its artist, album and title tags and whole seconds) to its path. Built
// once from the configured folders, then only read, from every load thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvex/core/src/id/SpotifyUri.h"

namespace orvex::playback {

using LocalFileLookup = std::unordered_map<core::SpotifyUri, std::filesystem::path>;

// Walks each folder (links followed, a folder already on the current path not entered again) and
// adds every MP3, MP4, M4P and FLAC file whose URI can be read; of two files with one URI the one
// met last stays. Never fails: every problem is logged (target orvex_playback::local_file).
std::shared_ptr<const LocalFileLookup> create_local_file_lookup(const std::vector<std::filesystem::path>& directories);

// The local URI of a file from its tags and length. Throws core::Error.
core::SpotifyUri local_file_uri(const std::filesystem::path& path);

// application/x-www-form-urlencoded: alphanumerics and "*-._" stay, a space becomes "+", every
// other byte is %XX in upper case.
std::string form_urlencode(std::string_view text);

}  // namespace orvex::playback
