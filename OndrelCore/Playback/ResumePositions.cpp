#include "OndrelCore/Playback/ResumePositions.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/Preferences.h"
#include "Platform/Foundation/Text.h"

namespace ondrel {

namespace {

// The URL's path property; a path that is not valid UTF-8 cannot be a JSON text and travels as the
// percent-encoded file URL instead.
std::string entryPath(const URL& track) {
  std::string path = track.path();
  return isValidUTF8(path) ? path : track.absoluteString();
}

bool samePath(const std::string& stored, const std::string& wantedNFC) {
  return stored == wantedNFC || precomposedNFC(stored) == wantedNFC;
}

// The stored bytes as entries; none when they are not exactly the stored form.
std::optional<std::vector<ResumePositions::Entry>> decodeEntries(
    const std::vector<std::uint8_t>& bytes) {
  const auto array = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr,
                                           /*allow_exceptions=*/false);
  if (array.is_discarded() || !array.is_array()) return std::nullopt;
  std::vector<ResumePositions::Entry> entries;
  entries.reserve(array.size());
  for (const auto& element : array) {
    if (!element.is_object()) return std::nullopt;
    const auto path = element.find("path");
    const auto time = element.find("time");
    if (path == element.end() || time == element.end() || !path->is_string() ||
        !time->is_number() || !std::isfinite(time->get<double>())) {
      return std::nullopt;
    }
    entries.push_back({path->get<std::string>(), time->get<double>()});
  }
  return entries;
}

}  // namespace

ResumePositions::ResumePositions(PreferencesStore& defaults) : defaults_(defaults) {
  if (const auto bytes = defaults_.data(preferencesKey)) {
    entries_ = decodeEntries(*bytes).value_or(std::vector<Entry>());
  }
}

void ResumePositions::record(const URL& track, double position, double duration) {
  if (!(duration >= minimumDuration)) return;
  // Non-finite positions count as outside the track: a time that JSON cannot hold is never stored.
  if (!std::isfinite(position) || !(position >= margin && position <= duration - margin)) {
    forget(track);
    return;
  }
  std::string path = entryPath(track);
  const std::string wanted = precomposedNFC(path);
  if (!entries_.empty() && entries_.back().time == position && samePath(entries_.back().path, wanted)) {
    return;
  }
  std::erase_if(entries_, [&](const Entry& entry) { return samePath(entry.path, wanted); });
  entries_.push_back({std::move(path), position});
  if (entries_.size() > capacity) {
    entries_.erase(entries_.begin(),
                   entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - capacity));
  }
  save();
}

std::optional<double> ResumePositions::position(const URL& track) const {
  const std::string wanted = precomposedNFC(entryPath(track));
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (samePath(it->path, wanted)) return it->time;
  }
  return std::nullopt;
}

void ResumePositions::forget(const URL& track) {
  const std::string wanted = precomposedNFC(entryPath(track));
  if (std::erase_if(entries_, [&](const Entry& entry) { return samePath(entry.path, wanted); }) > 0) {
    save();
  }
}

void ResumePositions::save() {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Entry& entry : entries_) {
    nlohmann::ordered_json element = nlohmann::ordered_json::object();
    element["path"] = entry.path;
    element["time"] = entry.time;
    array.push_back(std::move(element));
  }
  // Stored paths are valid UTF-8 (text forms); a list read from elsewhere might not be, so bad
  // bytes are replaced rather than failing the whole save.
  const std::string text = array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  defaults_.setData(preferencesKey, PreferencesStore::Data(text.begin(), text.end()));
}

}  // namespace ondrel
