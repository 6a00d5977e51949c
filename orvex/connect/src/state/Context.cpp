// Contexts: a resolved context becomes a LoadedContext of ProvidedTracks, later versions of the
// same context are merged, and the active context (default or autoplay) is chosen.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/connect/src/state/Pages.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/id/Uuid.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

using spotify::connectstate::ProvidedTrack;
using spotify::player::proto::Context;
using spotify::player::proto::ContextPage;
using spotify::player::proto::ContextTrack;

namespace {

auto context_log() { return core::logger("orvex_connect::state::context"); }

// A search URI is not taken as proof of the same context: update_context keeps no position for it,
// reset_context turns IfChanged into a full reset, and find_valid_uri passes over it.
bool is_search(const std::string& uri) { return uri.starts_with("spotify:search"); }

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" in "ab" gives "aab" and stops. The searched text must not be
// empty, since an empty one matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// Bridges message types from two protobuf packages by matching field names through reflection.
// Only strings, repeated strings and repeated messages are carried over; numbers, booleans, bytes
// and single messages are skipped. Repeated values are appended to what the target already holds,
// so the target should start out empty, as it does in set_active_context.
void copy_by_field_name(const google::protobuf::Message& from, google::protobuf::Message& to) {
    const auto* from_reflection = from.GetReflection();
    const auto* to_reflection = to.GetReflection();
    const auto* to_descriptor = to.GetDescriptor();
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    // ListFields returns only fields that are set or non-empty, so an unset source field leaves
    // the target's value as it was.
    from_reflection->ListFields(from, &fields);
    for (const auto* field : fields) {
        const auto* target = to_descriptor->FindFieldByName(field->name());
        // Reflection setters abort on a field of the wrong type or cardinality, so a field that
        // has the same name but another shape is passed over.
        if (!target || target->is_repeated() != field->is_repeated() || target->type() != field->type()) continue;
        if (field->type() == google::protobuf::FieldDescriptor::TYPE_STRING && field->is_repeated()) {
            for (int i = 0; i < from_reflection->FieldSize(from, field); ++i)
                to_reflection->AddString(&to, target, from_reflection->GetRepeatedString(from, field, i));
        } else if (field->type() == google::protobuf::FieldDescriptor::TYPE_MESSAGE && field->is_repeated()) {
            // Maps are repeated entries; the entry and value types of the two packages are
            // wire-compatible.
            for (int i = 0; i < from_reflection->FieldSize(from, field); ++i) {
                to_reflection->AddMessage(&to, target)
                    ->ParseFromString(from_reflection->GetRepeatedMessage(from, field, i).SerializeAsString());
            }
        } else if (field->type() == google::protobuf::FieldDescriptor::TYPE_STRING) {
            to_reflection->SetString(&to, target, from_reflection->GetString(from, field));
        }
    }
}

// Returns null while the slot is empty. The pointer refers into the optional member, so it must
// not be used after reset_context has emptied that slot.
LoadedContext* ConnectState::context_of(ContextKind kind) {
    auto& slot = kind == ContextKind::Default ? context : autoplay_context;
    return slot ? &*slot : nullptr;
}

const LoadedContext* ConnectState::context_of(ContextKind kind) const {
    const auto& slot = kind == ContextKind::Default ? context : autoplay_context;
    return slot ? &*slot : nullptr;
}

LoadedContext& ConnectState::require_context(ContextKind kind) {
    LoadedContext* ctx = context_of(kind);
    if (!ctx) throw core::Error(StateError::no_context(kind));
    return *ctx;
}

const LoadedContext& ConnectState::get_context(ContextKind kind) const {
    const LoadedContext* ctx = context_of(kind);
    if (!ctx) throw core::Error(StateError::no_context(kind));
    return *ctx;
}

std::string ConnectState::new_uid() const { return core::Uuid::new_v4(random_->bytes16()).to_simple(); }

// Normalizes the URI first, because the lookup in the unavailable list compares whole strings. The
// provider and metadata are then layered on: page values, then track values, then marks. Throws
// for a URI with a query part or a track with neither URI nor gid; provided_tracks_from_page
// catches this and drops just that track.
ProvidedTrack ConnectState::context_to_provided_track(const ContextTrack& track, const std::optional<std::string>& context_uri,
                                                      std::optional<std::size_t> context_index,
                                                      const std::map<std::string, std::string>* page_metadata,
                                                      std::optional<Provider> provider) const {
    if (track.has_uri() && track.uri().find('?') != std::string::npos)
        throw core::Error(StateError::invalid_track_uri(track.uri()));
    std::string uri;
    if (track.has_uri() && !track.uri().empty()) {
        uri = core::SpotifyUri::from_uri(track.uri()).to_uri();
    } else {
        // The gid holds the raw bytes of the id and is used only when there is no URI to read.
        if (!track.has_gid() || track.gid().empty()) throw core::Error(StateError::invalid_track_uri(std::nullopt));
        const auto& gid = track.gid();
        const auto id = core::SpotifyId::from_raw(
            std::span(reinterpret_cast<const std::uint8_t*>(gid.data()), gid.size()));
        uri = "spotify:unknown:" + id.to_base62();
    }
    // A gid does not say what kind of item it names, so the line above writes "unknown". This step
    // turns "spotify:unknown:<id>" into "spotify:track:<id>", and does the same for URIs that
    // arrived with that type.
    replace_all(uri, "unknown", "track");

    ProvidedTrack out;
    const bool unavailable = std::find(unavailable_uris.begin(), unavailable_uris.end(), uri) != unavailable_uris.end();
    // Being unavailable outranks the requested provider, so an unavailable track from an autoplay
    // page gets Provider::Unavailable and also misses the autoplay mark below.
    const Provider chosen = unavailable ? Provider::Unavailable : provider.value_or(Provider::Context);
    out.set_uri(uri);
    // A missing or empty uid is replaced by a generated one, so converting the same track twice
    // can give two different uids.
    out.set_uid(track.has_uid() && !track.uid().empty() ? track.uid() : new_uid());
    set_provider(out, chosen);
    auto& metadata = *out.mutable_metadata();
    if (page_metadata) {
        for (const auto& [k, v] : *page_metadata) metadata[k] = v;
    }
    // Written after the page metadata so that the track wins on a shared key: page value "1" and
    // track value "2" leave "2".
    for (const auto& [k, v] : track.metadata()) metadata[k] = v;
    if (context_uri) {
        mark_entity_uri(out, *context_uri);
        mark_context_uri(out, *context_uri);
    }
    if (context_index) mark_context_index(out, *context_index);
    if (chosen == Provider::Autoplay) mark_autoplay(out, true);
    return out;
}

LoadedContext ConnectState::loaded_context_from_page(const ContextPage& page, std::map<std::string, std::string> metadata,
                                                     std::optional<spotify::player::proto::Restrictions> restrictions,
                                                     const std::optional<std::string>& uri, std::optional<std::size_t> start,
                                                     std::optional<Provider> provider) const {
    // Without an explicit URI the tracks are marked with the player's current context URI.
    // fill_context_from_page relies on this, so the player's URI has to be set before further
    // pages are added.
    const std::optional<std::string> context_uri = uri ? uri : std::optional(player().context_uri());
    const std::map<std::string, std::string> page_metadata(page.metadata().begin(), page.metadata().end());
    LoadedContext loaded;
    loaded.tracks = ShuffleVec<ProvidedTrack>(provided_tracks_from_page(page, *this, context_uri, start, page_metadata, provider));
    loaded.restrictions = std::move(restrictions);
    loaded.metadata = std::move(metadata);
    loaded.index.set_page(0);
    loaded.index.set_track(0);
    return loaded;
}

// Finds where playback should continue in a replacement track list. It reads the index of the old
// context, so it must run before that context is overwritten. A match gives the position after the
// matching track, so a hit at 4 returns 5. The fallback flag is set only when nothing matched and
// the player's own index was used instead.
std::optional<ConnectState::FoundIndex> ConnectState::find_current_index(const std::vector<ProvidedTrack>& new_tracks) {
    if (!context) return std::nullopt;
    const std::uint32_t f = context->index.track();
    // The subtraction cannot wrap below zero, because it is reached only when f is at least
    // kMaxNextTracks; the smallest result is 1.
    if (f >= kMaxNextTracks) return FoundIndex{f - (kMaxNextTracks - 1), false};
    auto find_uri = [&](const std::string& uri) -> std::optional<std::uint32_t> {
        for (std::size_t p = 0; p < new_tracks.size(); ++p) {
            if (new_tracks[p].uri() == uri) return static_cast<std::uint32_t>(p + 1);
        }
        return std::nullopt;
    };
    const ProvidedTrack current = player().has_track() ? player().track() : ProvidedTrack();
    // A queued track need not belong to the context, so its URI is not searched for. The previous
    // tracks are tried instead, from the end of the list backwards, and the first one that occurs
    // in the new list decides the position.
    if (!is_queued(current) && !has_mark(current, kIsQueued)) {
        if (auto found = find_uri(current.uri())) return FoundIndex{*found, false};
    } else {
        const auto& prev = player().prev_tracks();
        for (int i = prev.size() - 1; i >= 0; --i) {
            if (auto found = find_uri(prev.Get(i).uri())) return FoundIndex{*found, false};
        }
    }
    context_log()->info("couldn't distinguish index from current or previous tracks in the updated context");
    const std::uint32_t n = player().has_index() ? player().index().track() : 0;
    context_log()->info("falling back to index {}", n);
    return FoundIndex{n, true};
}

// Loads the first page that has tracks and hands the others to collect_page_uris. Both rejections,
// no tracks and local files, are thrown before any state changes. Returns nullopt when there was
// only one page; otherwise the list of page URIs still to be resolved, which may be empty if the
// other pages already carried their tracks.
std::optional<std::vector<std::string>> ConnectState::update_context(Context context_message, ContextKind kind) {
    int first = -1;
    for (int i = 0; i < context_message.pages_size(); ++i) {
        if (context_message.pages(i).tracks_size() > 0) {
            first = i;
            break;
        }
    }
    if (first < 0) {
        context_log()->error("context didn't have any tracks: {}", core::log_excerpt(context_message.ShortDebugString()));
        throw core::Error(StateError::context_has_no_tracks());
    }
    if (context_message.uri().starts_with("spotify:local-files")) throw core::Error(StateError::unsupported_local_playback());

    // Pages without tracks are kept as well, since they may carry a page_url to resolve later.
    std::vector<ContextPage> set_aside;
    for (int i = 0; i < context_message.pages_size(); ++i) {
        if (i != first) set_aside.push_back(context_message.pages(i));
    }
    const ContextPage& page = context_message.pages(first);
    context_log()->debug("updated context {} to <{}> ({} tracks)", display(kind), core::log_excerpt(context_message.uri()),
                 page.tracks_size());

    std::map<std::string, std::string> metadata(context_message.metadata().begin(), context_message.metadata().end());
    std::optional<spotify::player::proto::Restrictions> restrictions;
    if (context_message.has_restrictions()) restrictions = context_message.restrictions();
    const std::optional<std::string> uri = context_message.has_uri() ? std::optional(context_message.uri()) : std::nullopt;

    if (kind == ContextKind::Default) {
        LoadedContext loaded = loaded_context_from_page(page, std::move(metadata), std::move(restrictions), uri, 0, std::nullopt);
        const std::string& playing = player().context_uri();
        // The position is carried over only when the same non-search context is updated. In other
        // cases the index stays at the 0 set by loaded_context_from_page. The comparison has to
        // come before set_context_uri below, because the reference reads the player's live value.
        if (!is_search(playing) && uri && *uri == playing) {
            if (auto found = find_current_index(loaded.tracks.items)) {
                loaded.index.set_track(found->position);
                // A fallback position matched no track in the new list, so the player's index is
                // cleared along with it.
                if (found->fallback) clear_index();
                if (autoplay_context) autoplay_context->index.set_track(0);
                clear_next_tracks();
            }
        }
        context = std::move(loaded);
        const std::string url = context_message.url();
        // A search URL is stored as an empty string.
        player_mut().set_context_url(context_message.has_url() && url.find("spotify:search") == std::string::npos ? url : "");
        player_mut().set_context_uri(uri.value_or(""));
    } else {
        // No start is passed, so autoplay tracks get no context index mark.
        autoplay_context = loaded_context_from_page(page, std::move(metadata), std::move(restrictions), uri, std::nullopt,
                                                    Provider::Autoplay);
    }
    if (set_aside.empty()) return std::nullopt;
    // Runs after the new context and its URI are stored, because the remaining pages are appended
    // to that context and marked with that URI.
    return collect_page_uris(std::move(set_aside), *this);
}

// Appends a page to the default context. Numbering goes on from the current size: with 50 tracks
// loaded, the first track of the page gets context index 50. Throws if there is no default
// context.
void ConnectState::fill_context_from_page(ContextPage page) {
    const std::optional<std::size_t> start = context ? std::optional(context->tracks.items.size()) : std::nullopt;
    LoadedContext loaded = loaded_context_from_page(page, {}, std::nullopt, std::nullopt, start, std::nullopt);
    if (!context) throw core::Error(StateError::no_context(ContextKind::Default));
    for (auto& track : loaded.tracks.items) context->tracks.items.push_back(std::move(track));
}

// Adds details to tracks that are already loaded, without adding or reordering any. Metadata keys
// from the page overwrite equal keys and leave the others alone. If a URI occurs twice in the
// context, only its first occurrence is updated. True means that a context and a page were
// present, not that a track matched.
bool ConnectState::merge_context(const std::optional<ContextPage>& page) {
    if (!context || !page) return false;
    for (const auto& track : page->tracks()) {
        if (!track.has_uri() || track.uri().empty()) continue;
        for (auto& known : context->tracks.items) {
            if (known.uri() != track.uri()) continue;
            for (const auto& [k, v] : track.metadata()) (*known.mutable_metadata())[k] = v;
            if (track.has_uid()) known.set_uid(track.uid());
            break;
        }
    }
    return true;
}

// Whatever the kind, this undoes the shuffle and makes the default context active again. IfChanged
// becomes Full for a different or search URI; otherwise it drops nothing and leaves the indexes
// where they are.
void ConnectState::reset_context(const ContextReset& how) {
    ContextReset::Kind kind = how.kind;
    if (kind == ContextReset::Kind::IfChanged) {
        if (how.uri != player().context_uri() || is_search(how.uri)) {
            kind = ContextReset::Kind::Full;
        } else {
            context_log()->debug("context didn't change, no reset");
        }
    }
    if (context) {
        // The seed and initial track describe a shuffled order, so they go together with it. They
        // must be erased before set_active_context copies the metadata to the player.
        context->metadata.erase("shuffle_seed");
        context->metadata.erase("initial_track");
        context->tracks.restore_order();
    }
    if (kind == ContextReset::Kind::Full) {
        context.reset();
        autoplay_context.reset();
        player_mut().clear_context_uri();
        player_mut().clear_context_url();
    } else if (kind == ContextReset::Kind::RewindIndex) {
        for (auto* ctx : {context_of(ContextKind::Default), context_of(ContextKind::Autoplay)}) {
            if (ctx) {
                ctx->index.set_track(0);
                ctx->index.set_page(0);
            }
        }
    }
    fill_up_context = ContextKind::Default;
    set_active_context(ContextKind::Default);
    // Has to follow set_active_context, which replaces the player's restrictions and would wipe
    // the reasons computed here.
    update_restrictions();
}

// Old metadata and restrictions are cleared before the lookup, so a missing context leaves the
// player with empty ones instead of those of the previous context. The kind becomes active even
// then.
void ConnectState::set_active_context(ContextKind kind) {
    active_context = kind;
    auto& p = player_mut();
    p.clear_context_metadata();
    *p.mutable_context_restrictions() = spotify::connectstate::Restrictions();
    *p.mutable_restrictions() = spotify::connectstate::Restrictions();
    const LoadedContext* ctx = context_of(kind);
    if (!ctx) {
        context_log()->warn("couldn't load context info because: {}", StateError::no_context(kind).display());
        return;
    }
    if (ctx->restrictions) copy_by_field_name(*ctx->restrictions, *p.mutable_restrictions());
    for (const auto& [k, v] : ctx->metadata) (*p.mutable_context_metadata())[k] = v;
}

// Prefers a non-empty, non-search context URI, then the URI of the first track on the given page.
// Later tracks are not tried, so a first track without a URI gives nullopt.
std::optional<std::string> ConnectState::find_valid_uri(const std::optional<std::string>& context_uri,
                                                        const ContextPage* first_page) {
    if (context_uri && !context_uri->empty() && !is_search(*context_uri)) return context_uri;
    if (first_page && first_page->tracks_size() > 0 && first_page->tracks(0).has_uri()) return first_page->tracks(0).uri();
    return std::nullopt;
}

}  // namespace orvex::connect
