// A private X session for window tests: an Xvfb server on a display it picks itself (parallel test
// runs never collide), an openbox window manager with its own HOME and XDG folders, a solid root
// colour, and optionally RandR monitors (Qt then lists one QScreen per monitor). Both processes are
// stopped by their pid when the session ends.
//
//   testing::XSession x;                      // or XSession({.monitors = {{0, 0, 800, 600}, ...}})
//   ONDREL_REQUIRE_X(x);                      // fails under CI, skips elsewhere, when X won't start
//   QApplication& app = x.application();      // DISPLAY, QT_QPA_PLATFORM=xcb, no high-DPI scaling
//   ... show windows ...
//   ASSERT_TRUE(x.waitFor([&] { return x.geometry(id).width == 275; }));
//   QImage shot = x.screenshot();             // the whole root window
//
// Start a session only for checks that need X (shapes, EWMH properties, xdotool input, stacking,
// screenshots), and walk many steps in one test case: each session costs about a second. Renders
// into a QImage and QTest gestures run on Qt's offscreen platform instead (tests/support/QtTestApp.h).
//
// The helpers run xprop, xwininfo, xdotool, wmctrl and ImageMagick's import against this display.
// waitFor() polls a condition with a deadline while Qt's events are processed; tests never sleep.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ondrel::testing {

// The X window id of a shown widget, as xdotool and xprop name it.
inline unsigned long idOf(QWidget& window) { return static_cast<unsigned long>(window.winId()); }

namespace xsession_detail {

// Starts a program with extra environment entries; `keepFd` stays open in the child.
inline pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keepFd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keepFd) ::close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// SIGTERM, then SIGKILL after two seconds; reaps the process.
inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = 0;
}

}  // namespace xsession_detail

// A monitor in root-window pixels.
struct XMonitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What xwininfo says of a window: its position on the root window, size and map state.
struct XWindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

class XSession {
 public:
  struct Options {
    int width = 1600;
    int height = 1200;
    // None: RandR's one monitor over the whole screen.
    std::vector<XMonitor> monitors;
    // An openbox rc.xml (for example one without key bindings); empty: openbox's default, which
    // has four desktops.
    std::string openboxConfig;
    bool windowManager = true;
    // Given to xsetroot -solid.
    std::string rootColour = "#ff00ff";
    // False: a server without GLX, and Qt without its X11 OpenGL integration (it would fall back to
    // EGL, which Mesa serves without GLX): no OpenGL context can be made.
    bool glx = true;
  };

  XSession() : XSession(Options{}) {}
  explicit XSession(Options options) : options_(std::move(options)) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("ondrel-x-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    for (const char* sub : {"home", "config", "data", "cache", "runtime"})
      std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    startServer();
    if (!error_.empty()) return;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    ::unsetenv("QT_SCALE_FACTOR");
    ::unsetenv("WAYLAND_DISPLAY");
    if (options_.glx) {
      ::unsetenv("QT_XCB_GL_INTEGRATION");
    } else {
      ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    }
    if (run("xsetroot -solid '" + options_.rootColour + "'") != 0) {
      error_ = "xsetroot failed";
      return;
    }
    for (std::size_t i = 0; i < options_.monitors.size(); ++i) {
      const XMonitor& m = options_.monitors[i];
      const std::string geometry = std::to_string(m.width) + "/" + std::to_string(m.width / 4) + "x" +
                                   std::to_string(m.height) + "/" + std::to_string(m.height / 4) + "+" +
                                   std::to_string(m.x) + "+" + std::to_string(m.y);
      // The first monitor takes over the server's one output, so that its automatic monitor over
      // the whole root window goes away.
      const std::string output = i == 0 ? "screen" : "none";
      if (run("xrandr --setmonitor ondrel" + std::to_string(i) + " " + geometry + " " + output) != 0) {
        error_ = "xrandr --setmonitor failed";
        return;
      }
    }
    if (options_.windowManager) startWindowManager();
  }

