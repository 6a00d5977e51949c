/*
 * Sends queued command lines down a plugin's pipe from one detached thread. Callers only add jobs
 * under the mutex; the first job starts the thread, later ones wake it, and the pipe itself is
 * touched outside the lock by that thread alone. A close is an ordinary job in the same queue, so
 * lines queued earlier are attempted before the pipe is closed.
 */
#include "OndrelCore/Plugins/PluginWriter.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "Platform/Foundation/Log.h"

namespace ondrel {

PluginClient::Writer::Writer(FileHandle pipe, std::string pluginId)
    : pluginId_(std::move(pluginId)), pipe_(std::move(pipe)) {}

void PluginClient::Writer::write(std::string line, std::string word) {
  enqueue({std::move(line), std::move(word), false});
}

void PluginClient::Writer::close() { enqueue({{}, {}, true}); }

void PluginClient::Writer::enqueue(Job job) {
  bool startThread = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Set under the same lock as the push, so no line can end up queued behind the close job.
    closed_ = job.close;
    jobs_.push_back(std::move(job));
    startThread = !running_;
    running_ = true;
  }
  if (startThread) {
    // The captured pointer keeps the writer alive until run() returns, so the object must already
    // be owned by a shared_ptr here.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  } else {
    wake_.notify_one();
  }
}

void PluginClient::Writer::run() {
  ::pthread_setname_np(::pthread_self(), "Ondrel commands");
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (job.close) {
      pipe_.reset();
      return;
    }
    const char* p = job.line.data();
    std::size_t left = job.line.size();
    while (left > 0) {
      ssize_t n = ::write(pipe_.fd(), p, left);
      // Interrupted before any byte was written, so the same range is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int error = errno;
        if (error == EPIPE) {
          timespec zero{0, 0};
          ::sigtimedwait(&pipeSignal, nullptr, &zero);
        }
        logError("Plugin {}: can't send {}: {}", pluginId_, job.word, std::generic_category().message(error));
        // Gives up the rest of this line only; the thread goes on to later jobs and still needs
        // the close job to end.
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
}

}  // namespace ondrel
