// The proxy answer head reader under libFuzzer. Besides memory safety: a head found complete stays
// complete with the same status and reason when more bytes follow it, and a head found invalid
// stays invalid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvex/core/src/connection/ProxyHead.h"

using namespace orvex::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ProxyHead head = parse_proxy_head({data, size});
    if (head.state == ProxyHead::State::Partial) return 0;
    std::vector<std::uint8_t> longer(data, data + size);
    longer.insert(longer.end(), {'X', '\r', '\n', ':', 0});
    const ProxyHead again = parse_proxy_head(longer);
    if (again.state != head.state || again.status != head.status || again.reason != head.reason) std::abort();
    return 0;
}
