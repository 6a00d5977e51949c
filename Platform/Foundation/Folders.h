// The user's folders (XDG base directories and user directories) and the product's own folders.
// Every function reads the environment each time (tests change it); none creates a folder except
// ensureDirectory(). Any thread (the environment must not change concurrently); do not throw
// except ensureDirectory().
#pragma once

#include <filesystem>

namespace ondrel::Folders {

// $HOME when set and absolute, else the password database's home of the user, else "/".
std::filesystem::path home();

// XDG base directories: the variable when it is set to an absolute path, else (unset, empty or
// relative) the XDG default: ~/.local/share, ~/.config, ~/.cache, ~/.local/state.
std::filesystem::path dataHome();    // $XDG_DATA_HOME
std::filesystem::path configHome();  // $XDG_CONFIG_HOME
std::filesystem::path cacheHome();   // $XDG_CACHE_HOME
std::filesystem::path stateHome();   // $XDG_STATE_HOME

// The user's Music folder: XDG_MUSIC_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (a "$HOME/..." or
// absolute value), else ~/Music. A value equal to the home folder means "disabled" in XDG and
// gives ~/Music too.
std::filesystem::path music();

// The product's folders ("Application Support", "Caches", "Logs") and preferences file.
std::filesystem::path applicationSupport();  // $XDG_DATA_HOME/Ondrel
std::filesystem::path caches();              // $XDG_CACHE_HOME/Ondrel
std::filesystem::path logs();                // $XDG_STATE_HOME/Ondrel/Logs
std::filesystem::path preferencesFile();     // $XDG_CONFIG_HOME/Ondrel/preferences.json

// Creates the folder and its parents (mode 0700 for folders it makes) and returns it. Throws
// std::filesystem::filesystem_error when that fails or the path is not a folder.
const std::filesystem::path& ensureDirectory(const std::filesystem::path& folder);

}  // namespace ondrel::Folders
