// The player controller's test bench: the real Playback and AudioPlayer on the virtual output and
// the deterministic main queue, with fakes of the plugin sources, the panels and the alerts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "OndrelApp/Player/PlayerController.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "tests/Platform/Audio/AudioTestFiles.h"

namespace ondrel::testing {

// A plugin source that records what it is asked.
class FakePluginSource final : public PluginSourceInterface {
 public:
  PlaybackState currentState = PlaybackState::playing;
  std::optional<TrackInfo> currentTrack;
  double time = 0;
  bool running = true;
  std::vector<std::string> calls;  // "play", "playPause", or the wire command with its arguments
  std::optional<std::string> statusMessage;
  std::string name;

  PlaybackState state() const override { return currentState; }
  const std::optional<TrackInfo>& track() const override { return currentTrack; }
  double currentTime() const override { return time; }
  void play() override { calls.push_back("play"); }
  void playPause() override { calls.push_back("playPause"); }
  bool isRunning() const override { return running; }
  std::optional<std::string> message() const override { return statusMessage; }
  std::string pluginName() const override { return name; }
  void perform(Command command) override {
    static constexpr const char* words[] = {"pause", "stop", "next", "previous"};
    if (running) calls.push_back(words[static_cast<int>(command)]);
  }
  void seek(double seconds) override {
    if (running)
      calls.push_back("seek " + nlohmann::json{{"position_ms", std::llround(std::max(0.0, seconds) * 1000)}}.dump());
  }
};

// A plugin's track of the given length (0: none known, as for a live stream).
inline TrackInfo pluginTrack(double duration) {
  return TrackInfo(*URL::parse("plugin://radio/1"), "Stream", std::nullopt, std::nullopt, duration, 44100, 2, 0,
                   std::nullopt, std::nullopt);
}

// An active source over the real player that records its seeks and the local state at each switch.
class FakeActiveSource final : public ActiveSourceInterface {
 public:
  explicit FakeActiveSource(std::shared_ptr<AudioPlayer> player) : player_(std::move(player)) {}
  std::shared_ptr<PluginSourceInterface> current;
  std::vector<double> seeks;
  std::vector<PlaybackState> localStateAtSelect;
  std::vector<std::function<void(const PlayerEvent&)>> observers;

  std::shared_ptr<PluginSourceInterface> active() const override { return current; }
  void select(std::shared_ptr<PluginSourceInterface> source) override {
    localStateAtSelect.push_back(player_->state());
    current = std::move(source);
  }
  void addObserver(std::function<void(const PlayerEvent&)> observer) override {
    player_->addObserver(observer);
    observers.push_back(std::move(observer));
  }
  // Tells the observers an event of the active plugin.
  void announce(const PlayerEvent& event) {
    for (auto& observer : observers) observer(event);
  }
  AudioPlayer& player() const override { return *player_; }
  void seek(double seconds) override {
    seeks.push_back(seconds);
    if (!current) return player_->seek(seconds);
    current->seek(seconds);
  }

 private:
  std::shared_ptr<AudioPlayer> player_;
};

// Panels the test answers: each request waits until confirm() or cancel().
class FakePanels final : public PanelChooser {
 public:
  struct Open {
    OpenPanelRequest request;
    std::function<void(std::vector<URL>)> then;
  };
  struct Save {
    SavePanelRequest request;
    std::function<void(URL)> then;
  };
  std::deque<Open> opens;
  std::deque<Save> saves;

  void chooseToOpen(const OpenPanelRequest& request, std::function<void(std::vector<URL>)> then) override {
    opens.push_back({request, std::move(then)});
  }
  void chooseToSave(const SavePanelRequest& request, std::function<void(URL)> then) override {
    saves.push_back({request, std::move(then)});
  }
};

class FakeAlerts final : public AlertPresenter {
 public:
  std::vector<std::pair<std::string, std::string>> shown;
  void alert(const std::string& title, const std::string& informativeText) override {
    shown.emplace_back(title, informativeText);
  }
};

// Runs a task to its end on the test queue and gives its value; rethrows what it threw.
template <typename T>
T run(TestMainQueue& queue, Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  startDetached([](Task<T> t, std::optional<T>* out) -> Task<void> { out->emplace(co_await std::move(t)); }(
                    std::move(task), &value),
                [&](std::exception_ptr e) { error = e; });
  queue.runUntilIdle();
  if (error) std::rethrow_exception(error);
  EXPECT_TRUE(value.has_value());
  return std::move(*value);
}
inline void run(TestMainQueue& queue, Task<void> task) {
  bool done = false;
  std::exception_ptr error;
  startDetached([](Task<void> t, bool* finished) -> Task<void> {
    co_await std::move(t);
    *finished = true;
  }(std::move(task), &done), [&](std::exception_ptr e) { error = e; });
  queue.runUntilIdle();
  if (error) std::rethrow_exception(error);
  EXPECT_TRUE(done);
}

constexpr int kRate = 44100;

// Generated files: "t0.wav" ... "t4.wav" of one second, "long.wav" of ten seconds.
inline const std::filesystem::path& shellFiles() {
  static const std::filesystem::path dir = [] {
    auto d = makeTempFolder("shell");
    for (int i = 0; i < 5; ++i)
      writeWav(d / ("t" + std::to_string(i) + ".wav"), sine(220 + 110 * i, 0.3, kRate, kRate, 2), kRate, 2);
    writeWav(d / "long.wav", sine(330, 0.3, 10 * kRate, kRate, 2), kRate, 2);
    return d;
  }();
  return dir;
}

class ControllerTest : public ::testing::Test {
 protected:
  TestMainQueue queue;
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
  std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
  FakeActiveSource* source = nullptr;
  std::shared_ptr<PlayerController> controller = [this] {
    auto fake = std::make_unique<FakeActiveSource>(player);
    source = fake.get();
    return PlayerController::make(player, panels, alerts, std::move(fake));
  }();
  Playback& playback = controller->playback();

  static URL file(const std::string& name) { return URL::fileURL((shellFiles() / name).string()); }
  static std::vector<URL> files(std::initializer_list<const char*> names) {
    std::vector<URL> out;
    for (const char* n : names) out.push_back(file(n));
    return out;
  }
  // Plays `seconds` of virtual time: output and main queue move together.
  void advance(double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      output->advance(0.05);
      queue.advance(0.05);
    }
    queue.runUntilIdle();
  }
  std::vector<URL> playlistURLs() const {
    std::vector<URL> out;
    for (const auto& item : playback.playlist().items()) out.push_back(item.url());
    return out;
  }
};

}  // namespace ondrel::testing
