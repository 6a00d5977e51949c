// A copyright line of an album: a sound-recording (P) or composition (C) notice.
#pragma once

#include <string>

namespace orvex::protocol::metadata {
class Copyright;
}

namespace orvex::metadata {

enum class CopyrightType { P, C };

struct Copyright {
    CopyrightType copyright_type = CopyrightType::P;
    std::string text;

    // Wire 1 is C; anything else, or nothing, is P.
    static Copyright from(const protocol::metadata::Copyright& message);
};

}  // namespace orvex::metadata
