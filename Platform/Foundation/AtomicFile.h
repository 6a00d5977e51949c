// Writing a whole file so that readers see either the old contents or the new, never a mix: the
// bytes go to a temporary file in the same folder, which is flushed to disk and renamed over the
// target; the folder is flushed too, so that the rename survives a crash.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ondrel {

struct AtomicWriteOptions {
  // Permission bits of a new file; a file that exists keeps its own bits.
  mode_t newFileMode = 0644;
  // The temporary file's name in the target's folder; empty: a hidden unique name made from the
  // target's name. A given name must not exist yet.
  std::string temporaryName;
};

// Replaces (or creates) `path` with `bytes`. On failure the target is as it was and the temporary
// file is removed. Throws std::system_error whose what() is the failing call's name, a colon, a
// blank and the system's text ("rename: Is a directory"). Any thread; blocks on file I/O.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// The same for a copy of the file at `source`, streamed in pieces (memory stays small whatever its
// size); a failed read of the source throws "read: ..." ("open: ..." when it cannot be opened).
void copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& path,
                        const AtomicWriteOptions& options = {});

// Removes the temporaries that writeFileAtomically() makes for `path` under a generated name
// (".<name>.XXXXXX" in its folder) and that were last changed before `before`: what a write
// killed midway left behind. A caller passes the time its own process started, so that no write
// of its own is touched. Gives the number removed; failures are skipped (never throws). Any
// thread; blocks on the folder's listing.
std::size_t removeStaleTemporaries(const std::filesystem::path& path, std::filesystem::file_time_type before);

}  // namespace ondrel
