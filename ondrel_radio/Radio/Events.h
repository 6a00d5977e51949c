// Event lines to the host on descriptor 1 and log lines on descriptor 2.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace radio::Events {

// Writes one event as a compact JSON line to descriptor 1 under the process-wide event lock, so
// lines from any thread reach the host whole. An event that cannot be serialised is dropped. A
// failed write (the host closed the event pipe) ends the process at once with status 0.
// Called from any thread; blocks while the pipe is full.
void emit(const nlohmann::json& event);

// Writes the text and "\n" to descriptor 2; a failure is ignored. Takes no lock. Any thread.
void log(std::string_view text);

// Writes all bytes to a descriptor, again after partial writes and interrupted calls.
// Returns false on any other error.
bool writeAll(int fd, const void* data, size_t size);

} // namespace radio::Events
