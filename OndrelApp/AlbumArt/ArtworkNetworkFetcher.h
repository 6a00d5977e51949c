// Artwork addresses fetched over the network (Qt's QNetworkAccessManager). An address comes from
// outside (a plugin's track, a radio directory entry), so each download is one plain GET with
// limits of its own: no cookies and no cache, TLS checked against the system's certificates,
// redirects only to http or https and never from https down to http (at most 5), a body larger
// than CoverArt::maxEncodedBytes abandoned at that size, and the whole download abandoned after
// `timeLimit` seconds. An abandoned download reports a failure.
//
// Threads: main thread only (the thread of the Qt application); answers come from Qt's event
// loop. Never throws but std::bad_alloc.
#pragma once

#include <memory>

#include "OndrelApp/AlbumArt/AlbumArt.h"

class QNetworkAccessManager;

namespace ondrel {

class ArtworkNetworkFetcher final : public ArtworkFetcher {
 public:
  static constexpr double defaultTimeLimit = 20;
  static constexpr int maxRedirects = 5;

  explicit ArtworkNetworkFetcher(double timeLimit = defaultTimeLimit);
  ~ArtworkNetworkFetcher() override;

  Cancel fetch(const URL& address, Done done) override;

 private:
  class Download;
  double timeLimit_;
  std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace ondrel
