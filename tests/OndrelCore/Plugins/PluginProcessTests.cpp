#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "PluginRunSupport.h"
#include "Platform/Foundation/Log.h"
#include "support/RealMainThread.h"

namespace ondrel {
namespace {

using namespace ondrel::testing;
using Kind = PluginClient::Event::Kind;

TEST(PluginProcess, LaunchContract) {
  RealMainThread main;
  // Descriptors the child must not see: another client's pipes, a socket, one without close-on-exec.
  FakeRun other("other", {});
  main.run([&] { other.start(); });
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);

  FakeRun run("run", {"fds", "signals"});
  std::filesystem::create_directories(run.log().parent_path());
  std::ofstream(run.log()) << "old log text";
  // The spawning thread blocks a signal and the process ignores SIGPIPE: neither reaches the child.
  ::signal(SIGPIPE, SIG_IGN);
  main.run([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    run.start();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  });
  ::signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(waitFor([&] { return run.logged("sigpipe"); }));
  EXPECT_TRUE(run.logged("\nfds 0 1 2 3\n")) << run.fakeLog();
  EXPECT_TRUE(run.logged("sigmask 0000000000000000\n")) << run.fakeLog();
  EXPECT_TRUE(run.logged("sigpipe default\n")) << run.fakeLog();
  EXPECT_TRUE(run.logged("argv " + fakePluginPath() + " --data " + run.data().string() + " --cache " +
                         run.cache().string() + "\n"))
      << run.fakeLog();
  EXPECT_TRUE(std::filesystem::exists(run.cache()));
  EXPECT_EQ(std::filesystem::file_size(run.log()), 0u);  // truncated; the fake writes nothing there
  EXPECT_EQ(threadsNamed("Ondrel events"), 2);

  // A second start does nothing.
  pid_t pid = run.client->pid();
  main.run([&] { run.start(); });
  EXPECT_EQ(run.client->pid(), pid);

  // A gentle stop of a plugin that quits at end of input: exit 0, no signal.
  main.run([&] {
    run.client->stop(false);
    other.client->stop(false);
  });
  ASSERT_TRUE(waitFor([&] { return !run.exitReports().empty() && !other.exitReports().empty(); }));
  EXPECT_EQ(run.exitReports(), std::vector<std::int32_t>{0});
  EXPECT_FALSE(run.logged("signal"));
  bool running = true;
  main.run([&] {
    running = run.client->isRunning();
    run.start();  // after the end: nothing, nothing thrown
    run.client->stop(true);
  });
  EXPECT_FALSE(running);
  // No thread of the ended runs is left.
  EXPECT_TRUE(waitFor([] { return threadsNamed("Ondrel events") == 0 && threadsNamed("Ondrel exits") == 0 &&
                                  threadsNamed("Ondrel commands") == 0; }));
  ::close(sockets[0]);
  ::close(sockets[1]);
  ::close(inheritable);

  // A log path that is a folder: the plugin's standard error is the null device; the start works.
  FakeRun folderLog("folder-log", {"exit 0"});
  std::filesystem::create_directories(folderLog.log());
  main.run([&] { folderLog.start(); });
  EXPECT_TRUE(waitFor([&] { return !folderLog.exitReports().empty(); }));
}

TEST(PluginProcess, ExitIsReportedOnce) {
  RealMainThread main;
  struct Row {
    std::vector<std::string> script;
    std::int32_t status;
    bool stopNow = false;
    bool stopGently = false;
  };
  const std::vector<Row> rows = {
      {{"exit 3"}, 3},
      {{"wait never"}, -9, true},
      {{"abort"}, -6},
      {{"close1", "exit 4"}, 4},
      {{"close1", "sleep 200", "exit 5"}, 5},
      {{"sleep 200", "close1"}, 0, false, true},
      {{"fork 1600 {\"event\":\"status\",\"text\":\"late\"}", "sleep 100", "exit 7"}, 7},
  };
  std::vector<std::unique_ptr<FakeRun>> runs;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    runs.push_back(std::make_unique<FakeRun>("row" + std::to_string(i), rows[i].script));
    main.run([&] { runs.back()->start(); });
  }
  main.run([&] {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].stopNow) runs[i]->client->stop(true);
    }
  });
  main.run([&] { runs[5]->client->stop(false); });
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(waitFor([&] { return !runs[i]->exitReports().empty(); }));
  }
  // The run whose grandchild holds the pipes is reported 1 s after the reaping, not when the pipes
  // close; the grandchild's late line reaches no one.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  ASSERT_TRUE(waitFor([&] { return runs.back()->grandchildren().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past every 1-s report and the late line
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i]->exitReports(), std::vector<std::int32_t>{rows[i].status});
    EXPECT_FALSE(runs[i]->logged("signal"));
  }
  EXPECT_TRUE(runs.back()->eventsSeen().empty());
  // The grandchild still holds the event pipe: that run's reader is still there until it is killed.
  EXPECT_EQ(threadsNamed("Ondrel events"), 1);
  for (pid_t pid : runs.back()->grandchildren()) ::kill(pid, SIGKILL);
  EXPECT_TRUE(waitFor([] { return threadsNamed("Ondrel events") == 0; }));
}

