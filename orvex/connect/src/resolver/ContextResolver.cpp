/*
 * Queues the contexts to fetch, picks the one whose turn it is and applies its answer to the
 * ConnectState. The queue has no marker for the current entry: applying, finishing, marking a
 * failure and removing each call find_next again. The current entry must therefore stay queued
 * until its answer or failure has been dealt with, and remove_used_and_invalid comes last.
 * Duplicates and earlier failures are recognised by comparing whole entries, so operator== and
 * ResolveContextHash have to agree.
 */
#include "orvex/connect/src/resolver/ContextResolver.h"

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <functional>

#include "orvex/connect/src/state/ConnectState.h"
#include "orvex/core/src/config/Log.h"
#include "orvex/core/src/spclient/WebErrors.h"

namespace orvex::connect {

using spotify::player::proto::Context;

namespace {

auto context_resolver_log() { return core::logger("orvex_connect::context_resolver"); }

bool is_search(const std::string& uri) { return uri.starts_with("spotify:search"); }

// The pad follows each newline, so the first line is left for the caller to place: "a\nb" with a
// pad of two spaces becomes "a\n  b".
std::string indent(const std::string& text, const std::string& pad) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += pad;
    }
    return out;
}

}  // namespace

std::string_view display(ResolveAction action) noexcept { return action == ResolveAction::Replace ? "Replace" : "Append"; }

ResolveContext ResolveContext::from_uri(std::string uri, UpdateKind update, ResolveAction action,
                                        std::optional<std::string> fallback) {
    return {std::move(uri), std::move(fallback), update, action};
}

ResolveContext ResolveContext::from_context(Context context, UpdateKind update, ResolveAction action,
                                            std::optional<std::string> fallback) {
    return {std::move(context), std::move(fallback), update, action};
}

// Gives the URI as stored, without the checks of resolve_uri, so it can be empty or a search URI.
std::string ResolveContext::context_uri() const {
    if (auto* uri = std::get_if<std::string>(&resolve)) return *uri;
    return std::get<Context>(resolve).uri();
}

// Empty and search URIs are not resolvable and give nothing, which leaves request_uri to use the
// fallback.
std::optional<std::string> ResolveContext::resolve_uri() const {
    if (auto* uri = std::get_if<std::string>(&resolve)) {
        if (uri->empty() || is_search(*uri)) return std::nullopt;
        return *uri;
    }
    const Context& c = std::get<Context>(resolve);
    if (c.has_uri() && !c.uri().empty() && !is_search(c.uri())) return c.uri();
    // A context without a usable URI of its own is resolved through a track, looking only at the
    // first track of the first page. A search context that starts with spotify:track:x thus asks
    // for spotify:track:x.
    if (c.pages_size() > 0 && c.pages(0).tracks_size() > 0 && c.pages(0).tracks(0).has_uri()) return c.pages(0).tracks(0).uri();
    return std::nullopt;
}

std::optional<std::string> ResolveContext::request_uri() const {
    auto uri = resolve_uri();
    return uri ? uri : fallback;
}

std::string ResolveContext::display() const {
    return "resolve_uri: <" + debug_option(request_uri()) + ">, context_uri: <" + core::log_excerpt(context_uri()) +
           ">, update: <" + std::string(connect::display(update)) + ">";
}

std::string ResolveContext::debug() const {
    std::string resolved;
    if (auto* uri = std::get_if<std::string>(&resolve)) {
        resolved = "Uri(\n        " + core::debug_quote(core::log_excerpt(*uri)) + ",\n    )";
    } else {
        resolved = "Context(\n        Context {\n            " +
                   indent(core::log_excerpt(std::get<Context>(resolve).DebugString()), "            ") + "\n        },\n    )";
    }
    return "ResolveContext {\n    resolve: " + resolved + ",\n    fallback: " + debug_option(fallback) +
           ",\n    update: " + std::string(connect::display(update)) + ",\n    action: " +
           std::string(connect::display(action)) + ",\n}";
}

// A URI entry and a whole-context entry are never equal, even when both name the same URI. The
// index check must come before std::get, which throws when the other alternative is held.
bool operator==(const ResolveContext& a, const ResolveContext& b) {
    if (a.fallback != b.fallback || a.update != b.update || a.action != b.action) return false;
    if (a.resolve.index() != b.resolve.index()) return false;
    if (auto* uri = std::get_if<std::string>(&a.resolve)) return *uri == std::get<std::string>(b.resolve);
    return google::protobuf::util::MessageDifferencer::Equals(std::get<Context>(a.resolve), std::get<Context>(b.resolve));
}

