// Errors shared by the web-service components: SpClientError of the request decoders, the invalid
// header value, Protocol Buffers and UTF-8 failures, and the check of a header value.
#pragma once

#include <string>
#include <string_view>

#include "orvex/core/src/error/Error.h"

namespace orvex::core {

class SpClientError final : public ErrorSource {
public:
    enum class Variant { Attribute, NoData, ExpectedEntry };
    static SpClientError attribute(std::string name) { return {Variant::Attribute, std::move(name)}; }
    static SpClientError no_data() { return {Variant::NoData, {}}; }
    static SpClientError expected_entry(std::string list) { return {Variant::ExpectedEntry, std::move(list)}; }

    Variant variant() const noexcept { return variant_; }
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    // "missing attribute {}", "expected data but received none", "expected an entry to exist in {}"
    std::string display() const override;
    std::string debug() const override;

private:
    SpClientError(Variant v, std::string text) : variant_(v), text_(std::move(text)) {}
    Variant variant_;
    std::string text_;
};

// A header value holding a control byte: never sent.
class InvalidHeaderValue final : public ErrorSource {
public:
    ErrorKind error_kind() const noexcept { return ErrorKind::InvalidArgument; }
    std::string display() const override { return "failed to parse header value"; }
    std::string debug() const override { return "InvalidHeaderValue"; }
};

// A request that cannot be built (a URL that is no valid URI): the text says why.
class HttpBuildError final : public ErrorSource {
public:
    explicit HttpBuildError(std::string message) : message_(std::move(message)) {}
    ErrorKind error_kind() const noexcept { return ErrorKind::InvalidArgument; }
    std::string display() const override { return message_; }
    std::string debug() const override { return "Http(" + debug_quote(message_) + ")"; }

private:
    std::string message_;
};

// A Protocol Buffers message that could not be encoded or decoded, or a JSON-mapping failure.
class ProtobufError final : public ErrorSource {
public:
    explicit ProtobufError(std::string message) : message_(std::move(message)) {}
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    std::string display() const override { return message_; }
    std::string debug() const override { return "Protobuf(" + debug_quote(message_) + ")"; }

private:
    std::string message_;
};

// Text that the Protocol Buffers JSON mapping could not read into a message (a key the message
// does not define, a value of the wrong type, text that is no JSON).
class ProtobufJsonError final : public ErrorSource {
public:
    explicit ProtobufJsonError(std::string message) : message_(std::move(message)) {}
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    std::string display() const override { return message_; }
    std::string debug() const override { return "ProtobufJson(" + debug_quote(message_) + ")"; }

private:
    std::string message_;
};

// A semaphore closed while a task waited for a permit: ResourceExhausted around the semaphore's
// text.
inline Error semaphore_closed() { return Error(ErrorKind::ResourceExhausted, ErrorMessage("semaphore closed")); }

// Bytes that are not UTF-8 text.
class Utf8Error final : public ErrorSource {
public:
    explicit Utf8Error(std::size_t valid_up_to) : valid_up_to_(valid_up_to) {}
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    std::string display() const override {
        return "invalid utf-8 sequence from index " + std::to_string(valid_up_to_);
    }
    std::string debug() const override { return "Utf8Error { valid_up_to: " + std::to_string(valid_up_to_) + " }"; }

private:
    std::size_t valid_up_to_;
};

// Whether `value` may be sent as a header value: no byte below 32 but tab, and no byte 127.
bool is_valid_header_value(std::string_view value) noexcept;
// Throws Error(InvalidArgument, InvalidHeaderValue) unless is_valid_header_value.
void check_header_value(std::string_view value);
// Throws Error(FailedPrecondition, Utf8Error) unless `bytes` is UTF-8.
void check_utf8(std::string_view bytes);
// Outside text for a log line: its first 1 KiB with control characters escaped (\n, \x1b), "..."
// after a cut.
std::string log_excerpt(std::string_view text);

}  // namespace orvex::core
