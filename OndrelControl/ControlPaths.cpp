#include "OndrelControl/ControlPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ondrel {

namespace {

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); isAbsolute(home)) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      isAbsolute(found->pw_dir)) {
    return found->pw_dir;
  }
  return "/";
}

// The user's data folder by the XDG rules (the foundation's folder helper does the same for
// the rest of the application).
std::string dataHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); isAbsolute(xdg)) return xdg;
  std::string home = homeFolder();
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? std::string() : home) + "/.local/share";
}

}  // namespace

std::string defaultControlSocketPath() {
  std::string base = dataHome();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") base.clear();
  return base + "/Ondrel/Control/control.sock";
}

std::string configuredControlSocketPath() {
  if (const char* path = std::getenv("ONDREL_CONTROL_SOCKET")) return path;
  return defaultControlSocketPath();
}

}  // namespace ondrel
