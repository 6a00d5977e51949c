/*
 * Turns the preferred device, known by uid, into the numeric id the player's output takes, and
 * falls back to the system default when that device is absent. make() lists the devices and routes
 * once before it starts listening; each later device change refreshes the list and routes again
 * through apply(), as does a new choice.
 */
#include "OndrelApp/Sources/OutputRouting.h"

#include <algorithm>

#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

OutputRouting::System OutputRouting::systemFor(const std::shared_ptr<AudioPlayer>& player) {
  return {audio::AudioDevices::outputs, audio::AudioDevices::defaultOutputID, audio::AudioDevices::observeChanges,
          [player](std::uint32_t id) { player->setOutputDevice(id); }};
}

std::shared_ptr<OutputRouting> OutputRouting::make(std::shared_ptr<AudioPlayer> player,
                                                   std::optional<Choice> preferred) {
  return make(systemFor(player), std::move(preferred));
}

std::shared_ptr<OutputRouting> OutputRouting::make(System system, std::optional<Choice> preferred) {
  std::shared_ptr<OutputRouting> routing(new OutputRouting(std::move(system), std::move(preferred)));
  routing->devices_ = routing->system_.outputs();
  routing->apply();
  std::weak_ptr<OutputRouting> weak = routing;
  routing->system_.observeChanges([weak] {
    if (auto self = weak.lock()) {
      self->devices_ = self->system_.outputs();
      self->apply();
    }
  });
  return routing;
}

void OutputRouting::select(const std::optional<Choice>& choice) {
  // Equality covers uid and name, so the same device under a new display name counts as a new
  // choice.
  if (choice == preferred_) return;
  preferred_ = choice;
  if (onChange) onChange(choice);
  apply();
}

std::optional<audio::AudioOutputDevice> OutputRouting::defaultDevice() const {
  auto id = system_.defaultOutputID();
  if (!id) return std::nullopt;
  // The id is asked for afresh but looked up in the stored list, so a default the list does not
  // hold gives none.
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == *id; });
  if (it == devices_.end()) return std::nullopt;
  return *it;
}

bool OutputRouting::isPreferredConnected() const {
  // No choice counts as connected, since there is no device to miss.
  if (!preferred_) return true;
  return std::any_of(devices_.begin(), devices_.end(), [&](const auto& d) { return d.uid == preferred_->uid; });
}

void OutputRouting::apply() {
  std::optional<std::uint32_t> target;
  if (preferred_) {
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.uid == preferred_->uid; });
    if (it != devices_.end()) target = it->id;
  }
  if (!target) {
    // managing_ stays true once set: after a choice is cleared, routing goes on following the
    // default instead of leaving the output where it was.
    if (!managing_ && !preferred_) return;
    target = system_.defaultOutputID();
    if (!target) return;
  }
  managing_ = true;
  // A failing output is logged and not passed on. managing_ is already set, so the next device
  // change tries again.
  try {
    system_.setOutputDevice(*target);
  } catch (const std::exception& e) {
    logError("Output device {}: {}", *target, e.what());
  }
}

}  // namespace ondrel
