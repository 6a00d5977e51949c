#include "OndrelControl/ControlPaths.h"

#include <cstdlib>

#include "Platform/Foundation/Folders.h"

namespace ondrel {

std::string defaultControlSocketPath() {
  return (Folders::applicationSupport() / "Control" / "control.sock").string();
}

std::string configuredControlSocketPath() {
  if (const char* path = std::getenv("ONDREL_CONTROL_SOCKET")) return path;
  return defaultControlSocketPath();
}

}  // namespace ondrel
