/*
 * Runs the client's side of a control connection: connect, send one request line, read one reply
 * line and decode it. A plain request closes its connection on return, while a subscription takes
 * over both the descriptor and the line reader and goes on reading events from them. The
 * descriptor has one owner at a time, with -1 marking an object that owns none.
 */
#include "OndrelControl/ControlClient.h"

#include <unistd.h>

#include <utility>

#include "OndrelControl/ControlPaths.h"

namespace ondrel {

namespace {

// Closes the descriptor on every way out, including an exception while sending, reading or
// decoding.
struct Connection {
  int fd;
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string ControlClient::defaultSocketPath() { return defaultControlSocketPath(); }

ControlResponse ControlClient::request(const ControlRequest& request, double timeout) const {
  // A point in time rather than a duration, so connecting, sending and reading share one budget
  // instead of getting the full timeout each.
  const auto deadline = Wire::deadline(timeout);
  Connection connection{Wire::connect(path_, deadline)};
  Wire::send(request, connection.fd, deadline);
  LineReader reader(connection.fd);
  auto line = reader.next(deadline);
  if (!line) throw ControlError(ControlError::Kind::disconnected);
  return decodeJSON<ControlResponse>(*line);
}

ControlSubscription ControlClient::subscribe(double timeout) const {
  const auto deadline = Wire::deadline(timeout);
  Connection connection{Wire::connect(path_, deadline)};
  Wire::send(ControlRequest(ControlAction::subscribe), connection.fd, deadline);
  LineReader reader(connection.fd);
  auto line = reader.next(deadline);
  if (!line) throw ControlError(ControlError::Kind::disconnected);
  ControlResponse response = decodeJSON<ControlResponse>(*line);
  // Ownership moves only after the reply has been decoded; until then a failure still closes the
  // connection through its destructor.
  const int fd = std::exchange(connection.fd, -1);
  return ControlSubscription(std::move(response), fd, std::move(reader));
}

ControlSubscription::ControlSubscription(ControlResponse response, int fd)
    : response_(std::move(response)), fd_(fd), lines_(fd) {}

ControlSubscription::ControlSubscription(ControlResponse response, int fd, LineReader lines)
    : response_(std::move(response)), fd_(fd), lines_(std::move(lines)) {}

ControlSubscription::~ControlSubscription() {
  if (fd_ >= 0) ::close(fd_);
}

ControlSubscription::ControlSubscription(ControlSubscription&& other) noexcept
    : response_(std::move(other.response_)),
      fd_(std::exchange(other.fd_, -1)),
      lines_(std::move(other.lines_)) {}

ControlSubscription& ControlSubscription::operator=(ControlSubscription&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak.
    if (fd_ >= 0) ::close(fd_);
    response_ = std::move(other.response_);
    fd_ = std::exchange(other.fd_, -1);
    lines_ = std::move(other.lines_);
  }
  return *this;
}

std::optional<ControlEvent> ControlSubscription::next(std::optional<double> timeout) {
  // A moved-from subscription holds -1 and reports the same end as a closed one.
  if (fd_ < 0) return std::nullopt;
  std::optional<std::uint64_t> deadline;
  if (timeout) deadline = Wire::deadline(*timeout);
  auto line = lines_.next(deadline);
  if (!line) return std::nullopt;
  return decodeJSON<ControlEvent>(*line);
}

}  // namespace ondrel
