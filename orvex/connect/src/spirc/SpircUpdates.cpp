// What arrives in the background: fetched contexts, autoplay when the queue runs dry, the queue
// event, and the session, playlist and account-attribute pushes.
#include <nlohmann/json.hpp>

#include "playlist_modification.pb.h"
#include "user_attributes.pb.h"
#include "orvex/connect/src/spirc/SpircTask.h"
#include "orvex/connect/src/state/Pages.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

namespace pp = spotify::player::proto;

namespace {

auto spirc_updates_log() { return core::logger("orvex_connect::spirc"); }

std::string session_reason_debug(int reason) {
    // The generated name function gives an empty string for a number the enum does not have, so
    // such a number is written out instead.
    if (socialconnect::SessionUpdateReason_IsValid(reason)) return socialconnect::SessionUpdateReason_Name(reason);
    return "Unknown(" + std::to_string(reason) + ")";
}

}  // namespace

// Takes the outcome of one fetch: either a context or a failure, where a null failure with no
// context also counts as failed. Returns true only when the resolver reports that it has finished,
// which is also when autoplay is checked and the queue event goes out.
bool SpircTask::handle_next_context(std::optional<pp::Context> context, const core::Error* failure) {
    if (failure || !context) {
        // The entry is marked first so that the clean-up after it can see the mark.
        resolver_.mark_next_unavailable();
        resolver_.remove_used_and_invalid();
        spirc_updates_log()->error("{}", failure ? failure->display() : std::string("no context"));
        return false;
    }
    // Logged before the context is moved into the resolver, after which its URI can no longer be
    // relied on.
    spirc_updates_log()->debug("handling next context {}",
                 debug_option(context->has_uri() ? std::optional<std::string>(core::log_excerpt(context->uri())) : std::nullopt));
    try {
        if (auto more = resolver_.apply_next_context(connect_state_, std::move(*context))) {
            // Applying one context can bring up further ones to resolve; they join the queue.
            for (auto& entry : *more) resolver_.add(std::move(entry));
        }
    } catch (const core::Error& e) {
        // A context that cannot be applied is only logged: the finish check and the clean-up below
        // still run, so its entry does not hold up the ones behind it.
        spirc_updates_log()->error("{}", e.display());
    }
    // transfer_state_ is the transfer that handle_transfer set aside until its context was
    // resolved.
    const bool finished = resolver_.try_finish(connect_state_, transfer_state_);
    if (finished) {
        add_autoplay_resolving_when_required();
        emit_set_queue_event();
    }
    resolver_.remove_used_and_invalid();
    return finished;
}

// Queues an autoplay resolve for the current context when the upcoming tracks run low. Callers
// need no checks of their own, as every condition is tested here.
void SpircTask::add_autoplay_resolving_when_required() {
    const auto& player = connect_state_.player();
    // Example: with 2 next tracks nothing happens, with 1 or 0 the resolve is queued. Without a
    // context URI there is nothing to ask autoplay for.
    if (player.next_tracks_size() >= 2 || !session_.autoplay() || player.context_uri().empty()) return;
    const std::string& current = current_track().uri();
    // The first autoplay tracks replace the missing or empty context; later ones are appended, so
    // those already there are kept.
    const bool empty_autoplay = !connect_state_.autoplay_context || connect_state_.autoplay_context->tracks.items.empty();
    resolver_.add(ResolveContext::from_uri(player.context_uri(), UpdateKind::Autoplay,
                                           empty_autoplay ? ResolveAction::Replace : ResolveAction::Append,
                                           current.empty() ? std::nullopt : std::optional<std::string>(current)));
}

void SpircTask::emit_set_queue_event() {
    if (!emit_set_queue_events_) return;
    const auto& player = connect_state_.player();
    std::optional<playback::TextPair> current;
    // With no current track the event carries an empty optional, not a pair of empty strings.
    if (player.has_track()) current = playback::TextPair{player.track().uri(), player.track().provider()};
    player_->emit_set_queue_event(player.context_uri(), std::move(current), queue_event_entries(player.prev_tracks()),
                                  queue_event_entries(player.next_tracks()));
}

