// The queue of contexts still to be fetched for the Connect device: what a transfer, a load, a
// playlist change or autoplay asks for, and the further pages of a context. The control task
// fetches one entry at a time and hands the answer back here; the last answer of a kind finishes
// the state's set-up. A context whose fetch failed is refused for an hour.
//
// Owned and called only by the connect control task; no locks; nothing here waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "context.pb.h"
#include "transfer_state.pb.h"
#include "orvex/connect/src/config/ConnectErrors.h"
#include "orvex/core/src/date/Clock.h"

namespace orvex::connect {

class ConnectState;

enum class ResolveAction { Replace, Append };
std::string_view display(ResolveAction action) noexcept;

// One pending resolution.
struct ResolveContext {
    std::variant<std::string, spotify::player::proto::Context> resolve;  // a URI or a whole context
    std::optional<std::string> fallback;
    UpdateKind update = UpdateKind::Default;
    ResolveAction action = ResolveAction::Replace;

    static ResolveContext from_uri(std::string uri, UpdateKind update, ResolveAction action,
                                   std::optional<std::string> fallback = std::nullopt);
    static ResolveContext from_context(spotify::player::proto::Context context, UpdateKind update, ResolveAction action,
                                       std::optional<std::string> fallback = std::nullopt);

    std::string context_uri() const;
    std::optional<std::string> resolve_uri() const;
    // resolve_uri, else fallback.
    std::optional<std::string> request_uri() const;
    // "resolve_uri: <Some(\"…\")>, context_uri: <…>, update: <Default>"
    std::string display() const;
    // The multi-line structural form.
    std::string debug() const;

    friend bool operator==(const ResolveContext& a, const ResolveContext& b);
};

struct ResolveContextHash {
    std::size_t operator()(const ResolveContext& entry) const;
};

class ContextResolverError final : public core::ErrorSource {
public:
    enum class Case { NoNext, UnexpectedPagesSize, NotAllowedContext };
    static ContextResolverError no_next() { return {Case::NoNext, 0, {}}; }
    static ContextResolverError unexpected_pages_size(std::size_t pages) { return {Case::UnexpectedPagesSize, pages, {}}; }
    static ContextResolverError not_allowed_context(std::string uri) { return {Case::NotAllowedContext, 0, std::move(uri)}; }

    Case error_case() const noexcept { return case_; }
    core::ErrorKind error_kind() const noexcept { return core::ErrorKind::FailedPrecondition; }
    std::string display() const override;
    std::string debug() const override;

private:
    ContextResolverError(Case c, std::size_t pages, std::string uri) : case_(c), pages_(pages), uri_(std::move(uri)) {}
    Case case_;
    std::size_t pages_;
    std::string uri_;
};

class ContextResolver {
public:
    // The retry period of a context whose fetch failed.
    static constexpr std::chrono::seconds kRetryAfter{3600};

    // `clocks` gives the monotonic time of failures (the session's clocks).
    explicit ContextResolver(const core::Clocks& clocks = core::system_clocks());

    void add(ResolveContext entry);
    struct Next {
        const ResolveContext* entry;
        std::string uri;
        std::size_t position;
    };
    std::optional<Next> find_next() const;
    bool has_next() const { return find_next().has_value(); }
    // Applies the fetched context of the next entry; gives further entries to add. Throws.
    std::optional<std::vector<ResolveContext>> apply_next_context(ConnectState& state, spotify::player::proto::Context context);
    bool try_finish(ConnectState& state, std::optional<spotify::player::proto::TransferState>& transfer_state);
    void mark_next_unavailable();
    void remove_used_and_invalid();
    void clear();

    const std::deque<ResolveContext>& pending() const noexcept { return pending_; }

private:
    const core::Clocks* clocks_;
    std::deque<ResolveContext> pending_;
    std::unordered_map<ResolveContext, std::chrono::steady_clock::time_point, ResolveContextHash> unavailable_since_;
};

}  // namespace orvex::connect
