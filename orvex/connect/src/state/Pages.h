// The list operations that move tracks between a context's pages, the player state's tracks and
// the small derived lists of events and of the context resolver. Called on the connect control task.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context.pb.h"
#include "player.pb.h"
#include "orvex/connect/src/state/Provider.h"

namespace orvex::connect {

class ConnectState;

// Set-aside pages of a context update: pages with tracks are appended to the default context
// (a failure is dropped); a page without tracks gives its page URL as a context URI ("hm://"
// removed, every "/" made ":"); a page with neither is logged and skipped.
std::vector<std::string> collect_page_uris(std::vector<spotify::player::proto::ContextPage> pages, ConnectState& state);

// The page's tracks converted in order; a track that does not convert is logged and left out.
std::vector<spotify::connectstate::ProvidedTrack> provided_tracks_from_page(
    const spotify::player::proto::ContextPage& page, const ConnectState& state, const std::optional<std::string>& context_uri,
    std::optional<std::size_t> start, const std::map<std::string, std::string>& page_metadata,
    std::optional<Provider> provider);

// Every track of every page, in order.
std::vector<spotify::player::proto::ContextTrack> transfer_context_tracks(
    const google::protobuf::RepeatedPtrField<spotify::player::proto::ContextPage>& pages);

// Copies of the tracks at max(0, p - limit) .. p - 1.
std::vector<spotify::connectstate::ProvidedTrack> previous_track_window(
    const std::vector<spotify::connectstate::ProvidedTrack>& tracks, std::size_t p, std::size_t limit);

std::vector<std::string> track_uri_list(const google::protobuf::RepeatedPtrField<spotify::connectstate::ProvidedTrack>& tracks);

// (uri, provider) of each track.
std::vector<std::pair<std::string, std::string>> queue_event_entries(
    const google::protobuf::RepeatedPtrField<spotify::connectstate::ProvidedTrack>& tracks);

// A page's debug form for log lines (outside values are cut and escaped).
std::string debug_page(const spotify::player::proto::ContextPage& page);

}  // namespace orvex::connect
