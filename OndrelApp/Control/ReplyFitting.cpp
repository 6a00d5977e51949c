/*
 * Cuts long texts and finds how much of a page fits in one message, by encoding trial replies and
 * measuring them. A reply that cannot be encoded has no size and so counts as one that does not
 * fit.
 */
#include "OndrelApp/Control/ReplyFitting.h"

#include <exception>

#include "Platform/Foundation/SkinText.h"

namespace ondrel::controlfit {

std::string clipped(std::string_view text) {
  // Fewer bytes than characters allowed: nothing to count.
  if (text.size() <= characterLimit) return std::string(text);
  return std::string(skintext::characterPrefix(text, characterLimit));
}

std::optional<std::size_t> encodedSize(const ControlResponse& reply, std::int64_t* encodings) {
  // Counted before the attempt, so a failed encoding counts too.
  if (encodings) ++*encodings;
  try {
    return encodeJSON(reply).size();
  } catch (const ControlCodingError&) {
    return std::nullopt;
  }
}

std::optional<std::size_t> largestFitting(std::size_t n, const std::function<ControlResponse(std::size_t)>& build,
                                          std::int64_t* encodings) {
  if (fits(build(n), encodings)) return n;
  if (!fits(build(0), encodings)) return std::nullopt;
  if (n < 2) return 0;
  // From here on `low` fits and `high` does not, which supposes that replies grow with k. With n =
  // 10 and room for 6, the trials are 5 (fits), 7 (does not) and 6 (fits), and 6 is returned.
  std::size_t low = 0;
  std::size_t high = n;
  while (high - low > 1) {
    std::size_t middle = low + (high - low) / 2;
    if (fits(build(middle), encodings)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace ondrel::controlfit
