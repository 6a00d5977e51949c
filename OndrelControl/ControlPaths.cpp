/*
 * Derives the control socket's path and folder, and creates that folder's chain from the top down,
 * since mkdir makes one level at a time.
 */
#include "OndrelControl/ControlPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "OndrelControl/ControlError.h"
#include "Platform/Foundation/Folders.h"

namespace ondrel {

std::string defaultControlSocketPath() {
  return (Folders::applicationSupport() / "Control" / "control.sock").string();
}

std::string configuredControlSocketPath() {
  if (const char* path = std::getenv("ONDREL_CONTROL_SOCKET")) return path;
  return defaultControlSocketPath();
}

std::string controlSocketFolder(const std::string& socketPath) {
  const auto slash = socketPath.rfind('/');
  return slash == 0 ? std::string("/") : socketPath.substr(0, slash);
}

void createControlFolders(const std::string& folder) {
  // Starts at 1 so that a leading "/" is never a prefix of its own: "/a/b" makes "/a" at i = 2,
  // then "/a/b" when i reaches the size, 4.
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    const std::string prefix = folder.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      ::chmod(prefix.c_str(), 0700);  // whatever the umask took away
    } else if (errno != EEXIST) {
      throw ControlError::system("create folder", errno);
    }
  }
}

}  // namespace ondrel
