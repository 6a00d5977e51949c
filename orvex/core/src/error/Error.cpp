/*
 * Builds the texts of Error: a caller-facing form from display() and a structured form from
 * debug(), each joining the kind's text with that of the wrapped source. The constructors
 * establish what the other methods rely on: error_ is not null, and what_ already holds the
 * display text.
 */
#include "orvex/core/src/error/Error.h"

#include <cstdio>

namespace orvex::core {

// There is no default label, so a compiler can warn when a new kind lacks a text. DoNotUse and
// values outside the enum both reach the last return.
std::string_view display(ErrorKind kind) noexcept {
    switch (kind) {
    case ErrorKind::Cancelled: return "The operation was cancelled by the caller";
    case ErrorKind::Unknown: return "Unknown error";
    case ErrorKind::InvalidArgument: return "Client specified an invalid argument";
    case ErrorKind::DeadlineExceeded: return "Deadline expired before operation could complete";
    case ErrorKind::NotFound: return "Requested entity was not found";
    case ErrorKind::AlreadyExists: return "Attempt to create entity that already exists";
    case ErrorKind::PermissionDenied: return "Permission denied";
    case ErrorKind::ResourceExhausted: return "Resource has been exhausted";
    case ErrorKind::FailedPrecondition: return "Invalid state";
    case ErrorKind::Aborted: return "Operation aborted";
    case ErrorKind::OutOfRange: return "Operation attempted past the valid range";
    case ErrorKind::Unimplemented: return "Not implemented";
    case ErrorKind::Internal: return "Internal error";
    case ErrorKind::Unavailable: return "Service unavailable";
    case ErrorKind::DataLoss: return "Unrecoverable data loss or corruption";
    case ErrorKind::Unauthenticated: return "No valid authentication credentials";
    case ErrorKind::DoNotUse: break;
    }
    return "Operation must not be used";
}

std::string_view debug(ErrorKind kind) noexcept {
    switch (kind) {
    case ErrorKind::Cancelled: return "Cancelled";
    case ErrorKind::Unknown: return "Unknown";
    case ErrorKind::InvalidArgument: return "InvalidArgument";
    case ErrorKind::DeadlineExceeded: return "DeadlineExceeded";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ResourceExhausted: return "ResourceExhausted";
    case ErrorKind::FailedPrecondition: return "FailedPrecondition";
    case ErrorKind::Aborted: return "Aborted";
    case ErrorKind::OutOfRange: return "OutOfRange";
    case ErrorKind::Unimplemented: return "Unimplemented";
    case ErrorKind::Internal: return "Internal";
    case ErrorKind::Unavailable: return "Unavailable";
    case ErrorKind::DataLoss: return "DataLoss";
    case ErrorKind::Unauthenticated: return "Unauthenticated";
    case ErrorKind::DoNotUse: break;
    }
    return "DoNotUse";
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative, pass the
    // test below 0x20 and be escaped. This way UTF-8 text goes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string ErrorMessage::debug() const { return "ErrorMessage(" + debug_quote(message_) + ")"; }

// A null source is replaced by an empty message, so that display(), debug() and source() can use
// error_ unchecked.
Error::Error(ErrorKind kind, std::shared_ptr<const ErrorSource> error)
    : kind_(kind), error_(error ? std::move(error) : std::make_shared<const ErrorMessage>("")) {
    // what() is noexcept and returns a pointer, so its text is built here and kept. The call
    // reaches Error's own display() even while a derived class is being built.
    what_ = display();
}

Error::Error(ErrorKind kind, std::string message)
    : Error(kind, std::make_shared<const ErrorMessage>(std::move(message))) {}

std::string Error::display() const {
    // The qualified name is needed because the member display() hides the free function.
    // Unavailable with "no route" gives "Service unavailable { no route }".
    return std::string(core::display(kind_)) + " { " + error_->display() + " }";
}

std::string Error::debug() const {
    return "Error { kind: " + std::string(core::debug(kind_)) + ", error: " + error_->debug() + " }";
}

// Skips the wrapped error itself: for an Error around a plain ErrorMessage this is null, and
// error() is the way to reach the message.
std::shared_ptr<const ErrorSource> Error::source() const { return error_->source(); }

}  // namespace orvex::core
