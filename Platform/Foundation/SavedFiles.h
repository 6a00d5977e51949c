// Files the player reads back between runs (its preferences and autosaved playlist) and the files
// it reads beside the user's tracks or is handed by name (playlists, lyrics, covers): only regular
// files are read, never past a size limit fit for their kind, and a damaged file is moved aside
// rather than overwritten, so that nothing the user had is lost.
//
// Pure functions over the file system; any thread; each blocks on its file I/O.
#pragma once

#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace ondrel {

// The category of the one refusal that is no system call's failure: "Not a regular file".
const std::error_category& fileKindCategory() noexcept;

// Reads the whole regular file at `path`, at most `limit` bytes. It is opened with O_NONBLOCK and
// O_NOCTTY, so a FIFO or a device opens without waiting for a peer, and checked with fstat before
// anything is read: anything but a regular file (a FIFO, a device, a folder) throws
// std::system_error "open: Not a regular file" of fileKindCategory(). A file longer than `limit`
// (by its size when opened, or by what it holds when it grew while being read) is not read past
// the limit: one warning names the file and the limit, and std::system_error "read: File too
// large" (EFBIG) is thrown. A failed call throws std::system_error naming it ("open: No such file
// or directory", "read: Input/output error"). At most `limit` bytes are held, plus one buffer.
std::string readRegularFile(const std::filesystem::path& path,
                            std::size_t limit = std::numeric_limits<std::size_t>::max());

// True for the error that readRegularFile() throws for a file that is not a regular file.
bool isNotRegularFile(const std::system_error& error) noexcept;

// Moves a damaged file aside to "<name>.damaged-<UTC time of the wall clock>" (for example
// "playlist.m3u8.damaged-20261216T034512Z"; "-2", "-3", ... are added when that name is taken)
// and gives the new path. Throws std::system_error ("rename: ...") when it cannot be moved.
std::filesystem::path moveDamagedFileAside(const std::filesystem::path& path);

}  // namespace ondrel
