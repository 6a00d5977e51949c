#include "OndrelControl/ControlServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ControlTestSupport.h"
#include "OndrelControl/ControlClient.h"
#include "OndrelControl/ControlPaths.h"

namespace ondrel {
namespace {

using testing::rawConnect;
using testing::rawReadLine;
using testing::rawSend;

ControlServer::Timing shortTiming() { return {0.3, 0.3, 2.0, 0.2}; }

// Answers every request at once: ok, with the request's index as "added".
void echoHandler(const ControlRequest& request, ControlServer::Reply reply) {
  ControlResponse r;
  r.ok = true;
  r.added = request.index;
  reply(r);
}

class ControlServerTest : public ::testing::Test {
 protected:
  std::string socketPath() const { return folder.path() + "/Control/control.sock"; }
  mode_t modeOf(const std::string& path) const {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  ControlError startError(ControlServer& server) {
    try {
      server.start(echoHandler);
    } catch (const ControlError& e) {
      return e;
    }
    ADD_FAILURE() << "started";
    return ControlError(ControlError::Kind::system);
  }

  testing::TempFolder folder;
};

TEST_F(ControlServerTest, AnswersClientAndOutsideClientAlike) {
  ControlServer server(socketPath(), shortTiming());
  server.start(echoHandler);

  ControlRequest request(ControlAction::playlist);
  request.index = 41;
  const ControlResponse reply = ControlClient(socketPath()).request(request, 5);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.added, 41);

