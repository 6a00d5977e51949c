// The control socket's failures, each with a fixed English text (what()).
// A failed system call reads as the operation's name, ": " and the system's message.
#pragma once

#include <exception>
#include <string>

namespace ondrel {

class ControlError : public std::exception {
 public:
  enum class Kind { system, invalidPath, timeout, disconnected, oversizedMessage, insecurePath, alreadyStarted };

  explicit ControlError(Kind kind);
  // Kind::system: the operation's name and the error number.
  static ControlError system(std::string operation, int errorNumber);

  Kind kind() const noexcept { return kind_; }
  // For Kind::system: the operation name and error number; empty and 0 otherwise.
  const std::string& operation() const noexcept { return operation_; }
  int errorNumber() const noexcept { return errorNumber_; }

  // The user-facing text; also what travels to a peer as a reply's "error".
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  std::string operation_;
  int errorNumber_ = 0;
  std::string description_;
};

}  // namespace ondrel