// The stop sequence on virtual time with real children: SIGTERM 3 s after the input closed,
// SIGKILL 2 s later.
TEST(PluginProcess, StopEscalatesOnTheMainQueuesTime) {
  TestMainQueue queue;
  FakeRun quits("quits", {});
  FakeRun hangs("hangs", {"ignore-eof"});
  FakeRun stubborn("stubborn", {"ignore-eof", "ignore-term"});
  for (FakeRun* r : {&quits, &hangs, &stubborn}) {
    r->start();
    ASSERT_TRUE(waitFor([&] { return r->logged("argv"); }));
  }
  auto pumpUntil = [&](const std::function<bool()>& done) {
    return waitFor([&] {
      queue.runUntilIdle();
      return done();
    });
  };
  for (FakeRun* r : {&quits, &hangs, &stubborn}) r->client->stop(false);
  ASSERT_TRUE(pumpUntil([&] { return !quits.exitReports().empty() && hangs.logged("eof") && stubborn.logged("eof"); }));
  EXPECT_EQ(quits.exitReports(), std::vector<std::int32_t>{0});
  queue.advance(2.9);
  EXPECT_FALSE(hangs.logged("signal") || stubborn.logged("signal"));
  queue.advance(0.1);
  ASSERT_TRUE(pumpUntil([&] { return !hangs.exitReports().empty() && stubborn.logged("signal 15"); }));
  EXPECT_EQ(hangs.exitReports(), std::vector<std::int32_t>{-15});
  EXPECT_TRUE(stubborn.exitReports().empty());
  queue.advance(2.0);
  ASSERT_TRUE(pumpUntil([&] { return !stubborn.exitReports().empty(); }));
  EXPECT_EQ(stubborn.exitReports(), std::vector<std::int32_t>{-9});
  queue.advance(10);
  EXPECT_FALSE(quits.logged("signal"));
  EXPECT_EQ(stubborn.exitReports().size(), 1u);
}

// At the program's end the main queue runs no more timers: finishStops() carries the stop steps
// out itself, in real time, for a plugin that traps SIGTERM and one whose grandchild keeps the
// pipes, and for a client that is already released. A plugin that quits at end of input costs
// no wait.
TEST(PluginProcess, QuittingFinishesTheStopStepsWithoutTheMainQueue) {
  TestMainQueue queue;  // never run: its timers stand for the stopped main queue
  FakeRun quits("quits", {});
  FakeRun stubborn("stubborn", {"ignore-eof", "ignore-term"});
  FakeRun forks("forks", {"fork 0 x", "ignore-eof"});
  auto released = std::make_unique<FakeRun>("released", std::vector<std::string>{"ignore-eof"});
  for (FakeRun* r : {&quits, &stubborn, &forks, released.get()}) {
    r->start();
    ASSERT_TRUE(waitFor([&] { return r->logged("argv"); }));
  }
  ASSERT_TRUE(waitFor([&] { return !forks.grandchildren().empty(); }));
  const pid_t releasedPid = released->client->pid();
  const auto hasEnded = [](pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  };
  quits.client->stop(false);
  ASSERT_TRUE(waitFor([&] { return hasEnded(quits.client->pid()); }));
  const auto before = std::chrono::steady_clock::now();
  PluginClient::finishStops();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500)) << "nothing to wait for";

  for (FakeRun* r : {&stubborn, &forks, released.get()}) r->client->stop(false);
  released->client.reset();
  PluginClient::finishStops();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(7));
  EXPECT_TRUE(hasEnded(stubborn.client->pid()));
  EXPECT_TRUE(hasEnded(forks.client->pid()));
  EXPECT_TRUE(hasEnded(releasedPid));
  EXPECT_TRUE(stubborn.logged("signal 15"));
  // The exits are reported once the queue runs again (the grandchild's, 1 s after the reaping).
  ASSERT_TRUE(waitFor([&] {
    queue.advance(1.0);
    return !stubborn.exitReports().empty() && !forks.exitReports().empty();
  }));
  EXPECT_EQ(stubborn.exitReports(), std::vector<std::int32_t>{-9});
  // Ended by one of the two signals (the grandchild's fork may hold the plugin past its SIGTERM).
  ASSERT_EQ(forks.exitReports().size(), 1u);
  EXPECT_TRUE(forks.exitReports()[0] == -15 || forks.exitReports()[0] == -9) << forks.exitReports()[0];
  ::waitpid(releasedPid, nullptr, 0);
}

