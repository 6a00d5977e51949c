// The failure of work that stopped because its caller asked it to (a std::stop_token was
// triggered). Plain exception; thread-safe.
#pragma once

#include <exception>

namespace ondrel {

class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace ondrel
