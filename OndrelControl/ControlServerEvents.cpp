// The control server's events thread ("Ondrel.control.events"): a serial task queue plus read
// readiness of every subscriber connection. Only this thread touches the subscriber table.
// Subscribers are written with one non-blocking send per event; one that cannot take the whole
// line is dropped, so a slow subscriber never holds up the others or the caller.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <vector>

#include "OndrelControl/ControlServerCore.h"

namespace ondrel {

void ControlServer::Core::startEvents() {
  eventsWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventsWake < 0) throw ControlError::system("eventfd", errno);
  eventsThread = std::thread([this] { eventsLoop(); });
}

void ControlServer::Core::stopEvents() {
  {
    std::lock_guard guard(tasksLock);
    quitting = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(eventsWake, &one, sizeof one);
  if (eventsThread.joinable()) eventsThread.join();
  for (const auto& [fd, registered] : subscribers) ::close(fd);
  subscribers.clear();
  std::lock_guard guard(tasksLock);
  tasks.clear();
  ::close(eventsWake);
  eventsWake = -1;
}

void ControlServer::Core::async(std::function<void()> task) {
  // An accept thread that outlived its server may still hand work on: it is dropped once the
  // events thread has ended.
  std::lock_guard guard(tasksLock);
  if (eventsWake < 0) return;
  tasks.push_back(std::move(task));
  const std::uint64_t one = 1;
  (void)!::write(eventsWake, &one, sizeof one);
}

void ControlServer::Core::sync(std::function<void()> task) {
  if (std::this_thread::get_id() == eventsThread.get_id()) {
    task();
    return;
  }
  std::promise<void> done;
  auto future = done.get_future();
  async([&] {
    task();
    done.set_value();
  });
  future.wait();
}

void ControlServer::Core::keep(int fd, const UUID& session, const std::string& replyLine) {
  bool current;
  {
    std::lock_guard guard(lock);
    current = running && generation == session;
  }
  // The reply goes out even when the run has ended meanwhile: the client then gets its answer
  // and the end of the subscription, as every subscriber does at stop().
  const bool written = ::send(fd, replyLine.data(), replyLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                       static_cast<ssize_t>(replyLine.size());
  // The count is released before the close: a client that has seen its subscription end never
  // finds it still counted.
  if (!current || !written) {
    releaseSubscription();
    ::close(fd);
    return;
  }
  subscribers[fd] = true;
}

void ControlServer::Core::dropSubscriber(int fd) {
  if (subscribers.erase(fd) == 0) return;
  releaseSubscription();
  ::close(fd);
}

void ControlServer::Core::publishLine(std::string line) {
  async([this, line = std::move(line)] {
    const auto snapshot = subscribers;
    for (const auto& [fd, registered] : snapshot) {
      const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n != static_cast<ssize_t>(line.size())) dropSubscriber(fd);
    }
  });
}

void ControlServer::Core::eventsLoop() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({eventsWake, POLLIN, 0});
    for (const auto& [fd, registered] : subscribers) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) continue;

    // Subscriber input is read and thrown away; the end of the stream or an error drops it.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0 || !subscribers.count(fds[i].fd)) continue;
      char scratch[256];
      const ssize_t n = ::recv(fds[i].fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      dropSubscriber(fds[i].fd);
    }

    if (fds[0].revents) {
      std::uint64_t count;
      (void)!::read(eventsWake, &count, sizeof count);
    }
    std::deque<std::function<void()>> batch;
    bool quit;
    {
      std::lock_guard guard(tasksLock);
      batch.swap(tasks);
      quit = quitting;
    }
    for (auto& task : batch) task();
    if (quit) return;
  }
}

}  // namespace ondrel
