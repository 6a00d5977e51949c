// The answers of the active source that depend on which source plays: each is decided here once,
// and the windows, the menus and the control API ask for it.
#include <QString>

#include "OndrelApp/Sources/SourceInterfaces.h"

namespace ondrel {

std::optional<Playback::StartFailure> ActiveSourceInterface::startFailure() const {
  if (active() || !local_) return std::nullopt;
  return local_->lastStartFailure();
}

bool ActiveSourceInterface::playMayOpenPanel() const {
  return !active() && local_ && local_->playlist().isEmpty();
}

std::optional<std::size_t> ActiveSourceInterface::playlistNumber() const {
  if (active() || !local_) return std::nullopt;
  return local_->currentNumber();
}

std::optional<PlaylistItem> ActiveSourceInterface::upNext() const {
  if (active() || !local_) return std::nullopt;
  return local_->upNext();
}

std::optional<std::string> ActiveSourceInterface::placeholderText() const {
  auto plugin = active();
  if (!plugin || plugin->track()) return std::nullopt;
  if (auto message = plugin->message(); message && !message->empty())
    return QString::fromStdString(*message).toUpper().toStdString();
  return plugin->pluginName();
}

const TrackInfo* ActiveSourceInterface::tooltipTrack() const {
  if (auto plugin = active(); plugin && plugin->state() != PlaybackState::stopped)
    return plugin->track() ? &*plugin->track() : nullptr;
  const AudioPlayer& local = player();
  if (local.state() != PlaybackState::stopped && local.track()) return &*local.track();
  return nullptr;
}

}  // namespace ondrel
