// Where the library folder stands right now, found again from its stored record: online (its
// contents can be listed), offline (its volume is missing, or the folder found is not the one that
// was chosen) or needsAccess (listing it was refused for lack of permission). Also makes the record
// of a newly chosen folder.
//
// Everything here is synchronous, keeps no state, blocks on the file system (never on a network
// mount's server when resolving a bookmark) and may run on any thread. Nothing fails: every failure
// of the system folds into an absent value, false, offline or needsAccess.
#pragma once

#include <optional>
#include <utility>

#include "OndrelCore/Library/LibraryStore.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class LibraryRoot {
 public:
  enum class Kind { online, offline, needsAccess };

  static LibraryRoot online(URL url) { return LibraryRoot(Kind::online, std::move(url)); }
  static LibraryRoot offline() { return LibraryRoot(Kind::offline, {}); }
  static LibraryRoot needsAccess() { return LibraryRoot(Kind::needsAccess, {}); }

  Kind kind() const noexcept { return kind_; }
  // The folder, for online; empty otherwise.
  const URL& url() const noexcept { return url_; }

  friend bool operator==(const LibraryRoot&, const LibraryRoot&) = default;

  // The record of a folder the user chose: its path, a bookmark, and its volume's identity (or
  // "network" for a volume that has none and is not local).
  static LibraryStore::Source source(const URL& folder);
  // Finds the stored folder again: on its recorded volume at its recorded path, else through its
  // bookmark. The second value, when present, is a renewed record (new path and bookmark) that the
  // caller must store in place of the old one.
  static std::pair<LibraryRoot, std::optional<LibraryStore::Source>> resolve(const LibraryStore::Source& source);
  // Lists the folder: online with the URL, needsAccess when refused (EACCES, EPERM), else offline.
  static LibraryRoot access(const URL& folder);
  // True when the URL is a folder on the volume the source was recorded on.
  static bool isSameVolume(const URL& folder, const LibraryStore::Source& source);
  // The file URL of a folder's path, ending in "/".
  static URL folderURL(const std::string& path) { return URL::fileURL(path.ends_with('/') ? path : path + "/"); }

 private:
  LibraryRoot(Kind kind, URL url) : kind_(kind), url_(std::move(url)) {}
  Kind kind_;
  URL url_;
};

}  // namespace ondrel
