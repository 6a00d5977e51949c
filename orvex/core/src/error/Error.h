// The one error type of orvex: a coarse ErrorKind that callers branch on, and the source error that
// says what happened. Every orvex operation that fails throws an Error.
//
// Errors are copied when exceptions propagate, so the source is an immutable shared pointer; copies
// share it. `find<T>()` walks the chain of sources and returns the first of type T, which is how a
// caller recognises for example a login refused with "try another access point".
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace orvex::core {

enum class ErrorKind : std::int8_t {
    Cancelled = 1,
    Unknown = 2,
    InvalidArgument = 3,
    DeadlineExceeded = 4,
    NotFound = 5,
    AlreadyExists = 6,
    PermissionDenied = 7,
    ResourceExhausted = 8,
    FailedPrecondition = 9,
    Aborted = 10,
    OutOfRange = 11,
    Unimplemented = 12,
    Internal = 13,
    Unavailable = 14,
    DataLoss = 15,
    Unauthenticated = 16,
    DoNotUse = -1,
};

// "Service unavailable", ...; any value outside 1 to 16 is "Operation must not be used".
std::string_view display(ErrorKind kind) noexcept;
// The kind's name ("Unavailable"); values outside the table give "DoNotUse".
std::string_view debug(ErrorKind kind) noexcept;

// What an Error wraps. Implementations are immutable once built, so they may be shared between
// threads freely.
class ErrorSource {
public:
    virtual ~ErrorSource() = default;
    virtual std::string display() const = 0;
    virtual std::string debug() const = 0;
    // The error behind this one, if any.
    virtual std::shared_ptr<const ErrorSource> source() const { return nullptr; }
};

// A source that is only a text. Debug form: ErrorMessage("text").
class ErrorMessage final : public ErrorSource {
public:
    explicit ErrorMessage(std::string message) : message_(std::move(message)) {}
    std::string display() const override { return message_; }
    std::string debug() const override;
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Quotes and escapes a text the way debug forms show texts: "a\"b\n".
std::string debug_quote(std::string_view text);

class Error;

// An error type that knows which kind it converts to, e.g. SpotifyIdError or IoError.
template <class T>
concept ConvertibleError = std::derived_from<T, ErrorSource> && requires(const T& e) {
    { e.error_kind() } -> std::same_as<ErrorKind>;
};

class Error : public std::exception, public ErrorSource {
public:
    Error(ErrorKind kind, std::shared_ptr<const ErrorSource> error);
    Error(ErrorKind kind, std::string message);
    Error(ErrorKind kind, const char* message) : Error(kind, std::string(message)) {}
    template <class T>
        requires std::derived_from<T, ErrorSource> && (!std::derived_from<T, Error>)
    Error(ErrorKind kind, T error) : Error(kind, std::make_shared<const T>(std::move(error))) {}
    // The conversion of a component's error: the kind is chosen by its case.
    template <ConvertibleError T>
    Error(T error) : Error(error.error_kind(), std::make_shared<const T>(std::move(error))) {}  // NOLINT

    ErrorKind kind() const noexcept { return kind_; }
    // The wrapped error itself.
    const std::shared_ptr<const ErrorSource>& error() const noexcept { return error_; }

    // "<kind text> { <source text> }"
    std::string display() const override;
    // Error { kind: Unavailable, error: ErrorMessage("...") }
    std::string debug() const override;
    // The wrapped error's own source (one level below it), or nothing.
    std::shared_ptr<const ErrorSource> source() const override;
    const char* what() const noexcept override { return what_.c_str(); }

    // The first error of type T in the chain that starts with the wrapped error, following
    // nested Errors and sources; nullptr when there is none.
    template <class T>
    const T* find() const {
        for (const ErrorSource* e = error_.get(); e != nullptr;) {
            if (auto* hit = dynamic_cast<const T*>(e)) return hit;
            if (auto* nested = dynamic_cast<const Error*>(e)) {
                e = nested->error_.get();
                continue;
            }
            auto next = e->source();
            e = next.get();  // kept alive by the chain that owns it
        }
        return nullptr;
    }

#define ORVEX_ERROR_SHORTHAND(name, Kind)                                                   \
    static Error name(std::string message) { return Error(ErrorKind::Kind, std::move(message)); } \
    template <class T>                                                                      \
        requires std::derived_from<T, ErrorSource>                                          \
    static Error name(T error) {                                                            \
        return Error(ErrorKind::Kind, std::make_shared<const T>(std::move(error)));          \
    }
    ORVEX_ERROR_SHORTHAND(cancelled, Cancelled)
    ORVEX_ERROR_SHORTHAND(unknown, Unknown)
    ORVEX_ERROR_SHORTHAND(invalid_argument, InvalidArgument)
    ORVEX_ERROR_SHORTHAND(deadline_exceeded, DeadlineExceeded)
    ORVEX_ERROR_SHORTHAND(not_found, NotFound)
    ORVEX_ERROR_SHORTHAND(already_exists, AlreadyExists)
    ORVEX_ERROR_SHORTHAND(permission_denied, PermissionDenied)
    ORVEX_ERROR_SHORTHAND(resource_exhausted, ResourceExhausted)
    ORVEX_ERROR_SHORTHAND(failed_precondition, FailedPrecondition)
    ORVEX_ERROR_SHORTHAND(aborted, Aborted)
    ORVEX_ERROR_SHORTHAND(out_of_range, OutOfRange)
    ORVEX_ERROR_SHORTHAND(unimplemented, Unimplemented)
    ORVEX_ERROR_SHORTHAND(internal, Internal)
    ORVEX_ERROR_SHORTHAND(unavailable, Unavailable)
    ORVEX_ERROR_SHORTHAND(data_loss, DataLoss)
    ORVEX_ERROR_SHORTHAND(unauthenticated, Unauthenticated)
    ORVEX_ERROR_SHORTHAND(do_not_use, DoNotUse)
#undef ORVEX_ERROR_SHORTHAND

private:
    ErrorKind kind_;
    std::shared_ptr<const ErrorSource> error_;
    std::string what_;
};

}  // namespace orvex::core
