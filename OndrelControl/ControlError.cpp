/*
 * Builds the control socket's errors: a fixed text chosen by kind, or, for a failed system call, a
 * text composed from the operation and the error number.
 */
#include "OndrelControl/ControlError.h"

#include <system_error>

namespace ondrel {

namespace {
const char* text(ControlError::Kind kind) {
  switch (kind) {
    // Left empty because the system factory fills in the description itself.
    case ControlError::Kind::system: return "";
    case ControlError::Kind::invalidPath: return "Invalid or overly long control socket path.";
    case ControlError::Kind::timeout: return "Control request timed out.";
    case ControlError::Kind::disconnected: return "Control connection closed.";
    case ControlError::Kind::oversizedMessage: return "Control message exceeds 64 KiB.";
    case ControlError::Kind::insecurePath:
      return "Control directory or peer is not owned by the current user.";
    case ControlError::Kind::alreadyStarted: return "Control server is already running.";
  }
  return "";
}
}  // namespace

ControlError::ControlError(Kind kind) : kind_(kind), description_(text(kind)) {}

// For example, "bind" with EACCES reads "bind: Permission denied" on Linux.
ControlError ControlError::system(std::string operation, int errorNumber) {
  ControlError e(Kind::system);
  // generic_category().message is the platform's strerror text, thread-safe.
  e.description_ = operation + ": " + std::generic_category().message(errorNumber);
  // Moved only now, since the description above is built from the operation's name.
  e.operation_ = std::move(operation);
  e.errorNumber_ = errorNumber;
  return e;
}

}  // namespace ondrel
