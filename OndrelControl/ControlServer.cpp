// The control server's run: start, stale-socket recovery, the accept loop, serving one connection,
// and stop. The events thread and subscribers are in ControlServerEvents.cpp.
#include "OndrelControl/ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "OndrelControl/ControlPaths.h"
#include "OndrelControl/ControlServerCore.h"
#include "OndrelControl/Wire.h"

namespace ondrel {

namespace {

constexpr int listenBacklog = 8;
constexpr int maxSubscribers = 16;
// Connections served at the same time; more wait in the listen queue until a thread is free.
constexpr int maxServing = 8;

}  // namespace

void ControlServer::Reply::operator()(ControlResponse response) const {
  std::string line;
  if (state_->fd >= 0) {
    try {
      line = encodeJSON(response);
    } catch (...) {
      line.clear();  // the serving thread meets the same failure and answers it
    }
    // Too long a line is refused by the serving thread's send, which answers the error.
    if (line.size() > Wire::maxMessageBytes) line.clear();
    if (!line.empty()) line += '\n';
  }
  {
    std::lock_guard guard(state_->lock);
    if (state_->value || state_->cancelled) return;
    state_->value = std::move(response);
    if (!line.empty()) {
      // Under the lock: the serving thread neither writes nor closes the connection meanwhile.
      const ssize_t n = ::send(state_->fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      state_->sent = n > 0 ? static_cast<std::size_t>(n) : 0;
      state_->line = std::move(line);
    }
  }
  state_->signal.notify_all();
}

bool ControlServer::Reply::cancelled() const {
  std::lock_guard guard(state_->lock);
  return state_->cancelled;
}

std::string ControlServer::defaultSocketPath() { return defaultControlSocketPath(); }

ControlServer::ControlServer(std::string path, Timing timing)
    : core_(std::make_shared<Core>(std::move(path), timing)) {
  core_->startEvents();
}

ControlServer::~ControlServer() {
  core_->stop();
  core_->detachThreads();
  core_->stopEvents();
}

const std::string& ControlServer::path() const noexcept { return core_->path; }
void ControlServer::start(Handler handler) { core_->start(std::move(handler)); }
void ControlServer::stop() noexcept { core_->stop(); }
void ControlServer::publish(const ControlEvent& event) noexcept {
  std::string line;
  try {
    line = encodeJSON(event);
  } catch (...) {
    return;  // an event that cannot be written is discarded for everyone
  }
  line += '\n';  // no size limit here: a client's reader reports an oversized line itself
  core_->publishLine(std::move(line));
}
bool ControlServer::hasSubscribers() const noexcept {
  std::lock_guard guard(core_->lock);
  return core_->subscriberCount > 0;
}

void ControlServer::Core::start(Handler handler) {
  std::lock_guard guard(lock);
  if (running) throw ControlError(ControlError::Kind::alreadyStarted);
  joinThreads();
  const sockaddr_un addr = Wire::address(path);

  const std::string folder = controlSocketFolder(path);
  createControlFolders(folder);
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != ::geteuid() || !S_ISDIR(st.st_mode) ||
      (st.st_mode & 077) != 0) {
    throw ControlError(ControlError::Kind::insecurePath);
  }

  recoverStaleSocket();

  const int listenFD = Wire::socket();
  if (::bind(listenFD, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(listenFD);
    throw ControlError::system("bind", e);
  }
  if (::lstat(path.c_str(), &st) != 0) {
    const int e = errno;
    ::close(listenFD);
    throw ControlError::system("stat socket", e);
  }
  const SocketIdentity identity{st.st_ino, st.st_dev};
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listenFD, listenBacklog) != 0) {
    const int e = errno;
    ::close(listenFD);
    ::unlink(path.c_str());
    throw ControlError::system("listen", e);
  }
  int pipeFDs[2];
  if (::pipe2(pipeFDs, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(listenFD);
    ::unlink(path.c_str());
    throw ControlError::system("pipe", e);
  }

  running = true;
  generation = UUID::random();
  socketIdentity = identity;
  wakeFD = pipeFDs[1];

  auto run = std::make_shared<Run>(listenFD, pipeFDs[0], generation, std::move(handler));
  run->threads = 1;
  addAcceptThread(run);
}

void ControlServer::Core::addAcceptThread(const std::shared_ptr<Run>& run) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto serving = std::make_shared<std::atomic<bool>>(false);
  // The thread holds the core for as long as it runs.
  std::thread thread([self = shared_from_this(), run, finished, serving] {
    self->acceptLoop(run, *serving);
    finished->store(true);
  });
  acceptThreads.push_back({std::move(thread), std::move(finished), std::move(serving)});
}

