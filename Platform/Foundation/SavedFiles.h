// Files the player reads back between runs (its preferences and autosaved playlist) and files it
// is handed by name: only regular files are read, and a damaged file is moved aside rather than
// overwritten, so that nothing the user had is lost.
//
// Pure functions over the file system; any thread; each blocks on its file I/O.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace ondrel {

// The category of the one refusal that is no system call's failure: "Not a regular file".
const std::error_category& fileKindCategory() noexcept;

// Reads the whole regular file at `path`. It is opened with O_NONBLOCK and O_NOCTTY, so a FIFO or
// a device opens without waiting for a peer, and checked with fstat before anything is read:
// anything but a regular file (a FIFO, a device, a folder) throws std::system_error
// "open: Not a regular file" of fileKindCategory(). A failed call throws std::system_error naming
// it ("open: No such file or directory", "read: Input/output error").
std::string readRegularFile(const std::filesystem::path& path);

// Reads the whole file at `path` of any kind, waiting for a FIFO's writer as a plain read does
// (for files the user names). Throws std::system_error naming the failed call.
std::string readWholeFile(const std::filesystem::path& path);

// True for the error that readRegularFile() throws for a file that is not a regular file.
bool isNotRegularFile(const std::system_error& error) noexcept;

// Moves a damaged file aside to "<name>.damaged-<UTC time of the wall clock>" (for example
// "playlist.m3u8.damaged-20261216T034512Z"; "-2", "-3", ... are added when that name is taken)
// and gives the new path. Throws std::system_error ("rename: ...") when it cannot be moved.
std::filesystem::path moveDamagedFileAside(const std::filesystem::path& path);

}  // namespace ondrel