  // An outside client speaking the bare protocol (socat): the same reply bytes.
  const std::string command = "printf '%s\\n' '{\"action\":\"status\",\"index\":7}' | "
                              "socat -t 5 - UNIX-CONNECT:" + socketPath();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ::pclose(pipe);
  EXPECT_EQ(std::string(buffer, n), "{\"version\":1,\"ok\":true,\"added\":7}\n");
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(ControlServerTest, NoDescriptorOutlivesItsConnectionOrTheServer) {
  const std::size_t before = openDescriptors();
  {
    ControlServer server(socketPath(), shortTiming());
    server.start(echoHandler);
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(ControlClient(socketPath()).request(ControlRequest(ControlAction::status), 5).ok);
      const int fd = rawConnect(socketPath());
      rawSend(fd, "not json\n");
      EXPECT_TRUE(rawReadLine(fd));
      ::close(fd);
    }
    { ControlSubscription s = ControlClient(socketPath()).subscribe(5); }
    ControlSubscription open = ControlClient(socketPath()).subscribe(5);
    server.stop();
    EXPECT_EQ(open.next(5), std::nullopt);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ControlServerTest, FolderAndSocketFileModes) {
  ControlServer server(socketPath(), shortTiming());
  server.start(echoHandler);
  EXPECT_EQ(modeOf(folder.path() + "/Control"), 0700u);
  EXPECT_EQ(modeOf(socketPath()), 0600u);
  EXPECT_TRUE(S_ISSOCK([&] { struct stat st{}; ::lstat(socketPath().c_str(), &st); return st.st_mode; }()));
  EXPECT_EQ(startError(server).kind(), ControlError::Kind::alreadyStarted);
  server.stop();
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(ControlServerTest, RefusesUnsafeFoldersAndFiles) {
  const std::string open = folder.path() + "/open";
  ::mkdir(open.c_str(), 0700);
  ::chmod(open.c_str(), 0755);
  const std::string groupOnly = folder.path() + "/group";
  ::mkdir(groupOnly.c_str(), 0700);
  ::chmod(groupOnly.c_str(), 0710);
  const std::string link = folder.path() + "/link";
  ::symlink((folder.path() + "/Control").c_str(), link.c_str());
  const std::string regular = folder.path() + "/Control/control.sock";
  std::filesystem::create_directories(folder.path() + "/Control");
  std::ofstream(regular) << "keep me";

  for (const std::string& path : {open + "/c.sock", groupOnly + "/c.sock", link + "/c.sock", regular}) {
    ControlServer server(path, shortTiming());
    EXPECT_EQ(startError(server).kind(), ControlError::Kind::insecurePath) << path;
  }
  std::ifstream kept(regular);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");  // the file at the path is left alone

  for (const std::string& path : {std::string(), std::string("relative/c.sock"),
                                  folder.path() + "/" + std::string(120, 'x')}) {
    ControlServer server(path, shortTiming());
    EXPECT_EQ(startError(server).kind(), ControlError::Kind::invalidPath) << path;
  }
  // A folder that belongs to someone else (the system's shared temporary folder when not root).
  if (::geteuid() == 0) {
    const std::string others = folder.path() + "/others";
    ::mkdir(others.c_str(), 0700);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    ControlServer server(others + "/c.sock", shortTiming());
    EXPECT_EQ(startError(server).kind(), ControlError::Kind::insecurePath);
  } else {
    ControlServer server("/tmp/ondrel-control-test.sock", shortTiming());
    EXPECT_EQ(startError(server).kind(), ControlError::Kind::insecurePath);
  }
}

TEST_F(ControlServerTest, StaleSocketIsRemovedLiveServerIsRefused) {
  std::filesystem::create_directories(folder.path() + "/Control");
  ::chmod((folder.path() + "/Control").c_str(), 0700);
  {
    // A socket file left behind by a run that ended without removing it.
    const int fd = Wire::socket();
    const sockaddr_un addr = Wire::address(socketPath());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ControlServer first(socketPath(), shortTiming());
  first.start(echoHandler);

  ControlServer second(socketPath(), shortTiming());
  const ControlError e = startError(second);
  EXPECT_EQ(e.kind(), ControlError::Kind::system);
  EXPECT_STREQ(e.what(), "socket already in use: Address already in use");
  EXPECT_TRUE(ControlClient(socketPath()).request(ControlRequest(ControlAction::status), 5).ok);
}

TEST_F(ControlServerTest, StopRemovesOnlyItsOwnSocketFile) {
  ControlServer server(socketPath(), shortTiming());
  server.start(echoHandler);
  // Someone replaces the file while the server runs: stop leaves the new one alone.
  ::unlink(socketPath().c_str());
  std::ofstream(socketPath()) << "other";
  server.stop();
  EXPECT_TRUE(std::filesystem::exists(socketPath()));
  ::unlink(socketPath().c_str());

  // Restart at once while the old accept loop is still serving a slow request: the old loop does
  // not remove the new file.
  const std::set<pid_t> threadsBefore = testing::threadIds();
  std::vector<ControlServer::Reply> pending;
  std::mutex pendingLock;
  server.start([&](const ControlRequest&, ControlServer::Reply reply) {
    std::lock_guard guard(pendingLock);
    pending.push_back(reply);
  });
  std::atomic<pid_t> slowThread{0};
  std::thread slow([&] {
    slowThread = testing::currentThreadId();
    const auto reply = ControlClient(socketPath()).request(ControlRequest(ControlAction::status), 5);
    EXPECT_EQ(reply.error, "Control handler timed out.");
  });
  while ([&] { std::lock_guard guard(pendingLock); return pending.empty(); }()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The old run's threads: the one serving the slow request and the one it started first.
  std::set<pid_t> oldRun = testing::threadIds();
  for (pid_t before : threadsBefore) oldRun.erase(before);
  oldRun.erase(slowThread);
  EXPECT_FALSE(oldRun.empty());
  server.stop();
  server.start(echoHandler);
  slow.join();
  // Every thread of the old run has ended, and the run's own clean-up with the last of them.
  EXPECT_TRUE(testing::waitUntil([&] {
    const std::set<pid_t> now = testing::threadIds();
    return std::none_of(oldRun.begin(), oldRun.end(), [&](pid_t id) { return now.count(id) != 0; });
  }));
  EXPECT_TRUE(std::filesystem::exists(socketPath()));
  EXPECT_TRUE(ControlClient(socketPath()).request(ControlRequest(ControlAction::status), 5).ok);
}

TEST_F(ControlServerTest, SubscriptionAnsweredAfterStopGetsItsReplyThenTheEnd) {
  // The handler answers "subscribe" only after the run has stopped: the client still gets its
  // reply, and then the end of the subscription, as for any subscriber that stop() lets go.
  ControlServer server(socketPath(), shortTiming());
  std::mutex pendingLock;
  std::optional<ControlServer::Reply> pending;
  server.start([&](const ControlRequest&, ControlServer::Reply reply) {
    std::lock_guard guard(pendingLock);
    pending = reply;
  });
  std::optional<ControlSubscription> subscription;
  std::string error;
  std::thread client([&] {
    try {
      subscription.emplace(ControlClient(socketPath()).subscribe(5));
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  while ([&] { std::lock_guard guard(pendingLock); return !pending; }()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  server.stop();
  (*pending)(ControlResponse{.ok = true});
  client.join();
  EXPECT_EQ(error, "");
  ASSERT_TRUE(subscription);
  EXPECT_TRUE(subscription->response().ok);
  EXPECT_EQ(subscription->next(5), std::nullopt);
  EXPECT_FALSE(server.hasSubscribers());
}

TEST_F(ControlServerTest, SlowRequestsHoldUpNoOtherClient) {
  // Seven requests whose handler has not answered yet (as an add of many files waits for its
  // folders to be read) occupy seven connections; a status request from another client is
  // still answered at once, and each waiting request gets its own answer when it comes.
  ControlServer server(socketPath());  // the protocol's limits: the handler has 5 s
  std::mutex pendingLock;
  std::vector<std::pair<std::int64_t, ControlServer::Reply>> pending;  // (request index, its reply)
  server.start([&](const ControlRequest& request, ControlServer::Reply reply) {
    if (request.action == "status") return reply(ControlResponse{.ok = true});
    std::lock_guard guard(pendingLock);
    pending.emplace_back(request.index.value_or(-1), reply);
  });
  std::vector<int> slow;
  for (int i = 0; i < 7; ++i) {
    slow.push_back(rawConnect(socketPath()));
    rawSend(slow.back(), "{\"action\":\"play\",\"index\":" + std::to_string(i) + "}\n");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  const auto waiting = [&] {
    std::lock_guard guard(pendingLock);
    return pending.size();
  };
  while (waiting() < slow.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(waiting(), slow.size()) << "every slow request reached the handler";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ControlClient(socketPath()).request(ControlRequest(ControlAction::status), 5).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // not after the others

  {
    std::lock_guard guard(pendingLock);
    for (auto& [index, reply] : pending) {
      ControlResponse r;
      r.ok = true;
      r.added = index;
      reply(r);
    }
  }
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(rawReadLine(slow[std::size_t(i)]), "{\"version\":1,\"ok\":true,\"added\":" + std::to_string(i) + "}") << i;
    ::close(slow[std::size_t(i)]);
  }
}

TEST_F(ControlServerTest, ReleasingDoesNotWaitForTheConnectionBeingServed) {
  // A request whose handler never answers keeps its accept thread for the handler limit (5 s);
  // releasing the server meanwhile returns at once and the client is answered later.
  std::atomic<bool> called{false};
  auto server = std::make_unique<ControlServer>(socketPath());
  server->start([&](const ControlRequest&, ControlServer::Reply) { called = true; });
  const int fd = rawConnect(socketPath());
  rawSend(fd, "{\"action\":\"status\"}\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!called && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(called);
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  ::close(fd);
}

TEST_F(ControlServerTest, DefaultPathFollowsTheDataFolderAndItsLimit) {
  const char* oldXDG = std::getenv("XDG_DATA_HOME");
  const std::string saved = oldXDG ? oldXDG : "";
  ::setenv("XDG_DATA_HOME", (folder.path() + "/data").c_str(), 1);
  EXPECT_EQ(ControlServer::defaultSocketPath(), folder.path() + "/data/Ondrel/Control/control.sock");
  EXPECT_EQ(ControlClient::defaultSocketPath(), ControlServer::defaultSocketPath());
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // ignored: relative
  EXPECT_EQ(ControlServer::defaultSocketPath().rfind("/", 0), 0u);
  ::setenv("XDG_DATA_HOME", (folder.path() + "/" + std::string(80, 'd')).c_str(), 1);
  {
    ControlServer server(ControlServer::defaultSocketPath(), shortTiming());
    EXPECT_EQ(startError(server).kind(), ControlError::Kind::invalidPath);
  }
  // ONDREL_CONTROL_SOCKET wins when set, even empty; an empty path cannot start.
  ::setenv("ONDREL_CONTROL_SOCKET", "", 1);
  EXPECT_EQ(configuredControlSocketPath(), "");
  {
    ControlServer server(configuredControlSocketPath(), shortTiming());
    EXPECT_EQ(startError(server).kind(), ControlError::Kind::invalidPath);
  }
  ::setenv("ONDREL_CONTROL_SOCKET", socketPath().c_str(), 1);
  EXPECT_EQ(configuredControlSocketPath(), socketPath());
  ::unsetenv("ONDREL_CONTROL_SOCKET");
  EXPECT_EQ(configuredControlSocketPath(), ControlServer::defaultSocketPath());
  if (oldXDG) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace ondrel