  ~XSession() {
    app_.reset();
    xsession_detail::stop(windowManager_);
    xsession_detail::stop(server_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // ":N"
  const std::string& display() const { return display_; }
  const std::filesystem::path& folder() const { return dir_; }

  // The QApplication on this display, made on first use and destroyed with the session (before
  // the server stops). Only one application may exist at a time in a process.
  QApplication& application() {
    if (!app_) {
      static int argc = 1;
      static char name[] = "ondrel-tests";
      static char* argv[] = {name, nullptr};
      app_ = std::make_unique<QApplication>(argc, argv);
    }
    return *app_;
  }

  // Runs a shell command against this display; its exit status. `output` receives its standard
  // output when given.
  int run(const std::string& command, std::string* output = nullptr) const {
    const std::string full = "DISPLAY=" + display_ + " " + command + " 2>/dev/null";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output) *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The standard output of a command ("" when it fails).
  std::string output(const std::string& command) const {
    std::string text;
    return run(command, &text) == 0 ? text : std::string();
  }

  // `xprop -id ID PROPERTY` (or of the root window when id is 0).
  std::string xprop(unsigned long id, const std::string& property) const {
    return output("xprop " + (id ? "-id " + std::to_string(id) : std::string("-root")) + " " + property);
  }
  // The window's _NET_WM_STATE holds _NET_WM_STATE_ABOVE.
  bool isAbove(unsigned long id) const {
    return xprop(id, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
  }
  // The window's _NET_WM_DESKTOP, or -1 when it has none (0xFFFFFFFF reads as 4294967295).
  long long desktop(unsigned long id) const { return cardinal(xprop(id, "_NET_WM_DESKTOP")); }
  long long currentDesktop() const { return cardinal(xprop(0, "_NET_CURRENT_DESKTOP")); }
  // _NET_ACTIVE_WINDOW, 0 when none.
  unsigned long activeWindow() const {
    std::smatch m;
    const std::string text = xprop(0, "_NET_ACTIVE_WINDOW");
    if (!std::regex_search(text, m, std::regex("window id # (0x[0-9a-fA-F]+)"))) return 0;
    return std::stoul(m[1].str(), nullptr, 16);
  }

  // xwininfo's absolute position, size and map state; all zero when xwininfo fails.
  XWindowGeometry geometry(unsigned long id) const {
    XWindowGeometry g;
    const std::string text = output("xwininfo -id " + std::to_string(id));
    g.x = field(text, "Absolute upper-left X:");
    g.y = field(text, "Absolute upper-left Y:");
    g.width = field(text, "Width:");
    g.height = field(text, "Height:");
    g.viewable = text.find("Map State: IsViewable") != std::string::npos;
    return g;
  }
  // Whether xwininfo -shape reports a bounding shape (its "Window shape extents").
  bool hasBoundingShape(unsigned long id) const {
    return output("xwininfo -shape -id " + std::to_string(id)).find("Window shape extents") != std::string::npos;
  }

  // The root window as ImageMagick's import sees it.
  QImage screenshot() const {
    const std::string file = (dir_ / "shot.png").string();
    std::filesystem::remove(file);
    if (run("import -window root '" + file + "'") != 0) return {};
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
  }

  // Polls `condition` until it holds or `seconds` pass, processing Qt events (when an application
  // exists) in between. True when it held.
  bool waitFor(const std::function<bool()>& condition, double seconds = 10) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static int field(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return 0;
    return std::atoi(text.c_str() + at + label.size());
  }
  static long long cardinal(const std::string& text) {
    const auto at = text.find(" = ");
    if (at == std::string::npos) return -1;
    return std::atoll(text.c_str() + at + 3);
  }

  void startServer() {
    int fds[2];
    if (::pipe(fds) != 0) {
      error_ = "pipe failed";
      return;
    }
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset",
                                  "+extension", "RANDR", "-screen", "0",
                                  std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24"};
    if (!options_.glx) {
      argv.push_back("-extension");
      argv.push_back("GLX");
    }
    server_ = xsession_detail::start(argv, {}, fds[1]);
    ::close(fds[1]);
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 100) > 0) {
        char c[16];
        const ssize_t n = ::read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, std::size_t(n));
      }
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      error_ = "Xvfb did not start (is it installed?)";
      return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  void startWindowManager() {
    std::vector<std::string> argv{"openbox", "--sm-disable"};
    if (!options_.openboxConfig.empty()) {
      argv.push_back("--config-file");
      argv.push_back(options_.openboxConfig);
    }
    windowManager_ = xsession_detail::start(
        argv, {"DISPLAY=" + display_, "HOME=" + (dir_ / "home").string(),
               "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
               "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string()});
    // The check window comes first; the desktops are set up right after it.
    const bool ready = waitFor(
        [this] {
          return xprop(0, "_NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos && currentDesktop() >= 0;
        },
        20);
    if (!ready) error_ = "openbox did not start (is it installed?)";
  }

  Options options_;
  std::filesystem::path dir_;
  std::string display_;
  std::string error_;
  pid_t server_ = 0;
  pid_t windowManager_ = 0;
  std::unique_ptr<QApplication> app_;
};

}  // namespace ondrel::testing

// Fails under CI (a test whose real component cannot start must not pass), skips elsewhere.
#define ONDREL_REQUIRE_X(session)                                               \
  do {                                                                          \
    if (!(session).ok()) {                                                      \
      if (std::getenv("CI")) FAIL() << "X session: " << (session).error();      \
      GTEST_SKIP() << "X session: " << (session).error();                       \
    }                                                                           \
  } while (false)
