// A start while a player runs: how the arguments are sorted into control requests, and the
// client's run against a control server that records what it is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "OndrelApp/Shell/App.h"
#include "OndrelApp/Shell/SecondStart.h"
#include "OndrelControl/ControlLaunchLock.h"
#include "OndrelControl/ControlServer.h"
#include "tests/OndrelControl/ControlTestSupport.h"

namespace ondrel {
namespace {

class SecondStartTest : public ::testing::Test {
 protected:
  SecondStartTest() {
    std::ofstream(folder / "a.wav") << "RIFF";
    std::ofstream(folder / "list.m3u") << "#EXTM3U\n";
    std::ofstream(folder / "notes.txt") << "text";
    std::ofstream(folder / "X.WSZ") << "PK";
    std::ofstream(folder / "b\xff.flac") << "fLaC";
    std::filesystem::create_directories(folder / "music");
  }
  ~SecondStartTest() override { server.stop(); }

  URL at(const std::string& name) const { return URL::fileURL((folder / name).string()); }
  // Starts the server; the handler records each request and answers with `answer`.
  void serve(std::function<ControlResponse(const ControlRequest&)> answer) {
    server.start([this, answer](const ControlRequest& request, ControlServer::Reply reply) {
      {
        std::lock_guard lock(mutex);
        received.push_back(request);
      }
      reply(answer(request));
    });
  }
  static ControlResponse ok() {
    ControlResponse r;
    r.ok = true;
    return r;
  }
  // The requests received but the probe.
  std::vector<ControlRequest> sent() {
    std::lock_guard lock(mutex);
    std::vector<ControlRequest> out;
    for (const auto& r : received)
      if (r.action != "status") out.push_back(r);
    return out;
  }

  testing::TempFolder temp;
  std::filesystem::path folder = temp.path();
  std::string socket = temp.path() + "/control.sock";
  ControlServer server{socket};
  std::mutex mutex;
  std::vector<ControlRequest> received;
};

TEST_F(SecondStartTest, ArgumentsAreSortedAsTheOpenCommandSortsThem) {
  const SecondStart::Plan plan = SecondStart::plan({at("X.WSZ"), at("a.wav"), at("notes.txt"), at("music"),
                                                   at("list.m3u"), at("b\xff.flac")});
  ASSERT_EQ(plan.requests.size(), 2u);
  EXPECT_EQ(plan.requests[0].action, "skin-install");
  EXPECT_EQ(plan.requests[0].paths, std::vector<std::string>{(folder / "X.WSZ").string()});
  EXPECT_EQ(plan.requests[1].action, "open");
  EXPECT_EQ(plan.requests[1].paths,
            (std::vector<std::string>{(folder / "a.wav").string(), (folder / "music").string(),
                                      (folder / "list.m3u").string(), "file://" + folder.string() + "/b%FF.flac"}));
  ASSERT_EQ(plan.dropped.size(), 1u);
  EXPECT_EQ(plan.dropped[0], at("notes.txt"));
  // Arguments become absolute locations.
  EXPECT_EQ(App::location("a.wav")->path(), (std::filesystem::current_path() / "a.wav").string());
  EXPECT_EQ(App::location("file:///x/y.wav")->path(), "/x/y.wav");
  EXPECT_FALSE(App::location(""));
}

TEST_F(SecondStartTest, ARunningPlayerTakesTheRequestsAndTheStatusTellsWhetherAllSucceeded) {
  std::ostringstream err;
  // No player: this start becomes the player.
  EXPECT_FALSE(SecondStart::run({"a.wav"}, {at("a.wav")}, socket, err));

  serve([](const ControlRequest& request) {
    return request.action == "skin-install" ? ControlResponse::failure("Can't load skin: it isn't a classic Winamp skin (.wsz)") : ok();
  });
  EXPECT_EQ(SecondStart::run({"a.wav", "music"}, {at("a.wav"), at("music")}, socket, err), 0);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].action, "open");
  EXPECT_EQ(err.str(), "");

