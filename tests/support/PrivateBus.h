// A private message bus for D-Bus tests: dbus-daemon with the session configuration (what
// dbus-run-session starts), stopped by its pid. Tools started with runOnBus() talk to it through
// DBUS_SESSION_BUS_ADDRESS while the test's own Qt event loop keeps serving the bus:
//
//   PrivateBus bus;
//   QDBusConnection c = QDBusConnection::connectToBus(bus.qAddress(), "player");
//   ToolRun run = runOnBus(bus, {"playerctl", "-p", "ondrel", "status"});
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace ondrel::testing {

class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  QString qAddress() const { return QString::fromStdString(address_); }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

struct ToolRun {
  bool finished = false;  // false: did not start or did not end within the deadline
  int status = -1;
  std::string out, err;
};

// Runs a tool on the bus, serving the Qt event loop (and so this process's D-Bus objects) until it
// ends or `seconds` pass. Its output is trimmed of one final newline.
inline ToolRun runOnBus(const PrivateBus& bus, const std::vector<std::string>& argv, double seconds = 10) {
  ToolRun result;
  if (argv.empty()) return result;
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", bus.qAddress());
  process.setProcessEnvironment(env);
  QStringList arguments;
  for (std::size_t i = 1; i < argv.size(); ++i) arguments << QString::fromStdString(argv[i]);
  process.start(QString::fromStdString(argv[0]), arguments);
  QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
  while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    process.waitForFinished(5);
  }
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(1000);
    return result;
  }
  result.finished = process.exitStatus() == QProcess::NormalExit && process.error() != QProcess::FailedToStart;
  result.status = process.exitCode();
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result;
}

}  // namespace ondrel::testing

namespace ondrel::testing {

// dbus-monitor on a private bus, watching the signals of the given object paths. The test marks
// points in the stream by emitting a marker signal on the connection whose signals it waits for
// (signals of one connection arrive in order): sync() returns once the marker came through.
class BusMonitor {
 public:
  struct Signal {
    std::string member;
    std::string body;  // dbus-monitor's lines of the arguments
  };

  BusMonitor(const PrivateBus& bus, QDBusConnection marker, const std::vector<std::string>& paths)
      : marker_(std::move(marker)) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.qAddress());
    process_.setProcessEnvironment(env);
    QStringList arguments{"--session"};
    for (const std::string& path : paths) arguments << QString::fromStdString("type='signal',path='" + path + "'");
    arguments << QString::fromLatin1("type='signal',path='%1'").arg(kMarkerPath);
    process_.start("dbus-monitor", arguments);
    // The monitor is listening once a marker reaches it; send markers until one does.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
      if (sync(0.3)) {
        ready_ = true;
        break;
      }
    }
  }
  ~BusMonitor() {
    process_.kill();
    process_.waitForFinished(2000);
  }

  bool ready() const { return ready_; }

  // Emits a marker and serves the event loop until it is seen (true) or `seconds` pass.
  bool sync(double seconds = 10) {
    const std::string member = "Marker" + std::to_string(++markers_);
    QDBusMessage signal = QDBusMessage::createSignal(kMarkerPath, "org.ondrel.Test", QString::fromStdString(member));
    if (!marker_.send(signal)) return false;
    QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      process_.waitForReadyRead(10);
      output_ += process_.readAllStandardOutput().toStdString();
      if (output_.find("member=" + member + "\n") != std::string::npos) return true;
    }
    return false;
  }

  // The signals seen since the last call (markers left out), up to the last sync().
  std::vector<Signal> take() {
    std::vector<Signal> found;
    std::size_t at = 0;
    while ((at = output_.find("signal ", at)) != std::string::npos) {
      std::size_t end = output_.find("\nsignal ", at);
      end = end == std::string::npos ? output_.size() : end + 1;
      std::string block = output_.substr(at, end - at);
      at = end;
      std::size_t m = block.find("member=");
      if (m == std::string::npos) continue;
      std::size_t eol = block.find('\n', m);
      Signal s{block.substr(m + 7, eol - m - 7), eol == std::string::npos ? std::string() : block.substr(eol + 1)};
      // Markers, and the bus's own notices to the monitor, are not the watched signals.
      if (block.find("path=/org/freedesktop/DBus;") != std::string::npos) continue;
      if (s.member.rfind("Marker", 0) != 0) found.push_back(std::move(s));
    }
    output_.clear();
    return found;
  }

 private:
  static constexpr const char* kMarkerPath = "/org/ondrel/test";
  QDBusConnection marker_;
  QProcess process_;
  std::string output_;
  int markers_ = 0;
  bool ready_ = false;
};

}  // namespace ondrel::testing
