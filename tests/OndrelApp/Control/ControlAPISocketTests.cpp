// The control API behind the real control server on a real main thread: requests through the
// client and as raw lines, a subscription's events, and an open that outlasts the 4 s wait.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Control/ControlStartup.h"
#include "Platform/Foundation/Log.h"
#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelCore/Library/Library.h"
#include "OndrelControl/ControlClient.h"
#include "tests/OndrelApp/ShellTestSupport.h"
#include "tests/OndrelControl/ControlTestSupport.h"
#include "tests/support/RealMainThread.h"

namespace ondrel {
namespace control_api_socket_tests {

// The player and its control API, made and destroyed on the main thread.
struct World {
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::shared_ptr<testing::FakePanels> panels = std::make_shared<testing::FakePanels>();
  std::shared_ptr<testing::FakeAlerts> alerts = std::make_shared<testing::FakeAlerts>();
  std::shared_ptr<PlayerController> controller =
      PlayerController::make(player, panels, alerts, std::make_unique<testing::FakeActiveSource>(player));
  std::shared_ptr<EqualizerController> equalizer = EqualizerController::make(player, panels, alerts, nullptr);
  std::shared_ptr<ControlAPI> api;
};

class ControlSocketTest : public ::testing::Test {
 protected:
  testing::TempFolder dir;
  std::string path = dir.path() + "/c.sock";
  testing::RealMainThread main;
  std::unique_ptr<World> world;

  void SetUp() override {
    main.run([&] {
      world = std::make_unique<World>();
      world->api = ControlAPI::make(ControlAPI::Parts{world->controller, world->equalizer, {}, {}, {}, nullptr}, path);
    });
  }
  void TearDown() override {
    main.run([&] { world.reset(); });
  }
  ControlResponse send(ControlRequest request, double timeout = 6) {
    return ControlClient(path).request(request, timeout);
  }
};

TEST_F(ControlSocketTest, RequestsRepliesAndEvents) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the socket is the user's alone";

  ControlResponse status = send(ControlRequest(ControlAction::status));
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.state->state, "stopped");
  int fd = testing::rawConnect(path);
  ASSERT_GE(fd, 0);
  testing::rawSend(fd, "{\"action\":\"status\"}\n");
  EXPECT_EQ(testing::rawReadLine(fd), encodeJSON(status)) << "a raw client gets the same line";
  ::close(fd);

  // Bad input as raw lines: exactly ok false and the text.
  struct Row {
    const char* line;
    const char* error;
  };
  for (Row row : {Row{"{\"action\":\"STATUS\"}", "Unknown action: STATUS"},
                  Row{"{\"action\":\"volume\",\"value\":1.01}", "Volume must be between 0 and 1"},
                  Row{"{\"action\":\"library\"}", "Library unavailable"},
                  Row{"{\"action\":\"skins\"}", "Skins unavailable"}}) {
    int raw = testing::rawConnect(path);
    testing::rawSend(raw, std::string(row.line) + "\n");
    std::optional<std::string> line = testing::rawReadLine(raw);
    ::close(raw);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "{\"version\":1,\"ok\":false,\"error\":\"" + std::string(row.error) + "\"}");
  }

  // Two subscribers see one "volume" event; a leaving one stops nothing for the other.
  ControlSubscription first = ControlClient(path).subscribe(5);
  ASSERT_TRUE(first.response().ok);
  {
    ControlSubscription second = ControlClient(path).subscribe(5);
    ControlRequest volume(ControlAction::volume);
    volume.value = 0.25;
    ASSERT_TRUE(send(volume).ok);
    for (ControlSubscription* s : {&first, &second}) {
      std::optional<ControlEvent> event = s->next(5);
      ASSERT_TRUE(event);
      EXPECT_EQ(event->changes, std::vector<std::string>{"volume"});
      EXPECT_EQ(event->state.volume, 0.25);
    }
  }
  ControlRequest volume(ControlAction::volume);
  volume.value = 0.5;
  ASSERT_TRUE(send(volume).ok);
  std::optional<ControlEvent> event = first.next(5);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->state.volume, 0.5);
}

