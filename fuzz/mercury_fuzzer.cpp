// The mercury packet reader and the product-information tokenizer under libFuzzer. The first byte
// picks the reader: even bytes feed the rest to the mercury packet reader (head, parts, header
// decoding), odd bytes to the tokenizer when the rest is valid UTF-8. Neither may read past its
// input; the mercury reader either gives parts that fill the payload exactly as declared or fails
// with its own error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "orvex/core/src/error/Error.h"
#include "orvex/core/src/mercury/MercuryPacket.h"
#include "orvex/core/src/session/ProductInfo.h"

using namespace orvex::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        try {
            const auto head = read_mercury_head(rest);
            const auto parts = read_mercury_parts(rest, head);
            std::size_t used = head.parts_offset;
            for (const auto& part : parts) used += 2 + part.size();
            if (parts.size() != head.part_count || used > rest.size()) std::abort();
            if (!parts.empty()) (void)decode_mercury_response(parts).debug();
        } catch (const Error& e) {
            if (e.kind() != ErrorKind::FailedPrecondition) std::abort();
        }
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (invalid_utf8_at(text)) return 0;
    std::size_t errors = 0;
    const auto table = read_product_info(text, [&](std::size_t position, const std::string&) {
        if (position > text.size()) std::abort();
        ++errors;
    });
    for (const auto& [key, value] : table) {
        if (key.empty() || key.size() > text.size() || value.size() > text.size()) std::abort();
    }
    return 0;
}
