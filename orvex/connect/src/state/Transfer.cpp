// Playback handed over by another device: the player flags, options, origin and context taken
// over first, the current track, queue, shuffle and position once the context is resolved.
#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/dealer/JsonNode.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

using spotify::connectstate::ProvidedTrack;
using spotify::player::proto::TransferState;

namespace {

auto transfer_log() { return core::logger("orvex_connect::state::transfer"); }

// The value comes from another device, so it is shortened and quoted before it reaches the log.
std::string debug_optional(const std::optional<std::string>& value) {
    return value ? "Some(" + core::debug_quote(core::log_excerpt(*value)) + ")" : "None";
}

}  // namespace

// First half of a transfer: takes over what needs no resolved context and leaves the track, queue
// and position to finish_transfer. Options, origin, suppressions and session context are cleared
// from the message once copied, so later readers of the same message no longer find them there.
void ConnectState::handle_initial_transfer(TransferState& transfer, const std::optional<std::string>& context_uri) {
    std::optional<std::map<std::string, std::string>> kept_metadata;
    if (context) kept_metadata = context->metadata;

    auto& p = player_mut();
    p.set_is_buffering(false);
    if (transfer.has_options()) {
        const auto& o = transfer.options();
        auto* options = p.mutable_options();
        options->set_shuffling_context(o.shuffling_context());
        options->set_repeating_context(o.repeating_context());
        options->set_repeating_track(o.repeating_track());
        if (o.has_playback_speed()) {
            options->set_playback_speed(o.playback_speed());
        } else {
            options->clear_playback_speed();
        }
        // The modes are replaced as a whole, so none of this device's earlier ones remain.
        options->mutable_modes()->clear();
        for (const auto& [k, v] : o.modes()) (*options->mutable_modes())[k] = v;
        transfer.clear_options();
    }
    const auto& playback = transfer.playback();
    p.set_is_paused(playback.is_paused());
    p.set_is_playing(!playback.is_paused());
    // A missing speed and a speed of 0 both become 1.0; 0.5 is kept.
    p.set_playback_speed(playback.has_playback_speed() && playback.playback_speed() != 0 ? playback.playback_speed() : 1.0);

    std::optional<std::uint64_t> seed;
    std::optional<std::string> initial_track;
    if (transfer.has_current_session()) {
        auto* session = transfer.mutable_current_session();
        if (session->has_play_origin()) {
            spotify::connectstate::PlayOrigin origin;
            copy_by_field_name(session->play_origin(), origin);
            *p.mutable_play_origin() = std::move(origin);
            session->clear_play_origin();
        } else {
            p.clear_play_origin();
        }
        if (session->has_suppressions()) {
            auto* suppressions = p.mutable_suppressions();
            suppressions->Clear();
            for (const auto& provider : session->suppressions().providers()) suppressions->add_providers(provider);
            session->clear_suppressions();
        } else {
            p.clear_suppressions();
        }
        // A reference into the session's context, so the seed and the initial track have to be
        // read before clear_context below.
        const auto& metadata = session->context().metadata();
        auto seed_entry = metadata.find("shuffle_seed");
        const std::optional<std::string> seed_text =
            seed_entry != metadata.end() ? std::optional(seed_entry->second) : std::nullopt;
        if (transfer_log()->should_log(spdlog::level::trace)) {
            transfer_log()->trace("shuffle_seed: <{}> (spotify), <{}> (own)",
                         debug_optional(session->has_shuffle_seed() ? std::optional(session->shuffle_seed()) : std::nullopt),
                         debug_optional(seed_text));
        }
        // A seed that is not a plain unsigned number leaves seed empty, and the order is then not
        // restored.
        if (seed_text) seed = parse_unsigned(*seed_text);
        auto initial = metadata.find("initial_track");
        if (initial != metadata.end()) initial_track = initial->second;
        if (session->has_context()) {
            auto& ctx = *session->mutable_context();
            if (ctx.has_restrictions()) {
                spotify::connectstate::Restrictions restrictions;
                copy_by_field_name(ctx.restrictions(), restrictions);
                *p.mutable_restrictions() = std::move(restrictions);
            } else {
                p.clear_restrictions();
            }
            // Merged key by key: existing keys missing from the transfer stay.
            for (const auto& [k, v] : ctx.metadata()) (*p.mutable_context_metadata())[k] = v;
            session->clear_context();
        }
    }
    const std::string uri = context_uri.value_or("spotify:unknown");
    p.set_context_url("context://" + uri);
    p.set_context_uri(uri);
    // Written last, so on a shared key the metadata of the context already loaded here wins over
    // the transferred value.
    if (kept_metadata) {
        for (const auto& [k, v] : *kept_metadata) (*p.mutable_context_metadata())[k] = v;
    }
    // Restoring a shuffle takes both values. With either missing, an older pending one is dropped
    // so that finish_transfer cannot apply it to this playback.
    if (initial_track && seed) {
        transfer_shuffle = TransferShuffle{*initial_track, *seed};
    } else {
        transfer_shuffle.reset();
    }
    clear_prev_track();
    // Queued tracks at the front are kept by this call.
    clear_next_tracks();
    update_queue_revision();
}