// What a plugin writes after it was told to stop reaches nobody: its lines are no longer handed to
// the main queue.
TEST(PluginProcess, AStoppedPluginsOutputIsNotHandled) {
  TestMainQueue queue;
  std::vector<std::string> script{"wait go"};
  for (int i = 0; i < 200; ++i) script.push_back(R"(event {"event":"status","text":"late"})");
  FakeRun run("late", script);
  run.start();
  ASSERT_TRUE(waitFor([&] { return run.logged("argv"); }));
  run.client->send("go");
  run.client->stop(false);
  ASSERT_TRUE(waitFor([&] {
    queue.runUntilIdle();
    return !run.exitReports().empty();
  }));
  EXPECT_EQ(run.exitReports(), std::vector<std::int32_t>{0});
  EXPECT_TRUE(run.logged("command {\"command\":\"go\"}")) << run.fakeLog();
  EXPECT_TRUE(run.eventsSeen().empty());
}

TEST(PluginProcess, StartFailuresCloseEverything) {
  TestMainQueue queue;
  auto before = openDescriptors();
  // A missing program: spawn(ENOENT), and the log file was made.
  {
    auto dir = testFolder("missing");
    auto client = PluginClient::make(testPlugin(dir.string(), "no-such-program"));
    try {
      client->start(dir / "data", dir / "cache", dir / "logs" / "x.log");
      FAIL() << "started";
    } catch (const PluginError& e) {
      EXPECT_EQ(e, PluginError(PluginError::Code::spawn, ENOENT));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "x.log"));
    EXPECT_FALSE(client->isRunning());
    client->stop(false);  // not running: nothing
    client->send("play");
    std::filesystem::remove_all(dir);
  }
  EXPECT_EQ(openDescriptors(), before);
  // Too few descriptors for the second pipe.
  {
    auto dir = testFolder("limit");
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    auto open = openDescriptors();
    rlim_t limit = 0;
    for (int free = 0; free < 3; ++limit)
      if (!open.count(static_cast<int>(limit))) ++free;
    rlimit lowered = saved;
    lowered.rlim_cur = limit;
    auto client = PluginClient::make(fakePlugin());
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    try {
      client->start(dir / "data", dir / "cache", dir / "x.log");
      ::setrlimit(RLIMIT_NOFILE, &saved);
      FAIL() << "started";
    } catch (const PluginError& e) {
      ::setrlimit(RLIMIT_NOFILE, &saved);
      EXPECT_EQ(e, PluginError(PluginError::Code::pipe, EMFILE));
    }
    std::filesystem::remove_all(dir);
  }
  EXPECT_EQ(openDescriptors(), before);
  // A data folder below a regular file: the file system's error.
  {
    auto dir = testFolder("file");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    auto client = PluginClient::make(fakePlugin());
    EXPECT_THROW(client->start(dir / "file" / "data", dir / "cache", dir / "x.log"), std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
    std::filesystem::remove_all(dir);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(PluginProcess, ReadingLines) {
  auto linesOf = [](std::vector<std::string> chunks) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::thread writer([&] {
      for (const auto& c : chunks) {
        const char* p = c.data();
        std::size_t left = c.size();
        while (left) {
          ssize_t n = ::write(ends[1], p, left);
          if (n <= 0) break;
          p += n;
          left -= static_cast<std::size_t>(n);
        }
      }
      ::close(ends[1]);
    });
    std::vector<std::string> lines;
    PluginClient::readLines(ends[0], "fake", [&](std::string&& l) { lines.push_back(std::move(l)); });
    writer.join();
    ::close(ends[0]);
    return lines;
  };
  EXPECT_EQ(linesOf({"a\n\nb\r\nc"}), (std::vector<std::string>{"a", "", "b\r"}));
  // Lines of every length around the read size stay whole and in order.
  std::vector<std::string> expected;
  std::string stream;
  for (std::size_t n = 4090; n < 4100; ++n) {
    expected.push_back(std::string(n, static_cast<char>('a' + n % 26)));
    stream += expected.back() + "\n";
  }
  EXPECT_EQ(linesOf({stream}), expected);
  // 10 MB is delivered; over 16 MiB is dropped with one log line, and reading goes on.
  LogCapture capture;
  auto big = linesOf({std::string(10'000'000, 'x') + "\n" + std::string(17u << 20, 'y') + "\nafter\n"});
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[0].size(), 10'000'000u);
  EXPECT_EQ(big[1], "after");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Plugin fake: event line over 16 MiB dropped");
}

