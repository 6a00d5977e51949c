// Headless Chromium driven over its DevTools protocol on a pipe (--remote-debugging-pipe:
// NUL-separated JSON, commands on descriptor 3, answers and events on descriptor 4). One browser
// serves several pages; each page is a target with a session of its own.
//
// While waiting for Chromium, `idle` runs (tests pump their main queue there). Test thread only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Starts a browser process with a pipe in each direction and turns the asynchronous message stream
// into blocking calls. A command gets a fresh id and is written to the browser; the caller then
// pumps the incoming pipe until the answer with that id turns up, while messages without an id
// pile up as events. Opening a page, evaluating an expression and waiting for a condition are all
// built on that one call. Nothing is read between calls, so the event list grows only while some
// call or wait is pumping.
extern char** environ;

namespace ondrel::testing {

class HeadlessChromium {
 public:
  // The browser's program; none when it is not installed.
  static std::optional<std::string> program() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
      if (::access(path, X_OK) == 0) return std::string(path);
    return std::nullopt;
  }

  // `launcher`: a command that runs the browser (such as nsenter into another network namespace);
  // searched on PATH.
  HeadlessChromium(std::filesystem::path profile, std::function<void()> idle, std::vector<std::string> extra = {},
                   std::vector<std::string> launcher = {})
      : idle_(std::move(idle)) {
    std::optional<std::string> chromium = program();
    if (!chromium) throw std::runtime_error("no chromium");
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the child. If the browser inherited in[1],
    // closing toBrowser_ would not give it end of file. The copies that dup2 makes on 3 and 4 lack
    // the flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 3);
    posix_spawn_file_actions_adddup2(&actions, out[1], 4);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null, 1);
    posix_spawn_file_actions_adddup2(&actions, null, 2);
    // The launcher's words come first, so args.front() is the launcher when there is one and the
    // browser otherwise.
    std::vector<std::string> args = launcher;
    args.insert(args.end(), {*chromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile.string(),
                                     "--no-first-run",
                                     "--disable-gpu",
                                     "--disable-dev-shm-usage",
                                     "--disable-background-networking",
                                     "--disable-renderer-backgrounding",
                                     "--disable-background-timer-throttling"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("about:blank");
    // These pointers go into the strings of args, so args must not change between here and the
    // spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int failed = ::posix_spawnp(&pid_, args.front().c_str(), &actions, nullptr, argv.data(), environ);
    // The child's ends are closed in the parent next. While the parent held out[1], reading out[0]
    // could not report end of file after the browser's exit.
    posix_spawn_file_actions_destroy(&actions);
    ::close(null);
    ::close(in[0]);
    ::close(out[1]);
    toBrowser_ = in[1];
    fromBrowser_ = out[0];
    if (failed != 0) throw std::runtime_error("spawn chromium");
  }
  ~HeadlessChromium() {
    ::close(toBrowser_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Up to 200 polls 10 ms apart, so about two seconds to exit after SIGTERM.
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    // Returns 0 only if the child still runs; if the loop has already reaped it, this gives -1 and
    // the SIGKILL is skipped.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(fromBrowser_);
  }
  // The object owns the child and both pipe ends, which a copy would close and kill a second time.
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // Sends a command and waits for its answer's "result"; throws on an error answer or time-out.
  nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                      const std::string& session = "", double seconds = 30) {
    // One counter serves all sessions, so an id alone identifies an answer.
    int id = ++lastID_;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    // The terminator is built by count because appending the literal "\0" would add nothing.
    std::string text = message.dump() + std::string(1, '\0');
    if (::write(toBrowser_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write to chromium");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
      // The search precedes the deadline check, so an answer that the last pump brought in is
      // still returned.
      for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if ((*it)["id"] != id) continue;
        nlohmann::json answer = std::move(*it);
        answers_.erase(it);
        if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
        return answer["result"];
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(method + ": no answer");
      pump(5);
    }
  }

  // A new page at 390 x 844 (a phone) that opens `url`; its session id.
  std::string open(const std::string& url) {
    std::string target = call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    std::string session = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
    // The domains are enabled and the phone size set before navigating, so events from the page's
    // loading are recorded and its first layout has the right width. The load itself is not
    // awaited; use waitFor for that.
    call("Runtime.enable", nlohmann::json::object(), session);
    call("Log.enable", nlohmann::json::object(), session);
    call("Page.enable", nlohmann::json::object(), session);
    call("Emulation.setDeviceMetricsOverride",
         {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 1}, {"mobile", true}}, session);
    call("Page.navigate", {{"url", url}}, session);
    return session;
  }

  // The value of an expression (promises awaited).
  nlohmann::json evaluate(const std::string& session, const std::string& expression) {
    nlohmann::json result = call("Runtime.evaluate",
                                 {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session);
    if (result.contains("exceptionDetails")) throw std::runtime_error("evaluate: " + result["exceptionDetails"].dump());
    // An expression without a JSON value, such as undefined, gives null.
    return result["result"].value("value", nlohmann::json());
  }

  // Waits until the expression is true; false after `seconds`.
  bool waitFor(const std::string& session, const std::string& expression, double seconds = 15) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        // Only the boolean true counts; a truthy 1 or "x" keeps waiting.
        if (evaluate(session, expression) == true) return true;
      } catch (const std::runtime_error&) {
        // The page may be between documents.
      }
      pump(20);
    }
    return false;
  }

  // Every event heard so far.
  const std::vector<nlohmann::json>& events() const { return events_; }

 private:
  // Runs idle_, then waits at most `milliseconds` for output and does a single read, so callers
  // loop.
  void pump(int milliseconds) {
    if (idle_) idle_();
    pollfd wait{fromBrowser_, POLLIN, 0};
    if (::poll(&wait, 1, milliseconds) <= 0) return;
    char buffer[65536];
    ssize_t n = ::read(fromBrowser_, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("chromium closed its pipe");
    pending_.append(buffer, static_cast<std::size_t>(n));
    // A read may end inside a message. From {"id":1}, NUL, {"me the first part becomes an answer
    // and {"me stays in pending_ for the next read.
    for (std::size_t end; (end = pending_.find('\0')) != std::string::npos;) {
      nlohmann::json message = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (message.is_discarded()) continue;
      if (message.contains("id")) answers_.push_back(std::move(message));
      else events_.push_back(std::move(message));
    }
  }

  std::function<void()> idle_;
  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int lastID_ = 0;
  std::string pending_;
  std::vector<nlohmann::json> answers_;
  std::vector<nlohmann::json> events_;
};

}  // namespace ondrel::testing
