// The tree the player runs from and what the build wrote into it. An install tree (made by
// `cmake --install`) holds bin/Ondrel, lib/ondrel/ and share/ondrel/; the build tree mirrors it
// (its program is OndrelApp/Ondrel, one level below the build folder, like bin/Ondrel). The
// tree's root is the program's folder's parent.
//
// share/ondrel/info.json, written by the build, names the program: its identifier, version, build
// number and copyright notice. The About dialog shows them and the move into an applications
// folder compares identifiers and build numbers through them.
//
// Any thread; reads the file system; nothing throws but std::bad_alloc.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

namespace InstallTree {

// The running program, from /proc/self/exe ("/usr/bin/Ondrel" when that cannot be read).
std::filesystem::path runningExecutable();
// The root of the tree that holds `executable`: its folder's parent.
std::filesystem::path root(const std::filesystem::path& executable);
// <root>/share/ondrel: the resources (skins, notices, the info file).
std::filesystem::path resources(const std::filesystem::path& root);

}  // namespace InstallTree

// The contents of share/ondrel/info.json.
struct AppInfo {
  std::string identifier;   // "identifier"
  std::string version;      // "version": the version shown to the user
  std::string buildNumber;  // "buildNumber": compared between copies, digit runs as numbers
  std::string copyright;    // "copyright": the human-readable notice; may be empty

  // The info file of the tree at `root`; none when it is missing, not JSON, or has no text
  // "identifier". Other members that are missing or not texts read as empty.
  static std::optional<AppInfo> read(const std::filesystem::path& root);
  // The running program's info file.
  static std::optional<AppInfo> running();
};

// Compares two version texts with digit runs as numbers ("1.10" > "1.9", "2" < "10"); other
// characters compare by byte. Negative, zero or positive.
int compareVersions(const std::string& a, const std::string& b);

}  // namespace ondrel
