// The failures of an audio file's download, each with the error kind it converts to.
#pragma once

#include <cstdint>
#include <string>

#include "orvex/core/src/error/Error.h"

namespace orvex::audio {

class AudioFileError final : public core::ErrorSource {
public:
    enum class Variant { Channel, Header, NoData, Output, StatusCode, WaitTimeout };
    explicit AudioFileError(Variant variant, std::uint16_t status = 0) : variant_(variant), status_(status) {}
    static AudioFileError status_code(std::uint16_t status) { return AudioFileError(Variant::StatusCode, status); }

    Variant variant() const noexcept { return variant_; }
    std::uint16_t status() const noexcept { return status_; }
    core::ErrorKind error_kind() const noexcept;
    // "wait timeout exceeded", "invalid status code 404 Not Found", ...
    std::string display() const override;
    // WaitTimeout, StatusCode(404), ...
    std::string debug() const override;

private:
    Variant variant_;
    std::uint16_t status_;
};

}  // namespace orvex::audio
