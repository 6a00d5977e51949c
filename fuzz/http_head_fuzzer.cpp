// The phone remote's request head reader under libFuzzer. Besides memory safety: a head that was
// read (or refused) reads the same when more bytes follow it, and a head is never longer than the
// buffer it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "OndrelApp/PhoneRemote/HTTPHead.h"

using namespace ondrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  HTTPHead::Parsed parsed = HTTPHead::parse(bytes);
  if (std::holds_alternative<HTTPHead::Incomplete>(parsed)) return 0;
  HTTPHead::Parsed again = HTTPHead::parse(bytes + "X\r\n\r\n:\0");
  if (const auto* head = std::get_if<HTTPHead>(&parsed)) {
    const auto* other = std::get_if<HTTPHead>(&again);
    if (head->bodyStart > size || head->contentLength < 0) std::abort();
    if (!other || other->method != head->method || other->path != head->path || other->headers != head->headers ||
        other->contentLength != head->contentLength || other->bodyStart != head->bodyStart)
      std::abort();
  } else {
    const auto* other = std::get_if<HTTPHead::Invalid>(&again);
    if (!other || other->status != std::get<HTTPHead::Invalid>(parsed).status) std::abort();
  }
  return 0;
}
