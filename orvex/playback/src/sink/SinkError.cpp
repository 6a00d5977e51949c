/*
 * Builds the two texts of a SinkError: a readable one with spaced words, and a debug one shaped
 * like a constructor call. Both turn the kind into words through a switch and then add the cause.
 */
#include "orvex/playback/src/sink/AudioSink.h"

namespace orvex::playback {
namespace {

const char* kind_text(SinkError::Kind kind) {
    switch (kind) {
    case SinkError::Kind::NotConnected: return "Not Connected";
    case SinkError::Kind::ConnectionRefused: return "Connection Refused";
    case SinkError::Kind::OnWrite: return "On Write";
    case SinkError::Kind::InvalidParameters: return "Invalid Parameters";
    case SinkError::Kind::ChangingState: return "Changing State";
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // when a new Kind is not handled.
    return "";
}

const char* kind_name(SinkError::Kind kind) {
    switch (kind) {
    case SinkError::Kind::NotConnected: return "NotConnected";
    case SinkError::Kind::ConnectionRefused: return "ConnectionRefused";
    case SinkError::Kind::OnWrite: return "OnWrite";
    case SinkError::Kind::InvalidParameters: return "InvalidParameters";
    case SinkError::Kind::ChangingState: return "ChangingState";
    }
    return "";
}

}  // namespace

// An empty cause still leaves the colon and space at the end.
std::string SinkError::display() const { return std::string("Audio Sink Error ") + kind_text(kind_) + ": " + cause_; }

std::string SinkError::debug() const { return std::string(kind_name(kind_)) + "(" + core::debug_quote(cause_) + ")"; }

}  // namespace orvex::playback
