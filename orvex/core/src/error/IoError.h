// Input/output failures: one category (what kind of failure it was) with either a text or an inner
// error. Converts into Error by its category.
#pragma once

#include "orvex/core/src/error/Error.h"

namespace orvex::core {

enum class IoCategory {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    Interrupted,
    UnexpectedEof,
    StorageFull,
    Unsupported,
    OutOfMemory,
    Other,
};

std::string_view name(IoCategory category) noexcept;

class IoError final : public ErrorSource {
public:
    IoError(IoCategory category, std::string message);
    IoError(IoCategory category, std::shared_ptr<const ErrorSource> inner);
    // From an errno value; the text is the operation, ": " and the system's text ("connect:
    // Connection refused"), or the system's text alone when no operation is given.
    static IoError from_errno(int code, std::string_view operation = {});

    IoCategory category() const noexcept { return category_; }
    ErrorKind error_kind() const noexcept;
    // The inner error, or nullptr when this error is a text.
    const std::shared_ptr<const ErrorSource>& inner() const noexcept { return inner_; }

    std::string display() const override;
    // Custom { kind: InvalidData, error: ... } for an inner error, else Kind(NotFound, "text").
    std::string debug() const override;
    std::shared_ptr<const ErrorSource> source() const override { return inner_ ? inner_->source() : nullptr; }

private:
    IoCategory category_;
    std::string message_;
    std::shared_ptr<const ErrorSource> inner_;
};

}  // namespace orvex::core
