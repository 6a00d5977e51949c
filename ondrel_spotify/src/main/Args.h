// The plugin's command line: "--data <folder>" and "--cache <folder>" (not used).
#pragma once

#include <string>
#include <vector>

namespace ondrel_spotify {

// The folder after the last "--data"; "." when there is none or "--data" is the last argument.
// The argument taken as the folder is consumed: "--data --data /x" names the folder "--data".
inline std::string data_dir_from_args(const std::vector<std::string>& args) {
    std::string dir = ".";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--data") continue;
        dir = i + 1 < args.size() ? args[i + 1] : ".";
        ++i;
    }
    return dir;
}

}  // namespace ondrel_spotify
