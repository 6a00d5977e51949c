// The connect device's errors: SpircError (the control task and its messages) and StateError (the
// rules of the connect state), each converting into the orvex Error with a fixed kind. UpdateKind
// names the two contexts of the connect state. Plain immutable values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvex/core/src/error/Error.h"

namespace orvex::connect {

// Which of the connect state's two contexts: displayed "Default" / "Autoplay".
enum class UpdateKind { Default, Autoplay };
std::string_view display(UpdateKind kind) noexcept;

class SpircError final : public core::ErrorSource {
public:
    enum class Case { NoData, NoUri, InvalidUri, FailedDealerSetup, UnknownEndpoint };
    static SpircError no_data() { return {Case::NoData, {}}; }
    // `what` names what lacked the URI ("transfer context").
    static SpircError no_uri(std::string what) { return {Case::NoUri, std::move(what)}; }
    static SpircError invalid_uri(std::string uri) { return {Case::InvalidUri, std::move(uri)}; }
    static SpircError failed_dealer_setup() { return {Case::FailedDealerSetup, {}}; }
    // `value_debug` is the unreadable command's JSON value in its multi-line debug form.
    static SpircError unknown_endpoint(std::string value_debug) { return {Case::UnknownEndpoint, std::move(value_debug)}; }

    Case error_case() const noexcept { return case_; }
    core::ErrorKind error_kind() const noexcept;
    std::string display() const override;
    std::string debug() const override;

private:
    SpircError(Case c, std::string detail) : case_(c), detail_(std::move(detail)) {}
    Case case_;
    std::string detail_;
};

class StateError final : public core::ErrorSource {
public:
    enum class Case {
        CouldNotResolveTrackFromTransfer,
        NoContext,
        CanNotFindTrackInContext,
        CurrentlyDisallowed,
        ContextHasNoTracks,
        UnsupportedLocalPlayback,
        InvalidTrackUri,
    };
    static StateError could_not_resolve_track_from_transfer() { return StateError(Case::CouldNotResolveTrackFromTransfer); }
    static StateError no_context(UpdateKind kind) {
        StateError e(Case::NoContext);
        e.kind_ = kind;
        return e;
    }
    static StateError can_not_find_track_in_context(std::optional<std::uint64_t> index, std::uint64_t count) {
        StateError e(Case::CanNotFindTrackInContext);
        e.index_ = index;
        e.count_ = count;
        return e;
    }
    static StateError currently_disallowed(std::string action, std::string reason) {
        StateError e(Case::CurrentlyDisallowed);
        e.action_ = std::move(action);
        e.text_ = std::move(reason);
        return e;
    }
    static StateError context_has_no_tracks() { return StateError(Case::ContextHasNoTracks); }
    static StateError unsupported_local_playback() { return StateError(Case::UnsupportedLocalPlayback); }
    static StateError invalid_track_uri(std::optional<std::string> uri) {
        StateError e(Case::InvalidTrackUri);
        e.uri_ = std::move(uri);
        return e;
    }

    Case error_case() const noexcept { return case_; }
    core::ErrorKind error_kind() const noexcept;
    std::string display() const override;
    std::string debug() const override;

private:
    explicit StateError(Case c) : case_(c) {}
    Case case_;
    UpdateKind kind_ = UpdateKind::Default;
    std::optional<std::uint64_t> index_;
    std::uint64_t count_ = 0;
    std::string action_, text_;
    std::optional<std::string> uri_;
};

// "Some(5)" / "None"; "Some(\"text\")" / "None".
std::string debug_option(std::optional<std::uint64_t> value);
std::string debug_option(const std::optional<std::string>& value);

}  // namespace orvex::connect