  // A failed request and a dropped argument: printed, status 1.
  EXPECT_EQ(SecondStart::run({"X.WSZ"}, {at("X.WSZ")}, socket, err), 1);
  EXPECT_NE(err.str().find("Can't load skin"), std::string::npos) << err.str();
  err.str("");
  EXPECT_EQ(SecondStart::run({"notes.txt"}, {at("notes.txt")}, socket, err), 1);
  EXPECT_NE(err.str().find("notes.txt"), std::string::npos) << err.str();
  EXPECT_EQ(sent().size(), 2u) << "nothing sent for the text file";

  // Without arguments: it tells that the player runs.
  err.str("");
  EXPECT_EQ(SecondStart::run({}, {}, socket, err), 0);
  EXPECT_EQ(err.str(), "Ondrel already runs.\n");
}

// A player whose server is held up (it serves one connection at a time, up to 5 s each) still
// counts as running: the files wait their turn instead of starting a second player.
TEST_F(SecondStartTest, APlayerThatAnswersSlowlyStillTakesTheFiles) {
  server.start([this](const ControlRequest& request, ControlServer::Reply reply) {
    {
      std::lock_guard lock(mutex);
      received.push_back(request);
    }
    // The probe is never answered: the server waits out its handler limit.
    if (request.action != "status") reply(ok());
  });
  std::ostringstream err;
  EXPECT_EQ(SecondStart::run({"a.wav"}, {at("a.wav")}, socket, err), 0) << err.str();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].action, "open");
}

// Three starts at once, each as the application starts: the launch lock, the probe, then either
// the hand-over or this start's own server. Exactly one becomes the player and gets every file.
TEST_F(SecondStartTest, ThreeStartsAtOnceMakeOnePlayerThatGetsEveryFile) {
  std::atomic<int> players{0};
  std::vector<std::string> names{"a.wav", "list.m3u", "music"};
  std::vector<std::future<int>> starts;
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  for (const std::string& name : names) {
    starts.push_back(std::async(std::launch::async, [&, name] {
      ready.wait();
      ControlLaunchLock launch = ControlLaunchLock::acquire(socket);
      EXPECT_TRUE(launch.held());
      std::ostringstream err;
      if (auto status = SecondStart::run({name}, {at(name)}, socket, err)) return *status;
      ++players;
      // This start is the player: its own file is its first, its server takes the others'.
      {
        std::lock_guard lock(mutex);
        ControlRequest own;
        own.action = "open";
        own.paths = std::vector<std::string>{at(name).textForm()};
        received.push_back(own);
      }
      serve([](const ControlRequest&) { return ok(); });
      launch.release();
      return 0;
    }));
  }
  go.set_value();
  for (auto& start : starts) EXPECT_EQ(start.get(), 0);
  EXPECT_EQ(players, 1);
  std::vector<std::string> opened;
  for (const ControlRequest& request : sent()) {
    ASSERT_EQ(request.action, "open");
    ASSERT_TRUE(request.paths && request.paths->size() == 1u);
    opened.push_back(std::filesystem::path(request.paths->front()).filename().string());
  }
  std::sort(opened.begin(), opened.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(opened, names);
}

// The lock is one holder's at a time; a waiter gets it once it is released, or goes on without it
// when its time runs out.
TEST_F(SecondStartTest, TheLaunchLockIsHeldByOneStartAtATime) {
  ControlLaunchLock first = ControlLaunchLock::acquire(socket);
  ASSERT_TRUE(first.held());
  EXPECT_TRUE(std::filesystem::exists(socket + ".lock"));
  EXPECT_FALSE(ControlLaunchLock::acquire(socket, 0.05).held());
  std::future<bool> waiter = std::async(std::launch::async, [&] { return ControlLaunchLock::acquire(socket).held(); });
  first.release();
  EXPECT_TRUE(waiter.get());
}

}  // namespace
}  // namespace ondrel
