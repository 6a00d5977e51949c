// What the library window reads of a plugin source to lay its panes out: the plugin's name and
// field names, its browse lists with their version numbers, its search, its likes, and whether its
// process runs with which features. Read-only; PluginSource implements it, tests use plain fakes.
// Main thread; nothing here throws.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OndrelCore/Plugins/PluginRecords.h"

namespace ondrel {

// A search the user started on a plugin.
struct PluginSearch {
  std::string query;
  std::optional<std::string> list;  // where its results are stored, once they arrived
};

// The plugin's names for the artist and album fields.
struct PluginFieldNames {
  std::string artist = "Artist";
  std::string album = "Album";
  friend bool operator==(const PluginFieldNames&, const PluginFieldNames&) = default;
};

class PluginListsView {
 public:
  virtual ~PluginListsView() = default;
  virtual std::string pluginName() const = 0;
  virtual const PluginFieldNames& fieldNames() const = 0;
  virtual const std::optional<PluginSearch>& searched() const = 0;
  // Every list the plugin sent, by list id (the top level under the empty id).
  virtual const std::map<std::string, std::vector<PluginItem>>& children() const = 0;
  // The number of each stored list; a list stored again gets a new, higher number.
  virtual const std::map<std::string, std::int64_t>& versions() const = 0;
  // Liked states the plugin confirmed, by track id; they win over an item's own flag.
  virtual const std::map<std::string, bool>& likes() const = 0;
  virtual bool isRunning() const = 0;
  // The features of the running plugin's hello; empty while it does not run.
  virtual const std::set<std::string>& features() const = 0;
};

}  // namespace ondrel
