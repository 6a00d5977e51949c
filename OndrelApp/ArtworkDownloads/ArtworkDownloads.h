// What the player and the artwork downloads module (ondrel_artwork_downloads.so) share. The module
// holds the player's only use of Qt Network; the player loads it on its first artwork download, so
// that Qt Network and what it links (Kerberos, the proxy resolver) are not mapped at every start.
// The player exports no symbols: this header holds only standard types and the name and type of
// the module's one C entry, and the module links no library of the player.
//
// Threads: main thread only (the thread of the Qt application); answers come from Qt's event
// loop. Never throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace ondrel {

// Plain GETs of absolute http and https addresses.
class ArtworkDownloads {
 public:
  struct Answer {
    int status = 0;    // the HTTP status
    std::string body;  // the whole body
  };
  // Runs once on the main thread: the answer, or none when the download failed or was abandoned.
  using Done = std::function<void(std::optional<Answer>)>;
  // Stops a download: `done` is not called after it. Safe to call more than once, and after `done`.
  using Cancel = std::function<void()>;

  virtual ~ArtworkDownloads() = default;
  // Starts a GET of `address`. Never calls `done` before returning.
  virtual Cancel get(const std::string& address, Done done) = 0;
};

}  // namespace ondrel

// The module's entry, under the name in `ondrelArtworkDownloadsEntry`: a new downloads object that
// the caller owns. A download is abandoned after `timeLimit` seconds, at a body larger than
// `maxBodyBytes`, and after more than `maxRedirects` redirects. The name carries the version of
// this header, so that a module built against another one is not found rather than misread.
using OndrelArtworkDownloadsMake = ondrel::ArtworkDownloads* (*)(double timeLimit, std::size_t maxBodyBytes,
                                                                 int maxRedirects);
inline constexpr const char* ondrelArtworkDownloadsEntry = "ondrel_artwork_downloads_make_1";
