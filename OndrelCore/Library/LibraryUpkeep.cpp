// The facade's upkeep: the folder watcher and the reconcile timer, set up by the begin handler of a
// scan and stopped with the scanning, and the hooks for the system's volume and wake notices.
#include "OndrelCore/Library/Library.h"

namespace ondrel {

void Library::upkeep(const URL& folder, bool isNetwork) {
  if (!watcher_ || !(watcher_->folder == folder)) {
    if (watcher_) {
      watcher_->stop();
      watcher_.reset();
    }
    if (!isNetwork) {
      std::weak_ptr<Library> weak = weak_from_this();
      MainQueue* queue = &MainQueue::shared();
      // Called on the watcher's thread: the request is made on the main thread.
      auto onChange = [weak, queue](const LibraryWatcher::Change& change) {
        Request wish;
        if (change.kind == LibraryWatcher::Change::Kind::folders && !change.paths.contains("")) {
          wish.folders = change.paths;
        }
        queue->post([weak, wish] {
          if (auto self = weak.lock()) self->request(wish);
        });
      };
      if (std::function<void()> stop = options_.makeWatcher(folder, watcherLatency, onChange)) {
        watcher_ = Watching{folder, std::move(stop)};
      }
    }
  }
  if (!reconcile_) {
    std::weak_ptr<Library> weak = weak_from_this();
    double interval = isNetwork ? networkReconcileInterval : localReconcileInterval;
    reconcile_.emplace(MainQueue::shared().repeat(interval, [weak] {
      if (auto self = weak.lock()) self->request({std::nullopt, false});
    }));
  }
}

void Library::stopWatcherAndTimer() {
  if (watcher_) {
    watcher_->stop();
    watcher_.reset();
  }
  reconcile_.reset();
}

void Library::volumeDidMount() {
  if (state_.kind == State::Kind::offline || state_.kind == State::Kind::needsAccess) request({std::nullopt, false});
}

void Library::volumeWillUnmount(const std::string& mountPoint) {
  if (!folder_) return;
  auto lies = [&](std::string path) {
    if (path.size() > 1 && path.ends_with('/')) path.pop_back();
    std::string point = mountPoint;
    if (point.size() > 1 && point.ends_with('/')) point.pop_back();
    if (path.empty() || point.empty()) return false;
    return path == point || path.starts_with(point + "/");
  };
  if (!lies(folder_->path()) && !lies(realFolder_)) return;
  stopScanning();
  setState(State::of(State::Kind::offline));
}

void Library::systemDidWake() {
  if (isNetwork_) request({std::nullopt, false});
}

}  // namespace ondrel
