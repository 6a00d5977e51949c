// Where the control socket lives, and its folder.
#pragma once

#include <string>

namespace ondrel {

// $XDG_DATA_HOME/Ondrel/Control/control.sock, with $HOME/.local/share when XDG_DATA_HOME is unset,
// empty or relative; the home folder is $HOME when absolute, else the user database's entry.
// Thread-safe as long as no thread changes the environment.
std::string defaultControlSocketPath();

// The value of ONDREL_CONTROL_SOCKET when the variable is set (any value, the empty one included:
// an empty path then fails to start with invalidPath), else defaultControlSocketPath().
std::string configuredControlSocketPath();

// The folder of a socket path: everything before the last "/" ("/" for a file in the root).
std::string controlSocketFolder(const std::string& socketPath);

// Creates the folder and its missing parents; the folders made here get 0700, existing ones are
// left as they are. Throws ControlError (Kind::system, "create folder").
void createControlFolders(const std::string& folder);

}  // namespace ondrel
