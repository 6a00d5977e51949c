// Fuzz target for the control request reader: any bytes either read as a request or fail with
// ControlCodingError; a request that reads writes back to bytes that read to the same request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "OndrelControl/ControlRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ondrel::ControlRequest request;
  try {
    request = ondrel::decodeJSON<ondrel::ControlRequest>(input);
  } catch (const ondrel::ControlCodingError&) {
    return 0;
  }
  if (request.version != 1) std::abort();
  std::string once;
  try {
    once = ondrel::encodeJSON(request);
  } catch (const ondrel::ControlCodingError&) {
    std::abort();  // a request that was read holds only finite numbers
  }
  const std::string twice = ondrel::encodeJSON(ondrel::decodeJSON<ondrel::ControlRequest>(once));
  if (once != twice) std::abort();
  (void)ondrel::controlAction(request.action);
  return 0;
}
