#include "OndrelApp/AlbumArt/ArtworkNetworkFetcher.h"

#include <dlfcn.h>

#include <utility>

#include "OndrelApp/ArtworkDownloads/ArtworkDownloads.h"
#include "OndrelApp/Dialogs/InstallTree.h"
#include "OndrelCore/Tracks/CoverArt.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"

namespace ondrel {

namespace fs = std::filesystem;

fs::path ArtworkNetworkFetcher::modulePath(const fs::path& executable) {
  return (InstallTree::root(executable) / "lib" / "ondrel" / moduleName).lexically_normal();
}

fs::path ArtworkNetworkFetcher::modulePath() { return modulePath(InstallTree::runningExecutable()); }

ArtworkNetworkFetcher::ArtworkNetworkFetcher(double timeLimit, fs::path module)
    : timeLimit_(timeLimit), module_(std::move(module)) {}

ArtworkNetworkFetcher::~ArtworkNetworkFetcher() = default;

ArtworkDownloads* ArtworkNetworkFetcher::downloads() {
  if (std::exchange(loaded_, true)) return downloads_.get();
  if (module_.empty()) module_ = modulePath();
  // The module stays loaded for the life of the process: Qt keeps types and plugins of its own
  // registered from it, and the downloads' callbacks are code of the module.
  void* handle = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto make = handle ? reinterpret_cast<OndrelArtworkDownloadsMake>(::dlsym(handle, ondrelArtworkDownloadsEntry))
                     : nullptr;
  if (!make) {
    const char* error = ::dlerror();
    logError("Artwork downloads unavailable: {} could not be loaded: {}", module_.string(),
             error ? error : "no entry");
    return nullptr;
  }
  downloads_.reset(make(timeLimit_, CoverArt::maxEncodedBytes, maxRedirects));
  return downloads_.get();
}

ArtworkFetcher::Cancel ArtworkNetworkFetcher::fetch(const URL& address, Done done) {
  if (ArtworkDownloads* network = downloads()) {
    return network->get(address.absoluteString(), std::move(done));
  }
  // No module: the answer of a failed download, after returning.
  auto pending = std::make_shared<Done>(std::move(done));
  MainQueue::shared().post([pending] {
    if (Done answer = std::exchange(*pending, nullptr)) answer(std::nullopt);
  });
  return [pending] { *pending = nullptr; };
}

}  // namespace ondrel
