// Keeping control replies inside one message: texts cut to 512 user-perceived characters, and
// pages shortened until their encoded reply stays under the wire's 65,536-byte limit. Sizes are
// measured with encodeJSON, the wire's own writer, so a reply that fits here fits on the wire.
//
// Pure functions; any thread; only std::bad_alloc escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "OndrelControl/ControlMessages.h"

namespace ondrel::controlfit {

// Replies must encode to fewer bytes than this.
inline constexpr std::size_t messageLimit = 65536;
// Longest text in a record, in user-perceived characters.
inline constexpr std::size_t characterLimit = 512;

// The first 512 user-perceived characters.
std::string clipped(std::string_view text);

// The encoded size of a reply; none when it cannot be encoded. Counts into `encodings`.
std::optional<std::size_t> encodedSize(const ControlResponse& reply, std::int64_t* encodings = nullptr);
inline bool fits(const ControlResponse& reply, std::int64_t* encodings = nullptr) {
  auto size = encodedSize(reply, encodings);
  return size && *size < messageLimit;
}

// The largest k in 0...n whose reply fits, by halving (the whole page and the empty one first);
// none when even the empty reply does not fit.
std::optional<std::size_t> largestFitting(std::size_t n, const std::function<ControlResponse(std::size_t)>& build,
                                          std::int64_t* encodings = nullptr);

}  // namespace ondrel::controlfit
