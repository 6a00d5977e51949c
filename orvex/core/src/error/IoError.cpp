/*
 * Sorts system failures into an IoCategory and derives the rest from it: the ErrorKind that
 * callers branch on and the name shown in debug texts. An IoError carries either a message, as
 * from_errno builds it, or an inner error, which takes the message's place in both text forms.
 */
#include "orvex/core/src/error/IoError.h"

#include <cerrno>
#include <cstring>

namespace orvex::core {

std::string_view name(IoCategory category) noexcept {
    switch (category) {
    case IoCategory::NotFound: return "NotFound";
    case IoCategory::PermissionDenied: return "PermissionDenied";
    case IoCategory::ConnectionRefused: return "ConnectionRefused";
    case IoCategory::ConnectionReset: return "ConnectionReset";
    case IoCategory::ConnectionAborted: return "ConnectionAborted";
    case IoCategory::NotConnected: return "NotConnected";
    case IoCategory::AddrInUse: return "AddrInUse";
    case IoCategory::AddrNotAvailable: return "AddrNotAvailable";
    case IoCategory::BrokenPipe: return "BrokenPipe";
    case IoCategory::AlreadyExists: return "AlreadyExists";
    case IoCategory::WouldBlock: return "WouldBlock";
    case IoCategory::InvalidInput: return "InvalidInput";
    case IoCategory::InvalidData: return "InvalidData";
    case IoCategory::TimedOut: return "TimedOut";
    case IoCategory::WriteZero: return "WriteZero";
    case IoCategory::Interrupted: return "Interrupted";
    case IoCategory::UnexpectedEof: return "UnexpectedEof";
    case IoCategory::StorageFull: return "StorageFull";
    case IoCategory::Unsupported: return "Unsupported";
    case IoCategory::OutOfMemory: return "OutOfMemory";
    case IoCategory::Other: break;
    }
    return "Other";
}

// Leaves inner_ null, which is how display() and debug() know to use the message.
IoError::IoError(IoCategory category, std::string message)
    : category_(category), message_(std::move(message)) {}

// Leaves message_ empty; a null `inner` therefore displays as an empty text.
IoError::IoError(IoCategory category, std::shared_ptr<const ErrorSource> inner)
    : category_(category), inner_(std::move(inner)) {}

// Takes the code as an argument, so the caller must save errno before a later call can change it.
// Codes not listed become Other but keep their system text. InvalidData, WriteZero and
// UnexpectedEof have no errno here and come only from the constructors.
IoError IoError::from_errno(int code, std::string_view operation) {
    IoCategory category = IoCategory::Other;
    switch (code) {
    case ENOENT: category = IoCategory::NotFound; break;
    case EACCES:
    case EPERM: category = IoCategory::PermissionDenied; break;
    case ECONNREFUSED: category = IoCategory::ConnectionRefused; break;
    case ECONNRESET: category = IoCategory::ConnectionReset; break;
    case ECONNABORTED: category = IoCategory::ConnectionAborted; break;
    case ENOTCONN: category = IoCategory::NotConnected; break;
    case EADDRINUSE: category = IoCategory::AddrInUse; break;
    case EADDRNOTAVAIL: category = IoCategory::AddrNotAvailable; break;
    case EPIPE: category = IoCategory::BrokenPipe; break;
    case EEXIST: category = IoCategory::AlreadyExists; break;
    // On Linux EWOULDBLOCK has the same value, so a separate case for it would not compile there.
    case EAGAIN: category = IoCategory::WouldBlock; break;
    case EINVAL: category = IoCategory::InvalidInput; break;
    case ETIMEDOUT: category = IoCategory::TimedOut; break;
    case EINTR: category = IoCategory::Interrupted; break;
    case ENOSPC: category = IoCategory::StorageFull; break;
    case ENOSYS:
    case EOPNOTSUPP: category = IoCategory::Unsupported; break;
    case ENOMEM: category = IoCategory::OutOfMemory; break;
    default: break;
    }
    char buf[256];
    // Relies on the GNU strerror_r, which returns the text and may leave buf unused; the POSIX
    // variant returns an int and would not compile here.
    std::string text = strerror_r(code, buf, sizeof buf);
    // ENOENT with operation "open" gives "open: No such file or directory"; an empty operation
    // adds no prefix.
    if (!operation.empty()) text = std::string(operation) + ": " + text;
    return IoError(category, std::move(text));
}

// Several categories share a kind, so a caller that must tell a reset from a broken pipe, both
// Aborted, has to look at the IoError itself.
ErrorKind IoError::error_kind() const noexcept {
    switch (category_) {
    case IoCategory::NotFound: return ErrorKind::NotFound;
    case IoCategory::PermissionDenied: return ErrorKind::PermissionDenied;
    case IoCategory::ConnectionRefused:
    case IoCategory::NotConnected:
    case IoCategory::AddrNotAvailable: return ErrorKind::Unavailable;
    case IoCategory::ConnectionReset:
    case IoCategory::ConnectionAborted:
    case IoCategory::BrokenPipe: return ErrorKind::Aborted;
    case IoCategory::AddrInUse:
    case IoCategory::AlreadyExists: return ErrorKind::AlreadyExists;
    case IoCategory::WouldBlock:
    case IoCategory::Interrupted: return ErrorKind::Cancelled;
    case IoCategory::InvalidInput: return ErrorKind::InvalidArgument;
    case IoCategory::InvalidData:
    case IoCategory::UnexpectedEof: return ErrorKind::FailedPrecondition;
    case IoCategory::TimedOut: return ErrorKind::DeadlineExceeded;
    case IoCategory::WriteZero: return ErrorKind::ResourceExhausted;
    // Takes StorageFull, Unsupported, OutOfMemory and Other. A category added later also lands
    // here without a compiler warning, unless it gets its own case.
    default: return ErrorKind::Unknown;
    }
}

std::string IoError::display() const { return inner_ ? inner_->display() : message_; }

// The two forms look like Custom { kind: InvalidData, error: ErrorMessage("bad") } and
// Kind(NotFound, "open: ..."). Only the message is quoted here, since an inner error formats
// itself.
std::string IoError::debug() const {
    if (inner_)
        return "Custom { kind: " + std::string(name(category_)) + ", error: " + inner_->debug() + " }";
    return "Kind(" + std::string(name(category_)) + ", " + debug_quote(message_) + ")";
}

}  // namespace orvex::core