ControlServer::Core::Run::~Run() {
  // The loop ends only after stop(), which removed the socket file itself: a new server may own
  // the path by now (its file can even reuse our inode number), so nothing here touches it.
  ::close(listenFD);
  ::close(wakeReadFD);
}

void ControlServer::Core::startAcceptThread(const std::shared_ptr<Run>& run) {
  std::lock_guard guard(lock);
  if (!running || generation != run->session) {
    std::lock_guard counting(run->lock);
    --run->threads;  // counted by the caller; the run has ended meanwhile
    return;
  }
  addAcceptThread(run);
}

void ControlServer::Core::detachThreads() {
  // A connection being served is finished on its accept thread, which holds the core; releasing
  // the server does not wait for it. The other threads were woken by stop() and end at once;
  // joining them closes the run's descriptors before the server is gone.
  std::vector<AcceptThread> threads;
  {
    std::lock_guard guard(lock);
    threads.swap(acceptThreads);
  }
  for (auto& accept : threads) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!accept.finished->load() && !accept.serving->load() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!accept.thread.joinable()) continue;
    if (accept.finished->load())
      accept.thread.join();
    else
      accept.thread.detach();
  }
}

void ControlServer::Core::joinThreads() {
  // Caller holds lock (from start): only runs that have ended are joined.
  for (auto it = acceptThreads.begin(); it != acceptThreads.end();) {
    if (it->finished->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = acceptThreads.erase(it);
    } else {
      ++it;
    }
  }
}

void ControlServer::Core::recoverStaleSocket() {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw ControlError::system("stat existing socket", errno);
  }
  if (st.st_uid != ::geteuid() || !S_ISSOCK(st.st_mode)) throw ControlError(ControlError::Kind::insecurePath);

  const int probe = Wire::socket();
  const sockaddr_un addr = Wire::address(path);
  const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int connectError = rc == 0 ? 0 : errno;
  ::close(probe);
  if (rc != 0 && connectError == ECONNREFUSED) {
    struct stat again{};
    if (::lstat(path.c_str(), &again) == 0 && again.st_ino == st.st_ino && again.st_dev == st.st_dev &&
        again.st_uid == ::geteuid() && S_ISSOCK(again.st_mode)) {
      if (::unlink(path.c_str()) != 0) throw ControlError::system("remove stale socket", errno);
      return;
    }
    throw ControlError(ControlError::Kind::insecurePath);
  }
  throw ControlError::system("socket already in use", EADDRINUSE);
}

