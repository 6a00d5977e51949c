// A response that was not a success, as an error source: "Response status code: 404 Not Found".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvex/core/src/error/Error.h"

namespace orvex::core {

class HttpClientError final : public ErrorSource {
public:
    explicit HttpClientError(std::uint16_t status) : status_(status) {}

    std::uint16_t status() const noexcept { return status_; }
    // "Response status code: " and the number, a blank and the standard reason phrase, or
    // "<unknown status code>" for a status without one.
    std::string display() const override;
    // StatusCode(404)
    std::string debug() const override;
    // The kind a caller branches on, by the status (404 NotFound, 429 ResourceExhausted, ...).
    ErrorKind error_kind() const noexcept;

private:
    std::uint16_t status_;
};

// The standard reason phrase of `status` ("Not Found"), or an empty view.
std::string_view reason_phrase(std::uint16_t status) noexcept;
// The status as shown to people: "404 Not Found", or "599 <unknown status code>".
std::string status_display(std::uint16_t status);

}  // namespace orvex::core