// Equal entries must hash alike, so mix in only what operator== compares. Leaving a field out, as
// with the track details other than the URI, costs no more than extra collisions.
std::size_t ResolveContextHash::operator()(const ResolveContext& entry) const {
    std::size_t h = std::hash<std::string>()(entry.context_uri());
    auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(entry.resolve.index());
    // An absent fallback and an empty one hash alike here; operator== still tells them apart.
    mix(std::hash<std::string>()(entry.fallback.value_or("")));
    mix(static_cast<std::size_t>(entry.update));
    mix(static_cast<std::size_t>(entry.action));
    if (auto* c = std::get_if<Context>(&entry.resolve)) {
        // Only what equality sees in an order-free way: the map as a sum, the pages in order.
        std::size_t metadata = 0;
        for (const auto& [k, v] : c->metadata()) metadata += std::hash<std::string>()(k) * 31 + std::hash<std::string>()(v);
        mix(metadata);
        mix(static_cast<std::size_t>(c->pages_size()));
        for (const auto& page : c->pages()) {
            for (const auto& track : page.tracks()) mix(std::hash<std::string>()(track.uri()));
        }
    }
    return h;
}

std::string ContextResolverError::display() const {
    switch (case_) {
    case Case::NoNext: return "no next context to resolve";
    case Case::UnexpectedPagesSize: return "tried appending context with " + std::to_string(pages_) + " pages";
    case Case::NotAllowedContext: return "tried resolving not allowed context: " + core::debug_quote(uri_);
    }
    return {};
}

std::string ContextResolverError::debug() const {
    switch (case_) {
    case Case::NoNext: return "NoNext";
    case Case::UnexpectedPagesSize: return "UnexpectedPagesSize(" + std::to_string(pages_) + ")";
    case Case::NotAllowedContext: return "NotAllowedContext(" + core::debug_quote(uri_) + ")";
    }
    return {};
}

// Only the address is kept, so the clocks must outlive the resolver.
ContextResolver::ContextResolver(const core::Clocks& clocks) : clocks_(&clocks) {}

