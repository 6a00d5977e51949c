/*
 * Builds the table from local URI to path by walking each source folder depth first and probing
 * the files with an accepted extension. The key comes from a file's tags and length, so the walk
 * has to open each of those files. A file that cannot be probed costs only its own entry. A folder
 * that cannot be listed ends its source, but the entries added before stay and the next source is
 * still walked.
 */
#include "orvex/playback/src/local_file/LocalFileLookup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/error/IoError.h"
#include "orvex/core/src/http/PercentEncoding.h"
#include "orvex/playback/src/decoder/PacketDecoder.h"
#include "orvex/playback/src/local_file/FileSource.h"

namespace fs = std::filesystem;

namespace orvex::playback {
namespace {

std::shared_ptr<spdlog::logger> local_file_lookup_log() { return core::logger("orvex_playback::local_file"); }

using OnPath = std::set<std::pair<dev_t, ino_t>>;

// Compares in lower case without the dot: "Song.MP3" gives ".MP3", then "mp3". The size check
// refuses a name with no extension or only a final dot.
bool accepted_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == "mp3" || extension == "mp4" || extension == "m4p" || extension == "flac";
}

// A failure to list a folder, which ends the visit of its whole source.
struct VisitFailure {
    std::string text;
};

void visit(const fs::path& folder, LocalFileLookup& table, OnPath& on_path) {
    // stat follows links, so a link has the device and inode of its target: /music/a/loop pointing
    // to /music is found in the set and skipped.
    struct stat self {};
    if (::stat(folder.c_str(), &self) != 0) throw VisitFailure{core::IoError::from_errno(errno).display()};
    // A folder already on the path (a link to itself or to a parent) is not entered again.
    const auto id = std::make_pair(self.st_dev, self.st_ino);
    if (on_path.count(id)) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw VisitFailure{core::IoError::from_errno(ec.value()).display()};
    on_path.insert(id);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
            visit(entry.path(), table, on_path);
        } else if (accepted_extension(entry.path())) {
            try {
                table.insert_or_assign(local_file_uri(entry.path()), entry.path());
            } catch (const core::Error& e) {
                local_file_lookup_log()->warn("Failed to determine URI of local file {}: {}", entry.path().string(), e.display());
            }
        }
    }
    // The set holds only the current chain of parents, so a folder reached again through a sibling
    // link is walked again.
    on_path.erase(id);
    // A failed increment turns the iterator into the end one, so the loop stops as if finished and
    // only ec tells the difference.
    if (ec) throw VisitFailure{core::IoError::from_errno(ec.value()).display()};
}

}  // namespace

std::string form_urlencode(std::string_view text) { return core::percent_encode(text, "*-._", true); }

core::SpotifyUri local_file_uri(const fs::path& path) {
    const std::string extension = path.extension().empty() ? std::string() : path.extension().string().substr(1);
    const LocalFileProbe probe = probe_local_file(std::make_unique<FileSource>(path), extension);
    // A missing tag becomes an empty field, so untagged files of equal whole seconds share one
    // URI. The cast drops the fraction: 215.9 becomes 215.
    return core::SpotifyUri::Local{form_urlencode(probe.artist.value_or("")), form_urlencode(probe.album.value_or("")),
                                   form_urlencode(probe.title.value_or("")),
                                   std::chrono::seconds(static_cast<std::int64_t>(probe.duration_s))};
}

std::shared_ptr<const LocalFileLookup> create_local_file_lookup(const std::vector<fs::path>& directories) {
    auto table = std::make_shared<LocalFileLookup>();
    for (const fs::path& source : directories) {
        std::error_code ec;
        if (!fs::is_directory(source, ec)) {
            local_file_lookup_log()->warn("Ignoring local file source {}: not a directory", source.string());
            continue;
        }
        // Each source needs a fresh set, because a VisitFailure skips the erase calls and leaves
        // its folders behind.
        OnPath on_path;
        try {
            visit(source, *table, on_path);
        } catch (const VisitFailure& failure) {
            local_file_lookup_log()->warn("Failed to load entries from local file source {}: {}", source.string(), failure.text);
        }
    }
    return table;
}

}  // namespace orvex::playback
