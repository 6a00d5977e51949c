/*
 * Turns each kind of download failure into an error kind, a readable message and a short name for
 * logs, through one switch each. The HTTP status is used only by StatusCode; for the other
 * variants it is ignored.
 */
#include "orvex/audio/src/fetch/AudioFileError.h"

#include "orvex/core/src/http/HttpClientError.h"

namespace orvex::audio {

core::ErrorKind AudioFileError::error_kind() const noexcept {
    using core::ErrorKind;
    switch (variant_) {
    case Variant::Channel:
    case Variant::Output: return ErrorKind::Aborted;
    case Variant::Header:
    case Variant::NoData: return ErrorKind::Unavailable;
    case Variant::StatusCode: return ErrorKind::FailedPrecondition;
    case Variant::WaitTimeout: return ErrorKind::DeadlineExceeded;
    }
    // The switch names each variant and has no default, so a compiler can warn when a new one is
    // left out. Only a value outside the enumeration gets here, and the two functions below return
    // an empty string for it.
    return ErrorKind::Unknown;
}

std::string AudioFileError::display() const {
    switch (variant_) {
    case Variant::Channel: return "other end of channel disconnected";
    case Variant::Header: return "required header not found";
    case Variant::NoData: return "streamer received no data";
    case Variant::Output: return "no output available";
    case Variant::StatusCode: return "invalid status code " + core::status_display(status_);
    case Variant::WaitTimeout: return "wait timeout exceeded";
    }
    return {};
}

std::string AudioFileError::debug() const {
    switch (variant_) {
    case Variant::Channel: return "Channel";
    case Variant::Header: return "Header";
    case Variant::NoData: return "NoData";
    case Variant::Output: return "Output";
    case Variant::StatusCode: return "StatusCode(" + std::to_string(status_) + ")";
    case Variant::WaitTimeout: return "WaitTimeout";
    }
    return {};
}

}  // namespace orvex::audio
