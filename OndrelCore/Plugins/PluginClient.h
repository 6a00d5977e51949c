// One run of a plugin as a child process, and the two line protocols spoken with it.
//
// Launch: the plugin's program is started by path with the arguments [program, "--data", D,
// "--cache", C], the application's environment, an empty signal mask, SIGPIPE at its default, and
// exactly four descriptors: 0 the command pipe, 1 the event pipe, 2 its log file (truncated at
// each start; the null device when it cannot be opened), 3 the audio pipe. A plugin ends when its
// standard input ends; stop(now: false) closes it, sends SIGTERM 3 s later and SIGKILL 2 s after
// that if the process is still there; at the program's end finishStops() carries those steps out
// before the main queue stops.
//
// Threads of a run, none of which the main thread ever waits for:
//   - "Ondrel events" reads event lines and posts each, then the end mark, to the main queue;
//   - "Ondrel commands" writes queued command lines in order (SIGPIPE blocked on it, so a write to a
//     closed pipe fails with EPIPE) and ends after closing the command pipe;
//   - "Ondrel exits" waits on the process's pidfd and posts the reap check to the main queue;
//   - "Ondrel pipe" belongs to the PipeSource made at the first accepted "hello".
// Each ends on its own (end of file, the close, the exit); releasing a client joins nothing. After
// stop() no event line reaches the main queue any more, and the reader ends with the process even
// while a grandchild still holds the pipe.
// Signals go through the pidfd and only while the child is not reaped, so a reused pid is never hit.
// Children are reaped by their own pid only (never waitpid(-1) or a SIGCHLD handler).
//
// Everything public runs on the main thread (MainQueue::shared()).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OndrelCore/Plugins/FileHandle.h"
#include "OndrelCore/Plugins/PipeSource.h"
#include "OndrelCore/Plugins/Plugin.h"
#include "OndrelCore/Plugins/PluginRecords.h"

namespace ondrel {

namespace plugin {
struct RawEvent;
}

class PluginClient : public std::enable_shared_from_this<PluginClient> {
 public:
  using Item = PluginItem;
  using Track = PluginTrack;
  using Event = PluginEvent;
  using PluginError = ondrel::PluginError;

  // Event lines longer than this are dropped (with one log line) instead of growing without end.
  static constexpr std::size_t kMaxEventLine = 16u << 20;

  // Makes a client; starts nothing. Main thread.
  static std::shared_ptr<PluginClient> make(Plugin plugin);
  ~PluginClient();
  PluginClient(const PluginClient&) = delete;
  PluginClient& operator=(const PluginClient&) = delete;

  const Plugin& plugin() const noexcept { return plugin_; }
  // Called on the main thread for each decoded event, in line order.
  std::function<void(const Event&)> onEvent;
  // Called on the main thread once per run with the exit status: the exit code, or the negative
  // signal number.
  std::function<void(std::int32_t)> onExit;

  bool isRunning() const noexcept { return isRunning_; }
  pid_t pid() const noexcept { return pid_; }
  // Made by the first accepted "hello"; none before.
  const std::shared_ptr<PipeSource>& sound() const noexcept { return sound_; }
  const std::set<std::string>& features() const noexcept { return features_; }
  const std::map<std::string, std::string>& names() const noexcept { return names_; }

  // Starts the plugin. Creates the data, cache and log folders (throws std::filesystem_error on
  // the first failure, before anything is opened); throws PluginError (pipe or spawn) with every
  // descriptor closed. Does nothing when running or when this client's run has ended.
  void start(const std::filesystem::path& data, const std::filesystem::path& cache,
             const std::filesystem::path& log);
  // now = false: closes the input, then SIGTERM after 3 s and SIGKILL 2 s later while the process
  // is still there; now = true: SIGKILL at once. Stops the sound. Nothing when not running.
  void stop(bool now);
  // At the program's end, before the main queue stops: finishes the steps of every stop(false)
  // still under way (of released clients too) in real time, so that no plugin outlives the
  // player. Blocks until each process has ended, at most 5 s after its stop (and 1 s for the kill
  // to land).
  static void finishStops();

  // Sends one command line: the parameters (a JSON object, or null for none) with "command" set to
  // the word. Nothing when the command pipe is closed; a command JSON cannot carry (invalid UTF-8)
  // is dropped. A failed write is logged "Plugin <id>: can't send <word>: <error>". Never blocks.
  void send(std::string_view command);
  void send(std::string_view command, const nlohmann::json& parameters);

  // The exit status of a raw wait status.
  static std::int32_t exitStatus(int rawStatus) noexcept;
  // Reads lines from `fd` until end of file or an error other than EINTR, calling deliver for each
  // line without its line feed (CR kept; a last fragment without a line feed is dropped). A line
  // over kMaxEventLine is skipped up to its line feed and logged once for `pluginId`. Stops early
  // when `keepReading` (asked after each read) says no. Blocks.
  static void readLines(int fd, std::string_view pluginId, const std::function<void(std::string&&)>& deliver,
                        const std::function<bool()>& keepReading = nullptr);

 private:
  explicit PluginClient(Plugin plugin);
  friend struct PluginClientTestAccess;

  struct Reap;
  struct Writer;
  // Main thread: the runs whose stop steps are under way, so that finishStops() can end them.
  static std::vector<std::shared_ptr<Reap>>& stopping();

  void handle(std::string_view line);
  void hello(const plugin::RawEvent& raw);
  void readerEnded();
  void exited(int rawStatus);
  void closeInput();
  void report();
  static void reapCheck(const std::shared_ptr<Reap>& reap, const std::weak_ptr<PluginClient>& client);

  Plugin plugin_;
  std::shared_ptr<PipeSource> sound_;
  std::set<std::string> features_;
  std::map<std::string, std::string> names_;
  bool isRunning_ = false;
  pid_t pid_ = 0;
  std::shared_ptr<Reap> reap_;
  std::shared_ptr<Writer> writer_;  // none while the command pipe is closed
  std::optional<FileHandle> audio_;
  bool readerEnded_ = false;
  std::optional<std::int32_t> exitCode_;
  bool exitReported_ = false;
};

}  // namespace ondrel