// Drops the entry silently for the caller, with just a log line, when an equal one failed recently
// or is already queued. The same URI with another update kind, action or fallback is a different
// entry and passes both tests.
void ContextResolver::add(ResolveContext entry) {
    if (auto it = unavailable_since_.find(entry); it != unavailable_since_.end()) {
        const auto elapsed = clocks_->monotonic_now() - it->second;
        // The limit is inclusive: a failure exactly 3600 seconds old still blocks the entry.
        if (elapsed <= kRetryAfter) {
            context_resolver_log()->debug("tried loading unavailable context: {}", entry.display());
            return;
        }
        unavailable_since_.erase(it);
        context_resolver_log()->debug("context was requested {}s ago, trying again to resolve the requested context",
                     std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    }
    if (std::find(pending_.begin(), pending_.end(), entry) != pending_.end()) {
        context_resolver_log()->debug("update for {} is already added", entry.display());
        return;
    }
    // Logged before the move below, which empties the entry.
    context_resolver_log()->trace("added {} to resolver queue", core::log_excerpt(entry.request_uri().value_or(entry.context_uri())));
    pending_.push_back(std::move(entry));
}

// Entries with no URI to request are passed over but stay queued, as this method is const;
// remove_used_and_invalid drops them. With an unusable entry at 0 and a good one at 1, the result
// has position 1. Its entry pointer refers into pending_ and dies with that element.
std::optional<ContextResolver::Next> ContextResolver::find_next() const {
    for (std::size_t position = 0; position < pending_.size(); ++position) {
        const ResolveContext& entry = pending_[position];
        if (auto uri = entry.request_uri()) return Next{&entry, std::move(*uri), position};
        context_resolver_log()->warn("skipped {} because of invalid resolve_uri: {}", position, entry.display());
    }
    return std::nullopt;
}

// Leaves the entry in the queue and does not queue the returned entries; both are up to the
// caller. An empty optional means nothing further to add.
std::optional<std::vector<ResolveContext>> ContextResolver::apply_next_context(ConnectState& state, Context context) {
    auto next = find_next();
    if (!next) throw core::Error(ContextResolverError::no_next());
    const ResolveContext& entry = *next->entry;
    if (entry.action == ResolveAction::Replace) {
        std::optional<std::vector<std::string>> uris;
        // An Error from update_context is held back so that the merge below still takes place, and
        // is rethrown afterwards. Other exception types leave at once and skip the merge.
        std::exception_ptr failure;
        try {
            uris = state.update_context(std::move(context), entry.update);
        } catch (const core::Error&) {
            failure = std::current_exception();
        }
        // Only an entry that carried a whole context has pages to merge. The last of them is
        // passed on, or nothing when it has none.
        if (auto* c = std::get_if<Context>(&entry.resolve)) {
            std::optional<spotify::player::proto::ContextPage> last;
            if (c->pages_size() > 0) last = c->pages(c->pages_size() - 1);
            state.merge_context(last);
        }
        if (failure) std::rethrow_exception(failure);
        if (!uris) return std::nullopt;
        std::vector<ResolveContext> entries;
        // Each further URI becomes an Append entry of the Default kind, whatever the kind of the
        // current entry, so its answer extends the context instead of replacing it.
        for (auto& uri : *uris)
            entries.push_back(ResolveContext::from_uri(std::move(uri), UpdateKind::Default, ResolveAction::Append));
        return entries;
    }
    // An Append answer must have exactly one page, so 0 and 2 are both refused before
    // mutable_pages(0) is reached.
    if (context.pages_size() != 1) {
        context_resolver_log()->warn("unexpected page size: {}", core::log_excerpt(context.DebugString()));
        throw core::Error(ContextResolverError::unexpected_pages_size(static_cast<std::size_t>(context.pages_size())));
    }
    state.fill_context_from_page(std::move(*context.mutable_pages(0)));
    return std::nullopt;
}

// Returns true once the set-up has been run for the current entry's kind, and false while it has
// to wait. Call it before remove_used_and_invalid, because it reads the kind from the entry still
// in the queue.
bool ContextResolver::try_finish(ConnectState& state, std::optional<spotify::player::proto::TransferState>& transfer_state) {
    auto next = find_next();
    if (!next) return false;
    const ResolveContext& entry = *next->entry;
    // The count includes the current entry, so 1 means it is the last of its kind. With Default A,
    // Default B and Autoplay C queued, A counts 2 and waits; once A is removed, B counts 1 and
    // finishes.
    const auto same_kind = std::count_if(pending_.begin(), pending_.end(),
                                         [&](const ResolveContext& e) { return e.update == entry.update; });
    if (same_kind != 1) return false;
    if (entry.update == UpdateKind::Default && state.active_context == UpdateKind::Autoplay) {
        context_resolver_log()->debug("skipped finishing default, because it isn't the active context");
        return false;
    }
    context_resolver_log()->debug("last item of type <{}>, finishing state setup", connect::display(entry.update));
    try {
        // Null when the active context is not loaded; the position branch below tests for that
        // before reading the index.
        const LoadedContext* active =
            state.active_context == UpdateKind::Default ? (state.context ? &*state.context : nullptr)
                                                        : (state.autoplay_context ? &*state.autoplay_context : nullptr);
        if (transfer_state) {
            // Taken out and reset before use, so a transfer is applied at most once, even if
            // finish_transfer throws. It also goes ahead of the shuffle and position branches.
            auto transfer = std::move(*transfer_state);
            transfer_state.reset();
            state.finish_transfer(transfer);
        } else if (state.player().options().shuffling_context() && entry.update == UpdateKind::Default) {
            state.shuffle_new();
        } else if (active && active->index.track() == 0) {
            // With the active index still at track 0, the current track is looked up by URI to
            // find where playback stands. The first match wins if a track occurs twice, and an
            // empty position is passed on when it is not in the context.
            std::optional<std::size_t> position;
            const auto& items = active->tracks.items;
            for (std::size_t p = 0; p < items.size(); ++p) {
                if (items[p].uri() == state.player().track().uri()) {
                    position = p;
                    break;
                }
            }
            state.reset_playback_to_position(position);
        } else {
            state.fill_up_next_tracks();
        }
    } catch (const core::Error& e) {
        context_resolver_log()->error("setup of state failed: {}, last used resolve {}", e.display(), entry.debug());
    }
    state.update_restrictions();
    state.update_queue_revision();
    return true;
}

// Copies the entry as the key, so the record outlasts its removal from the queue. Call it before
// remove_used_and_invalid, or the following entry would be marked instead.
void ContextResolver::mark_next_unavailable() {
    if (auto next = find_next()) unavailable_since_[*next->entry] = clocks_->monotonic_now();
}

// Drops the skipped entries ahead of the current one, then the current one itself: from bad, good,
// more only more is left. When no entry is usable, each call removes just the front one.
void ContextResolver::remove_used_and_invalid() {
    if (auto next = find_next()) pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(next->position));
    if (!pending_.empty()) pending_.pop_front();
}

// Empties the queue only; recorded failures stay and go on blocking their entries.
void ContextResolver::clear() { std::deque<ResolveContext>().swap(pending_); }

}  // namespace orvex::connect
