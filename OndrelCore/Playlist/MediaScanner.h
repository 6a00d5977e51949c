// Turns the files, folders and playlists that the user opens, adds or drops (or that the control
// API receives) into the flat list of entries the playback controller inserts.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "OndrelCore/Playlist/PlaylistEntry.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class MediaScanner {
 public:
  MediaScanner() = delete;

  // The playable extensions, lower case (12 of them).
  static inline const std::set<std::string> audioExtensions{
      "mp3", "m4a", "m4b", "aac", "mp4", "flac", "wav", "wave", "aif", "aiff", "aifc", "caf"};

  // True when the URL's path extension, lower-cased, is playable. Looks at the name only; cheap
  // enough for the main thread. Never throws.
  static bool isAudio(const URL& url);

  // What the player's open takes of a location: `opens` for a local folder, audio file or
  // playlist (files by their names, whether on disk or not), `exists` when it is on disk. One stat
  // (following links): off the main thread where the file system may hang. Never throws.
  struct Openable {
    bool opens = false;
    bool exists = false;
  };
  static Openable openable(const URL& url);

  // The entries of every URL, in input order: a folder gives its playable files below it at any
  // depth (hidden ones and links to folders left out) sorted by full path in the file manager's
  // order; a playlist file its entries, unchecked; a playable file itself; anything else, a
  // missing path or an unreadable folder or playlist nothing. Duplicates stay.
  // Blocks on the file system: call it off the main thread. Throws only std::bad_alloc.
  static std::vector<PlaylistEntry> expand(const std::vector<URL>& urls);
};

}  // namespace ondrel
