/*
 * Maps item kinds to and from the words a plugin uses and builds the start error's text, so each
 * enumerator's word converts back to that enumerator.
 */
#include "OndrelCore/Plugins/PluginRecords.h"

#include <fmt/format.h>

namespace ondrel {

std::optional<PluginItem::Kind> PluginItem::kindFromRaw(std::string_view raw) noexcept {
  if (raw == "folder") return Kind::folder;
  if (raw == "list") return Kind::list;
  if (raw == "track") return Kind::track;
  return std::nullopt;
}

std::string_view PluginItem::rawValue(Kind kind) noexcept {
  switch (kind) {
    case Kind::folder: return "folder";
    case Kind::list: return "list";
    case Kind::track: return "track";
  }
  // Reached only by a value outside the enumerators, which then reads as a track.
  return "track";
}

PluginError::PluginError(Code code, int value)
    : std::runtime_error(fmt::format("{}({})", code == Code::pipe ? "pipe" : "spawn", value)),
      code_(code),
      value_(value) {}

}  // namespace ondrel
