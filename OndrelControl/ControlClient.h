// The client half of the control protocol: one request and its reply per connection, or a
// subscription that returns the events that follow. Calls block the calling thread at most until
// their deadline; the caller chooses every timeout (seconds; at least 1 ms, at most 60 s, 5 s
// when not finite). Failures throw ControlError or ControlCodingError; no descriptor ever leaks.
#pragma once

#include <optional>
#include <string>

#include "OndrelControl/ControlError.h"
#include "OndrelControl/ControlMessages.h"
#include "OndrelControl/ControlRequest.h"
#include "OndrelControl/Wire.h"

namespace ondrel {

// An open subscription: owns its connection, closed when the subscription is destroyed.
// Move-only; used by one thread at a time.
class ControlSubscription {
 public:
  ControlSubscription(ControlResponse response, int fd);
  ~ControlSubscription();
  ControlSubscription(ControlSubscription&& other) noexcept;
  ControlSubscription& operator=(ControlSubscription&& other) noexcept;
  ControlSubscription(const ControlSubscription&) = delete;
  ControlSubscription& operator=(const ControlSubscription&) = delete;

  // The server's reply to "subscribe"; `ok` false when it was refused.
  const ControlResponse& response() const noexcept { return response_; }

  // The next event, or none once the server has closed the subscription. Without a timeout it
  // waits as long as it takes. A timeout leaves the subscription usable: a partly received line
  // stays buffered and is returned whole by a later call.
  std::optional<ControlEvent> next(std::optional<double> timeout = std::nullopt);

 private:
  friend class ControlClient;
  ControlSubscription(ControlResponse response, int fd, LineReader lines);

  ControlResponse response_;
  int fd_;
  LineReader lines_;
};

class ControlClient {
 public:
  explicit ControlClient(std::string path) : path_(std::move(path)) {}
  // The same path as ControlServer::defaultSocketPath().
  static std::string defaultSocketPath();

  const std::string& path() const noexcept { return path_; }

  // Connects, sends the request, reads the reply and closes, all within one deadline. A reply
  // with `ok` false is returned, not thrown.
  ControlResponse request(const ControlRequest& request, double timeout) const;

  // Sends "subscribe" and returns the open subscription with the server's first reply, whatever
  // its `ok`; bytes that followed the reply stay for next().
  ControlSubscription subscribe(double timeout) const;

 private:
  std::string path_;
};

}  // namespace ondrel
