// What the audio player tells its observers, and its one error.
#pragma once

#include <stdexcept>

namespace ondrel {

enum class PlaybackState { stopped, playing, paused };

struct PlayerEvent {
  enum class Kind { stateChanged, trackChanged, trackFinished, seeked, advanced, volumeChanged };
  Kind kind;
  PlaybackState state = PlaybackState::stopped;  // meaningful for stateChanged only

  static PlayerEvent stateChanged(PlaybackState s) { return {Kind::stateChanged, s}; }
  static PlayerEvent trackChanged() { return {Kind::trackChanged}; }
  static PlayerEvent trackFinished() { return {Kind::trackFinished}; }
  static PlayerEvent seeked() { return {Kind::seeked}; }
  static PlayerEvent advanced() { return {Kind::advanced}; }
  static PlayerEvent volumeChanged() { return {Kind::volumeChanged}; }

  // stateChanged compares its state; every other case compares by case alone.
  friend bool operator==(const PlayerEvent& a, const PlayerEvent& b) {
    return a.kind == b.kind && (a.kind != Kind::stateChanged || a.state == b.state);
  }
};

// play() without a loaded file.
class PlayerError : public std::runtime_error {
 public:
  enum class Code { noTrackLoaded };
  explicit PlayerError(Code c) : std::runtime_error("noTrackLoaded"), code(c) {}
  Code code;
};

}  // namespace ondrel