// When the other device was playing from its queue, the queue's first entry is the current track
// and is marked as queued; otherwise the playback's current track is used. Throws if the chosen
// place holds no track.
ProvidedTrack ConnectState::current_track_from_transfer(const TransferState& transfer) const {
    const spotify::player::proto::ContextTrack* track = nullptr;
    std::optional<Provider> provider;
    if (transfer.queue().is_playing_queue()) {
        transfer_log()->debug("transfer track was used from the queue");
        if (transfer.queue().tracks_size() > 0) track = &transfer.queue().tracks(0);
        provider = Provider::Queue;
    } else {
        transfer_log()->debug("transfer track was the current track");
        if (transfer.playback().has_current_track()) track = &transfer.playback().current_track();
    }
    if (!track) throw core::Error(StateError::could_not_resolve_track_from_transfer());
    const auto& session_context = transfer.current_session().context();
    const std::optional<std::string> uri =
        session_context.has_uri() ? std::optional(session_context.uri()) : std::nullopt;
    return context_to_provided_track(*track, uri, std::nullopt, nullptr, provider);
}

// Second half of a transfer, run once the context is loaded. It picks the context, finds the
// track's position there, adds the queue and then builds the lists, shuffled or in order.
void ConnectState::finish_transfer(const TransferState& transfer) {
    const ProvidedTrack track = player().has_track() ? player().track() : current_track_from_transfer(transfer);
    // A current track marked as autoplay belongs to the autoplay context; anything else is looked
    // up in the default one.
    const ContextKind kind = has_mark(player().track(), kIsAutoplay) ? ContextKind::Autoplay : ContextKind::Default;
    set_active_context(kind);
    fill_up_context = kind;
    const LoadedContext& ctx = get_context(kind);
    const auto& items = ctx.tracks.items;

    std::optional<std::size_t> index;
    const auto& session = transfer.current_session();
    if (session.has_current_uid() && is_queued(track)) {
        for (std::size_t p = 0; p < items.size(); ++p) {
            if (items[p].uid() == session.current_uid()) {
                // While a queue track plays, the session's uid names a context track. One place
                // before it is used because the fill-up starts one after the index: a match at 4
                // gives 3, and the next tracks begin at 4. A match at 0 stays 0.
                index = p > 0 ? p - 1 : 0;
                break;
            }
        }
    } else {
        for (std::size_t p = 0; p < items.size(); ++p) {
            // Either the uri or the uid is enough, and the first match wins.
            if (items[p].uri() == track.uri() || items[p].uid() == track.uid()) {
                index = p;
                break;
            }
        }
    }
    transfer_log()->debug("active track is <{}> with index {} in {} context, has {} tracks", track.uri(),
                 index ? std::to_string(*index) : StateError::can_not_find_track_in_context(std::nullopt, items.size()).display(),
                 display(kind), items.size());

    // A track already in the player is kept.
    if (!player().has_track()) set_track(track);
    if (index) set_index_track(static_cast<std::uint32_t>(*index));
    transfer_log()->debug("setting up next and prev: index is at {} while shuffle {}", debug_option(index),
                 player().options().shuffling_context());

    const auto& queued = transfer.queue().tracks();
    // Entry 0 is the track now playing when the queue was in use, so adding it again would play it
    // twice.
    const int first = transfer.queue().is_playing_queue() ? 1 : 0;
    for (int i = first; i < queued.size(); ++i) {
        try {
            // Queued before the lists are built below, so the context tracks fill only the room
            // left behind them. No revision per track: without shuffle, the fill-up at the end
            // renews it once.
            add_to_queue(context_to_provided_track(queued.Get(i), player().context_uri(), std::nullopt, nullptr, Provider::Queue),
                         false);
        } catch (const core::Error&) {
            // a queued track that does not convert is left out
        }
    }

    if (player().options().shuffling_context()) {
        set_current_track(index.value_or(0));
        set_shuffle(true);
        // Moving from an optional leaves it holding a value, so the reset is what makes the saved
        // shuffle count only once.
        auto kept = std::move(transfer_shuffle);
        transfer_shuffle.reset();
        if (kept) {
            // The initial track and seed bring back the other device's order; without them a new
            // order is drawn.
            shuffle_restore(kept->initial_track, kept->seed);
        } else {
            shuffle_new();
        }
    } else {
        // Without a match this starts at position 0.
        reset_playback_to_position(index);
    }
    update_restrictions();
}

// Writes only the options that are set, as strings, with a comma before each but the first. With
// none set the result is {"transfer_options":{}}.
std::string TransferRequest::to_json() const {
    std::string inner;
    auto add = [&](const char* name, const std::optional<std::string>& value) {
        if (!value) return;
        if (!inner.empty()) inner += ',';
        inner += '"';
        inner += name;
        inner += "\":";
        // The value goes through JsonNode so that quotes and similar characters in it are written
        // as valid JSON; the names are fixed literals and need no such step.
        core::JsonNode text;
        text.kind = core::JsonNode::Kind::String;
        text.string = *value;
        inner += text.dump();
    };
    add("restore_paused", transfer_options.restore_paused);
    add("restore_position", transfer_options.restore_position);
    add("restore_track", transfer_options.restore_track);
    add("retain_session", transfer_options.retain_session);
    return "{\"transfer_options\":{" + inner + "}}";
}

// Unlike the JSON form this also shows unset options, as None.
std::string TransferRequest::debug() const {
    auto opt = [](const std::optional<std::string>& v) { return v ? "Some(" + core::debug_quote(*v) + ")" : std::string("None"); };
    return "TransferRequest { transfer_options: TransferOptions { restore_paused: " + opt(transfer_options.restore_paused) +
           ", restore_position: " + opt(transfer_options.restore_position) + ", restore_track: " +
           opt(transfer_options.restore_track) + ", retain_session: " + opt(transfer_options.retain_session) + " } }";
}

}  // namespace orvex::connect
