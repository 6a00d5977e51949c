/*
 * Works out the user's folders anew at each call, from absolute paths in the environment first,
 * then from the password database and fixed names below the home folder. The product's own folders
 * are built on top of the XDG bases, so a changed variable moves them as well. Nothing is cached
 * or shared between calls, and only ensureDirectory touches the disk to create something.
 */
#include "Platform/Foundation/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ondrel::Folders {

namespace fs = std::filesystem;

namespace {

// The variable's value when it is set to an absolute path.
std::optional<fs::path> absoluteEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails here too, since its first character is the terminating zero.
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

fs::path xdgHome(const char* variable, const char* defaultBelowHome) {
  if (auto value = absoluteEnvironment(variable)) return *value;
  return home() / defaultBelowHome;
}

// Reads one entry of user-dirs.dirs: lines of the form XDG_NAME_DIR="$HOME/Folder" or
// XDG_NAME_DIR="/absolute/path"; '#' starts a comment. Backslash escapes the next character.
std::optional<fs::path> userDirectory(std::string_view name) {
  std::ifstream in(configHome() / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Comment lines drop out here, as they start with '#'. This is only a prefix match: the check
    // for =" right after the name rejects longer names that begin the same way.
    if (rest.substr(0, name.size()) != name) continue;
    rest.remove_prefix(name.size());
    if (rest.substr(0, 2) != "=\"") continue;
    rest.remove_prefix(2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // A backslash that ends the line has nothing to escape and is kept as it is.
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (rest[i] == '"') {
        closed = true;
        break;
      } else {
        value += rest[i];
      }
    }
    // A value without its closing quote is ignored, leaving an earlier valid line in force.
    if (!closed) continue;
    if (value == "$HOME") {
      found = home();
    } else if (value.rfind("$HOME/", 0) == 0) {
      // Drops the six characters of "$HOME/", so "$HOME/Tunes" becomes "Tunes" below home().
      found = home() / value.substr(6);
    } else if (!value.empty() && value[0] == '/') {
      found = fs::path(value);
    }
    // The last valid line wins, as the file's readers do.
  }
  return found;
}

}  // namespace

fs::path home() {
  if (auto value = absoluteEnvironment("HOME")) return *value;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // A user without an entry is reported as success with a null result, so both are checked. pw_dir
  // points into buffer, hence the copy into a path before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir && result->pw_dir[0] == '/') {
    return fs::path(result->pw_dir);
  }
  return fs::path("/");
}

fs::path dataHome() { return xdgHome("XDG_DATA_HOME", ".local/share"); }
fs::path configHome() { return xdgHome("XDG_CONFIG_HOME", ".config"); }
fs::path cacheHome() { return xdgHome("XDG_CACHE_HOME", ".cache"); }
fs::path stateHome() { return xdgHome("XDG_STATE_HOME", ".local/state"); }

fs::path music() {
  fs::path h = home();
  if (auto dir = userDirectory("XDG_MUSIC_DIR")) {
    // "$HOME/" yields the home path with a trailing slash, which normalising keeps, so both
    // spellings are compared.
    if (dir->lexically_normal() != h.lexically_normal() &&
        dir->lexically_normal() != (h / "").lexically_normal()) {
      return *dir;
    }
  }
  return h / "Music";
}

fs::path applicationSupport() { return dataHome() / "Ondrel"; }
fs::path caches() { return cacheHome() / "Ondrel"; }
fs::path logs() { return stateHome() / "Ondrel" / "Logs"; }
fs::path preferencesFile() { return configHome() / "Ondrel" / "preferences.json"; }

// Returns the argument itself, so the reference lasts only as long as the caller's path. A folder
// that already exists keeps its mode.
const fs::path& ensureDirectory(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  // Create each missing level with mode 0700 (the user's data is private).
  fs::path partial;
  // For "/a/b" partial grows through "/", "/a" and "/a/b".
  for (const fs::path& part : folder) {
    partial /= part;
    if (partial.empty() || fs::is_directory(partial, ec)) continue;
    // EEXIST is accepted because another process may create the level after the check above. It
    // can also mean a plain file, which the final check catches when it is the last level.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      throw fs::filesystem_error("mkdir", partial, std::error_code(errno, std::generic_category()));
    }
  }
  if (!fs::is_directory(folder, ec)) {
    throw fs::filesystem_error("mkdir", folder, std::make_error_code(std::errc::not_a_directory));
  }
  return folder;
}

}  // namespace ondrel::Folders