void ControlServer::Core::acceptLoop(const std::shared_ptr<Run>& run, std::atomic<bool>& serving) {
  const auto current = [&] {
    std::lock_guard guard(lock);
    return running && generation == run->session;
  };
  while (current()) {
    {
      std::lock_guard counting(run->lock);
      ++run->waiting;
    }
    int fd = -1;
    int acceptError = 0;
    {
      // The turn passes on as soon as a connection is taken, while this thread serves it. After
      // stop() the pipe's closed end makes every turn's poll return at once.
      std::lock_guard turn(run->acceptTurn);
      pollfd fds[2] = {{run->listenFD, POLLIN, 0}, {run->wakeReadFD, POLLIN, 0}};
      if (::poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN)) {
        fd = ::accept4(run->listenFD, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) acceptError = errno;
      }
    }
    bool another = false;
    {
      std::lock_guard counting(run->lock);
      --run->waiting;
      // Serving this one leaves nobody to accept the next: a further thread takes over.
      if (fd >= 0 && run->waiting == 0 && run->threads < maxServing) {
        ++run->threads;
        another = true;
      }
    }
    if (another) startAcceptThread(run);
    if (fd >= 0) {
      serving.store(true);
      if (!serve(fd, run->session, run->handler)) ::close(fd);
      serving.store(false);
    } else if (acceptError == EMFILE || acceptError == ENFILE || acceptError == ENOBUFS || acceptError == ENOMEM) {
      // The connection stays queued while descriptors are short; pause instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::lock_guard counting(run->lock);
  --run->threads;
}

void ControlServer::Core::sendErrorReply(int fd, const char* description) noexcept {
  try {
    Wire::send(ControlResponse::failure(description), fd, Wire::deadline(timing.errorReply));
  } catch (...) {
    // The peer is gone or too slow; nothing more to tell it.
  }
}

void ControlServer::Core::releaseSubscription() noexcept {
  std::lock_guard guard(lock);
  --subscriberCount;
}

bool ControlServer::Core::serve(int fd, const UUID& session, const Handler& handler) {
  // Accepted non-blocking and close-on-exec; every send passes MSG_NOSIGNAL.
  ControlRequest request;
  try {
    Wire::checkPeer(fd);
    LineReader reader(fd);
    auto line = reader.next(Wire::deadline(timing.read));
    if (!line) throw ControlError(ControlError::Kind::disconnected);
    request = decodeJSON<ControlRequest>(*line);
  } catch (const std::exception& e) {
    sendErrorReply(fd, e.what());
    return false;
  }

  const bool subscription = request.action == "subscribe";
  if (subscription) {
    std::unique_lock guard(lock);
    if (subscriberCount >= maxSubscribers) {
      guard.unlock();
      try {
        Wire::send(ControlResponse::failure("Too many subscribers."), fd, Wire::deadline(timing.reply));
      } catch (const std::exception& e) {
        sendErrorReply(fd, e.what());
      }
      return false;
    }
    ++subscriberCount;
  }

  auto state = std::make_shared<Reply::State>();
  if (!subscription) state->fd = fd;
  try {
    handler(request, Reply(state));
  } catch (const std::exception& e) {
    Reply{state}(ControlResponse::failure(e.what()));
  }
  ControlResponse reply;
  std::string written;  // the reply line the answering thread began to write
  std::size_t sent = 0;
  {
    std::unique_lock guard(state->lock);
    const auto limit = std::chrono::duration<double>(timing.handler);
    if (!state->signal.wait_for(guard, limit, [&] { return state->value.has_value(); })) {
      state->cancelled = true;  // a late answer is ignored
      reply = ControlResponse::failure("Control handler timed out.");
    } else {
      reply = std::move(*state->value);
      written = std::move(state->line);
      sent = state->sent;
    }
  }
  if (!written.empty()) {
    // Answered by the handler's thread: only what its one send left is written here.
    try {
      if (sent < written.size())
        Wire::sendRaw(std::string_view(written).substr(sent), fd, Wire::deadline(timing.reply));
    } catch (const std::exception& e) {
      if (sent == 0) sendErrorReply(fd, e.what());
    }
    return false;
  }

  if (subscription && reply.ok) {
    // The reply of an admitted subscription is written by the events thread as the connection is
    // registered, so that every event published after the reply follows it on the line and none
    // falls between the two. The socket is fresh and its buffer far larger than one message, so
    // the line goes out in one write.
    std::string line;
    try {
      line = encodeJSON(reply);
      if (line.size() > Wire::maxMessageBytes) throw ControlError(ControlError::Kind::oversizedMessage);
    } catch (const std::exception& e) {
      releaseSubscription();
      sendErrorReply(fd, e.what());
      return false;
    }
    line += '\n';
    const int sendBuffer = 262144;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    async([self = shared_from_this(), fd, session, line = std::move(line)] { self->keep(fd, session, line); });
    return true;
  }
  try {
    Wire::send(reply, fd, Wire::deadline(timing.reply));
  } catch (const std::exception& e) {
    sendErrorReply(fd, e.what());
  }
  if (subscription) releaseSubscription();  // refused by the handler: answered and closed
  return false;
}

void ControlServer::Core::stop() noexcept {
  {
    std::lock_guard guard(lock);
    running = false;
    generation = UUID::random();
    if (wakeFD >= 0) {
      ::close(wakeFD);  // the accept loop's poll sees the pipe's end and wakes
      wakeFD = -1;
    }
    if (socketIdentity) {
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0 && st.st_ino == socketIdentity->inode &&
          st.st_dev == socketIdentity->device) {
        ::unlink(path.c_str());
      }
      socketIdentity.reset();
    }
  }
  sync([this] {
    const auto snapshot = subscribers;
    for (const auto& [fd, registered] : snapshot) dropSubscriber(fd);
  });
}

}  // namespace ondrel