TEST(PluginProcess, Commands) {
  RealMainThread main;
  LogCapture capture;
  FakeRun run("run", {});
  auto idle = PluginClient::make(fakePlugin());
  main.run([&] {
    idle->send("play");  // not running: nothing
    run.start();
    run.client->send("search", nlohmann::json{{"query", "a b/é"}, {"command", "other"}});
    run.client->send("search", nlohmann::json{{"query", "\xff"}});
    run.client->send("browse", nlohmann::json{{"id", nullptr}});
    run.client->send("play");
  });
  ASSERT_TRUE(waitFor([&] { return run.logged("\"play\""); }));
  EXPECT_EQ(run.fakeLog().substr(run.fakeLog().find('\n') + 1),
            "command {\"command\":\"search\",\"query\":\"a b/é\"}\n"
            "command {\"command\":\"browse\",\"id\":null}\n"
            "command {\"command\":\"play\"}\n");

  // A burst of 10,000 arrives whole and in order while a main-queue timer keeps its pace.
  std::vector<std::chrono::steady_clock::time_point> ticks;
  TimerHandle timer;
  main.run([&] {
    timer = MainQueue::shared().repeat(0.01, [&] { ticks.push_back(std::chrono::steady_clock::now()); });
    for (int i = 0; i < 10000; ++i) run.client->send("seek", nlohmann::json{{"position_ms", i}});
  });
  ASSERT_TRUE(waitFor([&] { return run.logged("\"position_ms\":9999}"); }));
  main.run([&] { timer.cancel(); });
  std::istringstream log(run.fakeLog());
  int next = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("\"seek\"") != std::string::npos) {
      EXPECT_EQ(line, "command {\"command\":\"seek\",\"position_ms\":" + std::to_string(next++) + "}");
    }
  }
  EXPECT_EQ(next, 10000);
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_LT(ticks[i] - ticks[i - 1], std::chrono::milliseconds(100));
  EXPECT_TRUE(capture.lines().empty());
  main.run([&] { run.client->stop(true); });
  ASSERT_TRUE(waitFor([&] { return !run.exitReports().empty(); }));
}

TEST(PluginProcess, CommandsToAClosedInputAreLogged) {
  RealMainThread main;
  LogCapture capture;
  FakeRun run("run", {"no-read", "close0"});
  main.run([&] { run.start(); });
  ASSERT_TRUE(waitFor([&] { return run.logged("closed 0"); }));
  main.run([&] {
    run.client->send("play");
    run.client->send("pause");
  });
  ASSERT_TRUE(waitFor([&] { return capture.lines().size() == 2; }));
  EXPECT_TRUE(capture.contains("Plugin fake: can't send play: Broken pipe"));
  EXPECT_TRUE(capture.contains("Plugin fake: can't send pause: Broken pipe"));
  main.run([&] { run.client->stop(true); });
  ASSERT_TRUE(waitFor([&] { return !run.exitReports().empty(); }));
}

}  // namespace
}  // namespace ondrel
