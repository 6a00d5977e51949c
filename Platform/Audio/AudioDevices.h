// The system's output devices: the sound server's sinks. A device's id is the sink index, its uid
// the sink name and its name the sink's description. Changes (sinks added or removed, the default
// changed, the server restarted) are announced on the main queue.
//
// Every query connects to the server on first use (PULSE_SERVER or the user's server) and keeps
// the connection; queries block briefly for the server's answer. Main thread. A failed query is
// logged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ondrel::audio {

struct AudioOutputDevice {
  std::uint32_t id = 0;
  std::string uid;
  std::string name;
  friend bool operator==(const AudioOutputDevice&, const AudioOutputDevice&) = default;
};

namespace AudioDevices {
// The sinks in the server's order; empty when the server cannot be reached.
std::vector<AudioOutputDevice> outputs();
// The server's default sink, or none.
std::optional<std::uint32_t> defaultOutputID();
// True only when a sink with this index exists now.
bool isAlive(std::uint32_t id);
// Calls `handler` on the main queue whenever the sink list or the default sink changes; a burst
// of server events makes one call. Listeners are never removed; a failure to subscribe is ignored.
// Never waits for the server: without a connection, changes are followed from the first query on
// (which connects), so that a program can register its listeners before its window shows.
void observeChanges(std::function<void()> handler);
// Ends the server connection and joins its event thread, so that no event reaches a main queue
// that is going away. Call before uninstalling the main queue; a later call connects anew.
void shutdown();
}  // namespace AudioDevices

}  // namespace ondrel::audio