// Follows the session id of a session that this device hosts. An update that could not be parsed,
// has no session or names another host, or none, changes nothing.
void SpircTask::handle_session_update(const SessionUpdateItem& item) {
    if (!item.update) {
        // Printing the parsed JSON again strips its whitespace for the log. Text that is not JSON
        // is kept as it came and is still searched below.
        std::string compact = item.raw_json;
        try {
            compact = nlohmann::json::parse(item.raw_json).dump();
        } catch (const nlohmann::json::exception&) {
        }
        // This kind of message is expected here and not worth a warning, so it is logged at debug
        // level.
        if (compact.find("WIFI_BROADCAST_CHANGED") != std::string::npos) {
            spirc_updates_log()->debug("Received SessionUpdate::{}", "WIFI_BROADCAST_CHANGED");
        } else {
            spirc_updates_log()->warn("SessionUpdate couldn't be parse correctly: {}", core::log_excerpt(compact));
        }
        return;
    }
    if (!item.update->has_session()) return;
    const auto& session = item.update->session();
    const std::string reason = session_reason_debug(item.update->reason());
    if (!session.has_host_active_device_id() || session.host_active_device_id() != session_.config().device_id) {
        spirc_updates_log()->debug("session update: <{}> from active session host: <{}>", reason,
                     session.has_host_active_device_id()
                         ? "Some(" + core::debug_quote(core::log_excerpt(session.host_active_device_id())) + ")"
                         : std::string("None"));
        return;
    }
    const std::string current = session_.session_id();
    spirc_updates_log()->info("session update: <{}> for self, current session_id {}, new session_id {}", reason, core::log_excerpt(current),
                core::log_excerpt(session.session_id()));
    // The id lives in two places, the session and the published player state, and both are changed
    // together. ConnectState::reset carries on the one in the player state.
    if (current != session.session_id()) {
        session_.set_session_id(session.session_id());
        connect_state_.player_mut().set_session_id(session.session_id());
    }
}

// Uses the push only as a signal: the change it describes is not applied, the whole context is
// resolved again instead. Playlists other than the current context are ignored, and a push without
// a URI throws.
void SpircTask::handle_playlist_modification(const spotify::playlist4::PlaylistModificationInfo& info) {
    if (!info.has_uri()) throw core::Error(SpircError::no_uri("playlist modification"));
    const std::string& uri = info.uri();
    core::check_utf8(uri);
    if (uri != connect_state_.player().context_uri()) {
        spirc_updates_log()->debug("ignoring playlist modification update for playlist <{}>, because it isn't the current context",
                     core::log_excerpt(uri));
        return;
    }
    spirc_updates_log()->debug("playlist modification for current context: {}", core::log_excerpt(uri));
    const std::string& current = current_track().uri();
    // The current track goes along as the fallback, or none if its URI is empty.
    resolver_.add(ResolveContext::from_uri(uri, UpdateKind::Default, ResolveAction::Replace,
                                           current.empty() ? std::nullopt : std::optional<std::string>(current)));
}

void SpircTask::handle_user_attributes_update(const spotify::user_attributes::UserAttributesUpdate& update) {
    spirc_updates_log()->trace("Received attributes update: {}", core::log_excerpt(update.DebugString()));
    core::AccountAttributes pairs;
    for (const auto& [key, value] : update.pairs()) pairs[key] = value;
    session_.set_user_attributes(pairs);
}

// A mutation names the attributes that changed but not their values, so the new value is worked
// out from the stored one.
void SpircTask::handle_user_attributes_mutation(const spotify::user_attributes::UserAttributesMutation& mutation) {
    for (const auto& field : mutation.fields()) {
        const std::string& name = field.name();
        // An autoplay setting that is on in the config wins over the account, so the field is
        // skipped before the stored attribute is touched.
        if (name == "autoplay" && session_.config().autoplay) {
            spirc_updates_log()->trace("Autoplay override active. Ignoring mutation.");
            continue;
        }
        // A copy, taken anew for each field: the iterator below points into it and must not depend
        // on the session's own map, which set_user_attribute changes.
        const auto attributes = session_.user_data().attributes;
        const auto found = attributes.find(name);
        if (found == attributes.end()) {
            spirc_updates_log()->trace("Received attribute mutation for {} but key was not found!", core::log_excerpt(name));
            continue;
        }
        const std::string old_value = found->second;
        // Only the switches flip: "0" becomes "1" and "1" becomes "0". Any other value, such as a
        // country code, stays as it is.
        const std::string new_value = old_value == "0" ? "1" : old_value == "1" ? "0" : old_value;
        session_.set_user_attribute(name, new_value);
        spirc_updates_log()->trace("Received attribute mutation, {} was {} is now {}", core::log_excerpt(name), core::log_excerpt(old_value),
                     core::log_excerpt(new_value));
        // Only switching the filter on is announced from here; switching it off just changes the
        // attribute.
        if (name == "filter-explicit-content" && new_value == "1") player_->emit_filter_explicit_content_changed_event(true);
        // The comparison keeps a value that is neither "0" nor "1" from raising an event. After
        // switching on, a queue that is already short gets its autoplay resolve at once; the call
        // tests the session's autoplay setting itself.
        if (name == "autoplay" && new_value != old_value) {
            player_->emit_auto_play_changed_event(new_value == "1");
            add_autoplay_resolving_when_required();
        }
    }
}

}  // namespace orvex::connect
