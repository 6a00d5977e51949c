// The phone remote's entry: only the harmless actions whose rows open them to it reach the
// dispatcher, and the cover is named by its file name alone, never by a local path.
#include "OndrelApp/Control/ControlAPI.h"

namespace ondrel {

Task<ControlResponse> ControlAPI::remote(ControlRequest request) {
  std::optional<ControlAction> action = controlAction(request.action);
  if (!action || !actionRow(*action).phone) co_return ControlResponse::failure("The phone remote can't do that.");
  ControlResponse reply = co_await handle(std::move(request));
  if (reply.state && reply.state->artwork) {
    std::optional<URL> cover = URL::fromTextForm(*reply.state->artwork);
    reply.state->artwork = cover ? cover->lastPathComponent() : std::string();
  }
  co_return reply;
}

std::optional<URL> ControlAPI::coverFile() const {
  if (!parts_.covers) return std::nullopt;
  const std::optional<TrackInfo>& track = controller().source().track();
  std::optional<std::string> path = parts_.covers->path(track ? std::optional<URL>(track->url()) : std::nullopt);
  if (!path) return std::nullopt;
  return URL::fileURL(*path);
}

}  // namespace ondrel
