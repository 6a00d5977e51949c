/*
 * Turns the case stored in a SpircError or StateError into an error kind, a readable message and a
 * debug form. The case decides which detail fields are read, and these are the ones its factory
 * function filled; the rest keep their defaults. A new case needs a branch in each switch, or its
 * text comes out empty.
 */
#include "orvex/connect/src/config/ConnectErrors.h"

namespace orvex::connect {

using core::ErrorKind;

std::string_view display(UpdateKind kind) noexcept { return kind == UpdateKind::Default ? "Default" : "Autoplay"; }

std::string debug_option(std::optional<std::uint64_t> value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// The quotes keep a present text apart from a missing one: the text None gives Some("None"), while
// no value gives None.
std::string debug_option(const std::optional<std::string>& value) {
    return value ? "Some(" + core::debug_quote(*value) + ")" : "None";
}

ErrorKind SpircError::error_kind() const noexcept {
    switch (case_) {
    case Case::NoData:
    case Case::NoUri: return ErrorKind::Unavailable;
    case Case::InvalidUri:
    case Case::FailedDealerSetup: return ErrorKind::Aborted;
    case Case::UnknownEndpoint: return ErrorKind::Unimplemented;
    }
    // Reached only by a case value that the switch doesn't list.
    return ErrorKind::Unknown;
}

std::string SpircError::display() const {
    switch (case_) {
    case Case::NoData: return "response payload empty";
    case Case::NoUri: return detail_ + " had no uri";
    // The URI is left out of this message; only debug() shows it.
    case Case::InvalidUri: return "message pushed for another URI";
    case Case::FailedDealerSetup: return "failed to put connect state for new device";
    case Case::UnknownEndpoint: return "unknown endpoint: " + detail_;
    }
    return {};
}

std::string SpircError::debug() const {
    switch (case_) {
    case Case::NoData: return "NoData";
    case Case::NoUri: return "NoUri(" + core::debug_quote(detail_) + ")";
    case Case::InvalidUri: return "InvalidUri(" + core::debug_quote(detail_) + ")";
    case Case::FailedDealerSetup: return "FailedDealerSetup";
    // The detail goes in unquoted because it is already debug text, unlike the plain strings of
    // the other cases.
    case Case::UnknownEndpoint: return "UnknownEndpoint(" + detail_ + ")";
    }
    return {};
}

// Two cases are Unavailable; every other one, including any added later, falls to
// FailedPrecondition.
ErrorKind StateError::error_kind() const noexcept {
    return (case_ == Case::CurrentlyDisallowed || case_ == Case::UnsupportedLocalPlayback) ? ErrorKind::Unavailable
                                                                                              : ErrorKind::FailedPrecondition;
}

std::string StateError::display() const {
    switch (case_) {
    case Case::CouldNotResolveTrackFromTransfer: return "the current track couldn't be resolved from the transfer state";
    // The connect:: qualifier is required: inside this class a plain display would find the member
    // function, which hides the namespace one taking an UpdateKind.
    case Case::NoContext: return "context is not available. type: " + std::string(connect::display(kind_));
    case Case::CanNotFindTrackInContext:
        // Index 5 with count 3 reads "could not find track Some(5) in context of 3"; a missing
        // index reads None.
        return "could not find track " + debug_option(index_) + " in context of " + std::to_string(count_);
    // Both strings land in mid-sentence, so callers should pass phrases that fit around "is not
    // allowed because".
    case Case::CurrentlyDisallowed: return "currently " + action_ + " is not allowed because " + text_;
    case Case::ContextHasNoTracks: return "the provided context has no tracks";
    case Case::UnsupportedLocalPlayback: return "playback of local files is not supported";
    case Case::InvalidTrackUri: return "track uri <" + debug_option(uri_) + "> contains invalid characters";
    }
    return {};
}

std::string StateError::debug() const {
    switch (case_) {
    case Case::CouldNotResolveTrackFromTransfer: return "CouldNotResolveTrackFromTransfer";
    case Case::NoContext: return "NoContext(" + std::string(connect::display(kind_)) + ")";
    case Case::CanNotFindTrackInContext:
        return "CanNotFindTrackInContext(" + debug_option(index_) + ", " + std::to_string(count_) + ")";
    case Case::CurrentlyDisallowed:
        // text_ holds the reason given to currently_disallowed, hence the differing label.
        return "CurrentlyDisallowed { action: " + core::debug_quote(action_) + ", reason: " + core::debug_quote(text_) + " }";
    case Case::ContextHasNoTracks: return "ContextHasNoTracks";
    case Case::UnsupportedLocalPlayback: return "UnsupportedLocalPlayback";
    case Case::InvalidTrackUri: return "InvalidTrackUri(" + debug_option(uri_) + ")";
    }
    return {};
}

}  // namespace orvex::connect
