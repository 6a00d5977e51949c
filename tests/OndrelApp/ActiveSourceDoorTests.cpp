// The active source's answers that depend on which source plays, asked once here over a table of
// scenes: local playback (an empty playlist, a row playing, paused, a file that failed to start)
// and a fake plugin in each state that changes an answer. The windows, menus and the control API
// only ask these; their own tests check what they do with the answers.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <type_traits>

#include "tests/OndrelApp/ShellTestSupport.h"

namespace ondrel {
namespace active_source_door_tests {

using namespace ondrel::testing;

// What the door answers, with tracks and rows named by their file (the URL's last component).
struct Answers {
  bool announcesChanges = true;
  std::optional<std::string> failedFile;
  bool playMayOpenPanel = false;
  std::optional<std::size_t> playlistNumber;
  std::optional<std::string> upNext;
  std::optional<std::string> placeholder;
  std::optional<std::string> tooltipFile;
  friend bool operator==(const Answers&, const Answers&) = default;
};

void PrintTo(const Answers& a, std::ostream* os) {
  auto text = [](const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<std::size_t>>)
      return v ? std::to_string(*v) : std::string("none");
    else
      return v ? *v : std::string("none");
  };
  *os << "{announces " << a.announcesChanges << ", failed " << text(a.failedFile) << ", panel "
      << a.playMayOpenPanel << ", number " << text(a.playlistNumber) << ", up next " << text(a.upNext)
      << ", placeholder " << text(a.placeholder) << ", tooltip " << text(a.tooltipFile) << "}";
}

Answers asked(const ActiveSourceInterface& door) {
  Answers a;
  a.announcesChanges = door.announcesChanges();
  if (auto failed = door.startFailure()) a.failedFile = failed->url.lastPathComponent();
  a.playMayOpenPanel = door.playMayOpenPanel();
  a.playlistNumber = door.playlistNumber();
  if (auto next = door.upNext()) a.upNext = next->url().lastPathComponent();
  a.placeholder = door.placeholderText();
  if (const TrackInfo* track = door.tooltipTrack()) a.tooltipFile = track->url().lastPathComponent();
  return a;
}

TEST_F(ControllerTest, TheDoorAnswersForLocalPlaybackAndForTheActivePlugin) {
  const std::filesystem::path folder = makeTempFolder("door-unplayable");
  const URL unplayable = URL::fileURL((folder / "broken.mp3").string());
  std::ofstream(unplayable.path()) << "not audio";
  auto plugin = std::make_shared<FakePluginSource>();
  plugin->name = "Radio";

  struct Scene {
    const char* name;
    std::function<void()> step;  // applied after the scenes above it
    Answers expected;
  };
  const std::vector<Scene> scenes = {
      {"local, an empty playlist", [] {}, {.playMayOpenPanel = true}},
      {"local, the second of three rows playing",
       [&] {
         run(queue, playback.replace(files({"t0.wav", "t1.wav", "t2.wav"}), false));
         run(queue, playback.play(1));
       },
       {.playlistNumber = 2, .upNext = "t2.wav", .tooltipFile = "t1.wav"}},
      {"local, paused", [&] { playback.pause(); }, {.playlistNumber = 2, .upNext = "t2.wav", .tooltipFile = "t1.wav"}},
      {"a plugin playing its track, with a status line",
       [&] {
         plugin->currentTrack = pluginTrack(60);
         plugin->statusMessage = "Connecting…";
         source->current = plugin;
       },
       {.announcesChanges = false, .tooltipFile = "1"}},
      {"a stopped plugin without a track: its status, and the paused local track in the tooltip",
       [&] {
         plugin->currentState = PlaybackState::stopped;
         plugin->currentTrack.reset();
       },
       {.announcesChanges = false, .placeholder = "CONNECTING…", .tooltipFile = "t1.wav"}},
      {"a paused plugin without a track or a status line: its name, and no tooltip track",
       [&] {
         plugin->currentState = PlaybackState::paused;
         plugin->statusMessage = "";
       },
       {.announcesChanges = false, .placeholder = "Radio"}},
      {"local, a file that failed to start (the player still holds the paused track)",
       [&] {
         source->current = nullptr;
         run(queue, playback.replace(std::vector<URL>{unplayable}, true));
       },
       {.failedFile = "broken.mp3", .playlistNumber = 1, .tooltipFile = "t1.wav"}},
      {"a plugin over the failed start and then an empty playlist",
       [&] {
         source->current = plugin;
         playback.removeAll();
       },
       {.announcesChanges = false, .placeholder = "Radio"}},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    scene.step();
    queue.runUntilIdle();
    EXPECT_EQ(asked(*source), scene.expected);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace active_source_door_tests
}  // namespace ondrel
