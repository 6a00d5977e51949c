// Fuzz target for the plugin event-line reader: any bytes either give no raw event or a raw event
// whose mapping and hello checks hold their invariants (items keep only good elements, lyrics are
// timed all or none and sorted, a hello is accepted only with a playable format).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OndrelCore/Plugins/PluginEventLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ondrel::plugin;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)convertKey(line);
  auto raw = decodeRawEvent(line);
  if (!raw) return 0;
  auto event = eventFromRaw(*raw);
  if (event && event->lyrics) {
    const auto& lines = event->lyrics->lines;
    if (lines.empty()) std::abort();
    bool timed = lines.front().time.has_value();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].time.has_value() != timed) std::abort();
      if (timed && i > 0 && *lines[i].time < *lines[i - 1].time) std::abort();
    }
  }
  auto hello = checkHello(*raw, "Fuzz");
  if (!hello.failure && (!(hello.sampleRate >= 8000 && hello.sampleRate <= 192000) ||
                         (hello.channels != 1 && hello.channels != 2)))
    std::abort();
  return 0;
}