TEST_F(ControlSocketTest, AnOpenThatOutlastsTheWaitAnswersAndItsRowsArriveLater) {
  const std::string list = dir.path() + "/slow.m3u8";
  std::ofstream(list) << "#EXTM3U\n" << (testing::shellFiles() / "t0.wav").string() << "\n"
                      << (testing::shellFiles() / "t1.wav").string() << "\n";
  // The check of the paths is held until after the reply.
  std::atomic<bool> go{false};
  main.run([&] {
    world->api->probes.whileCheckingPaths = [&go] {
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  });
  ControlRequest open(ControlAction::open);
  open.paths = {list};
  auto start = std::chrono::steady_clock::now();
  ControlResponse reply = send(open, 10);
  double took = testing::secondsSince(start);
  go.store(true);
  ASSERT_TRUE(reply.ok) << reply.error.value_or("");
  EXPECT_FALSE(reply.added);
  EXPECT_GT(took, 3.9);
  EXPECT_LT(took, 5.0);
  ControlResponse page;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < deadline;) {
    page = send(ControlRequest(ControlAction::playlist));
    if (page.playlist && page.playlist->total == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(page.playlist);
  EXPECT_EQ(page.playlist->total, 2);
}

// While one client's add of 100,000 rows is under way (held before its playlist is read, then the
// rows going in and their listings being read), another client's "status" is answered; the 2 ms
// figure is the benchmark's, the bound here holds on a loaded machine.
TEST_F(ControlSocketTest, StatusIsAnsweredWhileAnAddOfManyRowsRuns) {
  constexpr int rows = 100000;
  constexpr double bound = 1.0;  // seconds, for each status
  const std::string list = dir.path() + "/many.m3u8";
  {
    std::ofstream out(list);
    out << "#EXTM3U\n";
    const std::string file = (testing::shellFiles() / "t0.wav").string() + "\n";
    for (int i = 0; i < rows; ++i) out << file;
  }
  // The add is held at the check of its paths until the first statuses were answered.
  std::atomic<bool> go{false};
  main.run([&] {
    world->api->probes.whileCheckingPaths = [&go] {
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  });
  std::atomic<bool> addAnswered{false};
  ControlResponse added;
  std::thread adder([&] {
    ControlRequest add(ControlAction::add);
    add.paths = {list};
    added = send(add, 30);
    addAnswered.store(true);
  });
  const auto timedStatus = [&] {
    const auto start = std::chrono::steady_clock::now();
    const ControlResponse reply = send(ControlRequest(ControlAction::status), 5);
    EXPECT_TRUE(reply.ok) << reply.error.value_or("");
    return testing::secondsSince(start);
  };
  // The add waits: statuses are answered meanwhile.
  for (int i = 0; i < 20; ++i) EXPECT_LT(timedStatus(), bound);
  EXPECT_FALSE(addAnswered.load()) << "the add was held";
  go.store(true);
  // Then while the rows go in and their listings are read.
  double worst = 0;
  int asked = 0;
  ControlResponse page;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < deadline;) {
    worst = std::max(worst, timedStatus());
    ++asked;
    if (!addAnswered.load()) continue;
    page = send(ControlRequest(ControlAction::playlist));
    if (page.playlist && page.playlist->total == rows) break;
  }
  adder.join();
  ASSERT_TRUE(added.ok) << added.error.value_or("");
  if (added.added) {
    EXPECT_EQ(*added.added, rows);  // none when the add outlasted the request's wait
  }
  ASSERT_TRUE(page.playlist);
  EXPECT_EQ(page.playlist->total, rows);
  EXPECT_LT(worst, bound) << asked << " statuses while the rows went in";
}

// "status" does not wait for the main thread: while a long job holds it (here one that runs until
// released), statuses are answered at once, each line the same as the one asked before the job,
// and an action that needs the main thread waits for the job's end. A change that no observer
// reports, made by a control action, is in the next status.
// Holds the main thread in one job until release(), as a long step of the interface would.
class MainThreadHeld {
 public:
  explicit MainThreadHeld(testing::RealMainThread& main)
      : job_([this, &main] {
          main.run([this] {
            busy_.store(true);
            while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          });
        }) {
    while (!busy_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MainThreadHeld() { release(); }
  void release() {
    release_.store(true);
    if (job_.joinable()) job_.join();
  }

 private:
  std::atomic<bool> busy_{false}, release_{false};
  std::thread job_;
};

TEST_F(ControlSocketTest, StatusIsAnsweredWhileALongMainThreadJobRuns) {
  ControlRequest stopAfter(ControlAction::stopAfterCurrent);
  stopAfter.enabled = true;
  ASSERT_TRUE(send(stopAfter).ok);
  const ControlResponse before = send(ControlRequest(ControlAction::status));
  ASSERT_TRUE(before.ok);
  ASSERT_TRUE(before.state);
  EXPECT_EQ(before.state->stopAfterCurrent, true) << "the action's change is in the next status";

  MainThreadHeld held(main);
  std::atomic<bool> volumeAnswered{false};
  std::thread volume([&] {
    ControlRequest request(ControlAction::volume);
    request.value = 0.5;
    EXPECT_TRUE(send(request, 10).ok);
    volumeAnswered.store(true);
  });
  double worst = 0;
  for (int i = 0; i < 50; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const ControlResponse reply = send(ControlRequest(ControlAction::status), 4);
    worst = std::max(worst, testing::secondsSince(start));
    ASSERT_TRUE(reply.ok) << reply.error.value_or("");
    EXPECT_EQ(encodeJSON(reply), encodeJSON(before));
  }
  EXPECT_FALSE(volumeAnswered.load()) << "the volume waits for the main thread";
  held.release();
  volume.join();
  EXPECT_LT(worst, 1.0) << "each status well within the job, which ran until released";
  const ControlResponse after = send(ControlRequest(ControlAction::status));
  ASSERT_TRUE(after.state);
  EXPECT_EQ(after.state->volume, 0.5);
}

// The library as the control API sees it, over a real facade.
class SocketLibraryHost final : public LibraryHost {
 public:
  std::shared_ptr<Library> owned;
  std::shared_ptr<Library> library() const override { return owned; }
  void addChangeObserver(std::function<void(Library::Change)> observer) override {
    owned->addObserver(std::move(observer));
  }
};

// While a scan runs the main thread may be busy for long (the growing catalogue): "library" is
// answered at once with the scan's progress, as the main thread last published it.
TEST_F(ControlSocketTest, TheLibraryStatusIsAnsweredWhileAScanRunsAndTheMainThreadIsBusy) {
  testing::TempFolder folder;
  const std::filesystem::path music = std::filesystem::path(folder.path()) / "Music";
  std::filesystem::create_directories(music);
  for (int i = 0; i < 20; ++i) std::ofstream(music / (std::to_string(i) + ".mp3")) << "x";
  std::atomic<bool> readsGo{false};
  auto host = std::make_shared<SocketLibraryHost>();
  main.run([&] {
    world->api.reset();
    Library::Options options;
    options.makeWatcher = [](const URL&, double, LibraryWatcher::OnChange) { return std::function<void()>(); };
    // Every read waits: the scan stays in its reading phase.
    LibraryScanner::Reader reader = [&readsGo](const URL&) {
      while (!readsGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::optional<TrackTags>();
    };
    host->owned = Library::make(URL::fileURL(folder.path() + "/Library.sqlite"), reader, 1e6, options);
    world->api = ControlAPI::make(ControlAPI::Parts{world->controller, world->equalizer, {}, {}, host, nullptr}, path);
  });
  const auto kind = [&] {
    Library::State::Kind k{};
    main.run([&] { k = host->owned->state().kind; });
    return k;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (kind() == Library::State::Kind::loading && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  main.run([&] { host->owned->choose(URL::fileURL(music.string() + "/")); });
  ControlResponse before;
  while (std::chrono::steady_clock::now() < deadline) {
    before = send(ControlRequest(ControlAction::library));
    if (before.library && before.library->status.progress && before.library->status.progress->phase == "reading") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(before.library && before.library->status.progress) << encodeJSON(before);
  EXPECT_EQ(before.library->status.state, "scanning");

  MainThreadHeld held(main);
  std::vector<double> took;
  for (int i = 0; i < 20; ++i) {
    // A failed or missing answer stops the loop: the job must still be released.
    const auto start = std::chrono::steady_clock::now();
    ControlResponse reply;
    try {
      reply = send(ControlRequest(ControlAction::library), 4);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      break;
    }
    took.push_back(testing::secondsSince(start));
    if (!reply.ok) {
      ADD_FAILURE() << reply.error.value_or("");
      break;
    }
    EXPECT_EQ(encodeJSON(reply), encodeJSON(before));
  }
  held.release();
  ASSERT_EQ(took.size(), 20u);
  std::sort(took.begin(), took.end());
  // Within 100 ms as a rule; each answer well within the job, which ran until released.
  EXPECT_LT(took[took.size() / 2], 0.1);
  EXPECT_LT(took.back(), 1.0);

  readsGo.store(true);
  ControlResponse after;
  while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20)) {
    after = send(ControlRequest(ControlAction::library));
    if (after.library && after.library->status.state == "ready") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(after.library);
  EXPECT_EQ(after.library->status.state, "ready") << "once the scan ends the main thread answers";
  main.run([&] {
    host->owned->stopScanning();
    world->api.reset();
    host->owned.reset();
  });
}

TEST_F(ControlSocketTest, AStartThatFailsIsLoggedAndLeavesNoControlAPI) {
  // 104 bytes: one more than a socket address holds.
  const std::string tooLong = dir.path() + "/" + std::string(104 - dir.path().size() - 1, 's');
  ASSERT_EQ(tooLong.size(), 104u);
  const char* old = std::getenv("ONDREL_CONTROL_SOCKET");
  const std::string saved = old ? old : "";
  ::setenv("ONDREL_CONTROL_SOCKET", tooLong.c_str(), 1);
  LogCapture log;
  std::shared_ptr<ControlAPI> api;
  main.run([&] { api = startControlAPI(ControlAPI::Parts{world->controller, world->equalizer, {}, {}, {}, nullptr}); });
  EXPECT_FALSE(api);
  EXPECT_TRUE(log.contains("Control API unavailable: Invalid or overly long control socket path."));
  // The path that is set, the empty one included, is the one used.
  ::setenv("ONDREL_CONTROL_SOCKET", (dir.path() + "/other.sock").c_str(), 1);
  main.run([&] { api = startControlAPI(ControlAPI::Parts{world->controller, world->equalizer, {}, {}, {}, nullptr}); });
  ASSERT_TRUE(api);
  EXPECT_TRUE(ControlClient(dir.path() + "/other.sock").request(ControlRequest(ControlAction::status), 5).ok);
  main.run([&] { api.reset(); });
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/other.sock")) << "the server stopped with its API";
  if (old) {
    ::setenv("ONDREL_CONTROL_SOCKET", saved.c_str(), 1);
  } else {
    ::unsetenv("ONDREL_CONTROL_SOCKET");
  }
}

}  // namespace control_api_socket_tests
}  // namespace ondrel
