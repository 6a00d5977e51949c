/*
 * Moves newline-terminated messages over a local stream socket under absolute deadlines. connect()
 * builds the address, opens the socket, waits for the connection and checks the peer before
 * handing the descriptor over. sendLine() frames a text for sendRaw(), and LineReader::next()
 * undoes the framing on the other side. Because a deadline is a fixed point on the monotonic
 * clock, one value can be passed through several waits without the total time growing.
 */
#include "OndrelControl/Wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace ondrel {

namespace Wire {

namespace {

// Closes a descriptor unless released.
struct FDGuard {
  int fd;
  ~FDGuard() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor no longer closes the descriptor that the caller now owns.
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

sockaddr_un address(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > maxPathBytes ||
      path.find('\0') != std::string_view::npos) {
    throw ControlError(ControlError::Kind::invalidPath);
  }
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The zero fill above also supplies the terminator, since at most 103 bytes are copied.
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

int socket() {
  // Non-blocking and close-on-exec are set atomically at creation, so no descriptor reaches a
  // child process started by another thread in between. Linux has no SO_NOSIGPIPE: every send
  // passes MSG_NOSIGNAL instead.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ControlError::system("socket", errno);
  return fd;
}

std::uint64_t now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t deadline(double seconds) noexcept {
  const std::uint64_t start = now();
  std::uint64_t span;
  // NaN and infinities are handled first because converting NaN to an integer is undefined. A
  // finite 0.25 gives 250,000,000 ns, and 600 is capped to 60 s.
  if (!std::isfinite(seconds)) {
    span = 5'000'000'000ull;
  } else if (seconds <= 0.001) {
    span = 1'000'000ull;
  } else {
    span = static_cast<std::uint64_t>(std::min(seconds, 60.0) * 1e9);
  }
  return start + span;
}

int pollTimeout(std::uint64_t remainingNanoseconds) noexcept {
  // The added millisecond keeps poll from giving up before the deadline: 2,500,000 ns becomes 3
  // ms, not 2. A wait can therefore end up to about a millisecond late. The cap matches the 60 s
  // limit of deadline().
  const std::uint64_t ms = std::min<std::uint64_t>(remainingNanoseconds / 1'000'000ull, 59'999ull);
  return static_cast<int>(ms) + 1;
}

void wait(int fd, short events, std::uint64_t deadline) {
  std::uint64_t t = now();
  // This check also keeps the unsigned subtraction deadline - t from wrapping round to a huge
  // wait.
  if (t >= deadline) throw ControlError(ControlError::Kind::timeout);
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, pollTimeout(deadline - t));
    if (n > 0) return;
    if (n == 0) throw ControlError(ControlError::Kind::timeout);
    if (errno != EINTR) throw ControlError::system("poll", errno);
    // The clock is read again after a signal, so repeated interruptions can't stretch the wait.
    t = now();
    if (t >= deadline) throw ControlError(ControlError::Kind::timeout);
  }
}

void checkPeer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
      cred.uid != ::geteuid()) {
    throw ControlError(ControlError::Kind::insecurePath);
  }
}

int connect(std::string_view path, std::uint64_t deadline) {
  const sockaddr_un addr = address(path);
  FDGuard fd{socket()};
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) throw ControlError::system("connect", errno);
    wait(fd.fd, pollOut, deadline);
    // Poll also reports a failed attempt as ready, so the real outcome has to be fetched from
    // SO_ERROR.
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
      throw ControlError::system("connect status", errno);
    }
    if (pending != 0) throw ControlError::system("connect", pending);
  }
  // Runs while the guard still owns the descriptor, so a refused peer's socket is closed on the
  // throw.
  checkPeer(fd.fd);
  return fd.release();
}

void sendLine(std::string_view json, int fd, std::uint64_t deadline) {
  if (json.size() > maxMessageBytes) throw ControlError(ControlError::Kind::oversizedMessage);
  std::string line;
  line.reserve(json.size() + 1);
  line.append(json);
  // The text must hold no newline of its own, or LineReader would split the message there.
  line += '\n';
  sendRaw(line, fd, deadline);
}

void sendRaw(std::string_view line, int fd, std::uint64_t deadline) {
  std::size_t sent = 0;
  while (sent < line.size()) {
    // A send may take just part of the bytes, so each round waits again and continues at sent.
    // EINTR and EAGAIN also come back here, which keeps retries within the deadline. A timeout can
    // strike after part of the line has gone out.
    wait(fd, pollOut, deadline);
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n == 0) {
      throw ControlError(ControlError::Kind::disconnected);
    } else if (errno != EINTR && errno != EAGAIN) {
      throw ControlError(ControlError::Kind::disconnected);
    }
  }
}

}  // namespace Wire

std::optional<std::string> LineReader::next(std::optional<std::uint64_t> deadline) {
  char scratch[4096];
  for (;;) {
    // Buffered data is searched before any waiting, so a complete line is returned even when the
    // deadline has passed.
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // Reached without a newline in the buffer: 65,535 bytes may still be waiting for theirs,
    // 65,536 can't fit a message.
    if (buffer_.size() > Wire::maxMessageBytes) throw ControlError(ControlError::Kind::oversizedMessage);
    if (deadline) {
      Wire::wait(fd_, Wire::pollIn, *deadline);
    } else {
      pollfd p{fd_, Wire::pollIn, 0};
      // An interrupted poll falls through to recv, which on a non-blocking socket without data
      // gives EAGAIN and loops.
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) throw ControlError::system("poll", errno);
    }
    const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
    if (n > 0) {
      buffer_.append(scratch, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return std::nullopt;
    } else if (errno != EINTR && errno != EAGAIN) {
      return std::nullopt;  // a reset connection ends the stream like a close
    }
  }
}

}  // namespace ondrel
