// The control socket's wire: one compact JSON text per line, at most 65,535 bytes of JSON plus the
// newline; socket set-up, deadlines, waiting, connecting, the peer rule and sending.
//
// Every function is synchronous: it blocks the calling thread at most until the deadline it is
// given and throws ControlError (or ControlCodingError from encoding, unchanged). Wire has no state
// and may be used from any thread. Sockets are non-blocking and close-on-exec; every send uses
// MSG_NOSIGNAL, so a closed peer gives an error and never SIGPIPE.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OndrelControl/ControlCoding.h"
#include "OndrelControl/ControlError.h"

namespace ondrel {

namespace Wire {

// Largest JSON text of one message; the line adds one newline byte.
inline constexpr std::size_t maxMessageBytes = 65535;
// Longest socket path in bytes (the address holds 104 path bytes, the last a terminating zero).
inline constexpr std::size_t maxPathBytes = 103;
inline constexpr short pollIn = 1;   // POLLIN
inline constexpr short pollOut = 4;  // POLLOUT

// The local socket address of an absolute path of at most 103 UTF-8 bytes with no zero byte;
// throws ControlError invalidPath otherwise. The rest of the path field is zero-filled.
sockaddr_un address(std::string_view path);

// A new AF_UNIX stream socket, non-blocking and close-on-exec; the caller owns it.
// Throws system("socket", errno).
int socket();

// Now on the monotonic clock, in nanoseconds.
std::uint64_t now() noexcept;
// The deadline `seconds` from now: 1 ms for spans at most 0.001 s (zero and negative included),
// at most 60 s, 5 s for a non-finite span. Never fails.
std::uint64_t deadline(double seconds) noexcept;
// The poll timeout in milliseconds for a remaining time: whole milliseconds truncated, at most
// 59,999, plus 1 (so 1..60,000, never zero).
int pollTimeout(std::uint64_t remainingNanoseconds) noexcept;

// Waits until fd reports one of `events` (or an error or hang-up). Throws timeout when the deadline
// passes (at once, without polling, when it has passed already) and system("poll", errno).
void wait(int fd, short events, std::uint64_t deadline);

// Throws insecurePath unless the peer of a connected socket runs under this process's effective
// user id (SO_PEERCRED).
void checkPeer(int fd);

// A connected, peer-verified socket to the path, which the caller owns. Throws invalidPath,
// system("socket" | "connect" | "connect status", ...), timeout or insecurePath; on failure
// nothing stays open.
int connect(std::string_view path, std::uint64_t deadline);

// Writes one message: the JSON text and a newline. Throws oversizedMessage (nothing written) for a
// text of 65,536 bytes or more, timeout, or disconnected when a write fails or writes nothing.
void sendLine(std::string_view json, int fd, std::uint64_t deadline);
// Writes bytes as they are (the rest of a line begun elsewhere) by the deadline.
void sendRaw(std::string_view bytes, int fd, std::uint64_t deadline);
template <class Record>
void send(const Record& value, int fd, std::uint64_t deadline) {
  sendLine(encodeJSON(value), fd, deadline);
}

}  // namespace Wire

// Reads lines from one connected socket; neither owns nor closes it. Bytes after a returned line
// stay buffered for the next call, so a reader can be handed on. Used by one thread at a time.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its newline, or none at the end of the stream (a half line that the
  // peer leaves before closing is never returned; a read failure counts as the end). Without a
  // deadline it waits without limit. Throws oversizedMessage when more than 65,535 bytes collect
  // without a newline, timeout, or system("poll", errno).
  std::optional<std::string> next(std::optional<std::uint64_t> deadline);

  int fd() const noexcept { return fd_; }
  std::size_t buffered() const noexcept { return buffer_.size(); }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace ondrel
