// Plugin discovery: each plugin lives in a folder of its own with a "plugin.json" manifest and its
// program. find() turns the ordered search folders into the sorted list of usable plugins; it never
// starts a process, never fails and never logs: whatever is unusable is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct Plugin {
  // The decoded "plugin.json". Keys are read exactly as written; unknown keys are ignored; a key of
  // the wrong JSON type makes the manifest unreadable.
  struct Manifest {
    std::string id;
    std::string name;
    std::string version;
    std::string executable;  // relative to the plugin's folder
    std::int64_t protocol = 0;
    std::optional<std::string> description;

    // The manifest in `json`, or none. Never throws.
    static std::optional<Manifest> decode(std::string_view json) noexcept;
    friend bool operator==(const Manifest&, const Manifest&) = default;
  };

  // The only plugin protocol version this player speaks.
  static constexpr std::int64_t protocolVersion = 1;

  Manifest manifest;
  std::string folder;  // as listed in its search folder, not normalised

  const std::string& id() const noexcept { return manifest.id; }
  const std::string& name() const noexcept { return manifest.name; }
  // The folder joined with the manifest's executable text, not normalised: the program to start.
  std::string executable() const;

  friend bool operator==(const Plugin&, const Plugin&) = default;

  // The usable plugins of the search folders, in that order of precedence (the first plugin with an
  // id wins), sorted by name with the file manager's ordering (stable). Blocks on file I/O; any
  // thread; never throws except std::bad_alloc.
  static std::vector<Plugin> find(const std::vector<std::string>& folders);

  // At least one character, each of a-z, 0-9 and "-".
  static bool isValid(std::string_view id) noexcept;
};

}  // namespace ondrel
