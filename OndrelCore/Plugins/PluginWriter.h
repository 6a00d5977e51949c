// The command writer of one plugin run: a FIFO of whole lines written in order on the thread
// "Ondrel commands", which ends after the final close. SIGPIPE is blocked on that thread, so a
// write to a pipe whose reader has gone fails with EPIPE; the pending signal is then taken with a
// zero-timeout sigtimedwait. The process's signal dispositions are left alone.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "OndrelCore/Plugins/FileHandle.h"
#include "OndrelCore/Plugins/PluginClient.h"

namespace ondrel {

struct PluginClient::Writer : std::enable_shared_from_this<PluginClient::Writer> {
  Writer(FileHandle pipe, std::string pluginId);

  // Queues one line (with its line feed); `word` names the command in a failure's log line.
  // Any thread; never blocks beyond a short lock.
  void write(std::string line, std::string word);
  // Queues the close of the pipe after every line queued before; the thread ends there.
  void close();

 private:
  struct Job {
    std::string line;
    std::string word;
    bool close = false;
  };
  void enqueue(Job job);
  void run();

  std::string pluginId_;
  FileHandle pipe_;  // used by the writing thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;  // guarded by mutex_
  bool running_ = false;  // guarded by mutex_: the thread has been started
  bool closed_ = false;   // guarded by mutex_
};

}  // namespace ondrel
