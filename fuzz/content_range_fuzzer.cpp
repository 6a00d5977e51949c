// The Content-Range reading of a CDN's answers under libFuzzer: the first answer's and a later
// range's. Besides memory safety: only FailedPrecondition is thrown, a value that reads gives the
// same numbers when written back in its plain form, and a first answer always names a range from
// byte 0 inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvex/audio/src/fetch/ContentRange.h"
#include "orvex/core/src/error/Error.h"

using namespace orvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    try {
        const audio::ContentRange range = audio::parse_content_range(value);
        const std::string plain =
            "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(range.size);
        const audio::ContentRange again = audio::parse_content_range(plain);
        if (again.first != range.first || again.last != range.last || again.size != range.size) std::abort();
    } catch (const core::Error& e) {
        if (e.kind() != core::ErrorKind::FailedPrecondition) std::abort();
    }
    try {
        const audio::ContentRange first = audio::parse_first_content_range(value);
        if (first.first != 0 || first.last >= first.size) std::abort();
    } catch (const core::Error& e) {
        if (e.kind() != core::ErrorKind::FailedPrecondition) std::abort();
    }
    return 0;
}
