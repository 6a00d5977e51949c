/*
 * Finds a header field by scanning from the first one, folding only the letters A to Z, so
 * content-length matches Content-Length and the earliest of several equal names wins.
 */
#include "orvex/core/src/http/HttpRecords.h"

#include <algorithm>

namespace orvex::core {
namespace {

bool equal_ascii_case(std::string_view a, std::string_view b) noexcept {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

const std::string* HttpHeaders::find(std::string_view name) const noexcept {
    for (const auto& [field, value] : fields_) {
        if (equal_ascii_case(field, name)) return &value;
    }
    return nullptr;
}

}  // namespace orvex::core
