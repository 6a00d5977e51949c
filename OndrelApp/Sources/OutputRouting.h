// The user's choice of output device, and the routing that points the player's output at it: the
// chosen device while it is present, else the system's default. As long as no choice was ever
// made the player's output is left alone; once routing has acted, it follows every change of the
// device list, of the default device and of the choice.
//
// Threads: main thread only. Device changes arrive on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioDevices.h"

namespace ondrel {

class AudioPlayer;

class OutputRouting : public std::enable_shared_from_this<OutputRouting> {
 public:
  // A preferred output device: its unique id (the sound server's sink name) and its display name.
  struct Choice {
    std::string uid;
    std::string name;
    friend bool operator==(const Choice&, const Choice&) = default;
  };

  // What routing uses of the system: by default the sound server's devices and the player.
  struct System {
    std::function<std::vector<audio::AudioOutputDevice>()> outputs;
    std::function<std::optional<std::uint32_t>()> defaultOutputID;
    std::function<void(std::function<void()>)> observeChanges;
    std::function<void(std::uint32_t)> setOutputDevice;  // throws the output's error
  };
  static System systemFor(const std::shared_ptr<AudioPlayer>& player);

  // Lists the devices, routes, and listens for device changes (the listener holds this weakly).
  static std::shared_ptr<OutputRouting> make(std::shared_ptr<AudioPlayer> player, std::optional<Choice> preferred);
  static std::shared_ptr<OutputRouting> make(System system, std::optional<Choice> preferred);

  // The user's choice; none: the system's default. An equal choice does nothing.
  void select(const std::optional<Choice>& choice);

  const std::vector<audio::AudioOutputDevice>& devices() const noexcept { return devices_; }
  const std::optional<Choice>& preferred() const noexcept { return preferred_; }
  std::optional<audio::AudioOutputDevice> defaultDevice() const;
  bool isPreferredConnected() const;

  std::function<void(const std::optional<Choice>&)> onChange;

 private:
  OutputRouting(System system, std::optional<Choice> preferred)
      : system_(std::move(system)), preferred_(std::move(preferred)) {}
  void apply();

  System system_;
  std::vector<audio::AudioOutputDevice> devices_;
  std::optional<Choice> preferred_;
  bool managing_ = false;
};

}  // namespace ondrel
