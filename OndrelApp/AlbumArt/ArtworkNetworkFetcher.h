// Artwork addresses fetched over the network. The downloads themselves (Qt Network, with the
// limits that an address from outside needs: no cookies and no cache, TLS checked against the
// system's certificates, redirects only to http or https and never from https down to http, at
// most `maxRedirects`, a body larger than CoverArt::maxEncodedBytes abandoned at that size, the
// whole download abandoned after `timeLimit` seconds) live in the module
// ondrel_artwork_downloads.so, which this fetcher loads on its first fetch (see
// OndrelApp/ArtworkDownloads/ArtworkDownloads.h): a start of the player that downloads no
// artwork maps no network library.
//
// The module is looked for in lib/ondrel of the tree the player runs from (the build tree mirrors
// an install tree). It is loaded once; when it cannot be, the system log gets one line naming it
// and the loader's error, and every fetch answers none, as a failed download does.
//
// Threads: main thread only (the thread of the Qt application); answers come from Qt's event
// loop, or from the main queue when the module is missing. Never throws but std::bad_alloc.
#pragma once

#include <filesystem>
#include <memory>

#include "OndrelApp/AlbumArt/AlbumArt.h"

namespace ondrel {

class ArtworkDownloads;

class ArtworkNetworkFetcher final : public ArtworkFetcher {
 public:
  static constexpr double defaultTimeLimit = 20;
  static constexpr int maxRedirects = 5;
  static constexpr const char* moduleName = "ondrel_artwork_downloads.so";

  // The module beside a given program: <program's folder>/../lib/ondrel/<moduleName>.
  static std::filesystem::path modulePath(const std::filesystem::path& executable);
  // The module beside the running program (found through /proc/self/exe).
  static std::filesystem::path modulePath();

  // `module`: the module to load; empty: modulePath().
  explicit ArtworkNetworkFetcher(double timeLimit = defaultTimeLimit, std::filesystem::path module = {});
  ~ArtworkNetworkFetcher() override;

  Cancel fetch(const URL& address, Done done) override;

 private:
  // Loads the module and makes the downloads, the first time; afterwards answers what it did.
  ArtworkDownloads* downloads();

  double timeLimit_;
  std::filesystem::path module_;
  bool loaded_ = false;  // the load was tried
  std::unique_ptr<ArtworkDownloads> downloads_;
};

}  // namespace ondrel
