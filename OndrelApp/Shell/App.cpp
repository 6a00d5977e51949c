// The entry. SIGTERM, SIGHUP and SIGINT are blocked in every thread (the mask is set before any
// thread starts, so the worker pool, Qt's threads and the sound server's thread inherit it); one
// watcher thread takes them with sigwait and posts the quit to the main queue, so the termination
// steps run on the main thread like after the quit command.
#include "OndrelApp/Shell/App.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>

#include "OndrelApp/DockIcon/DesktopNotices.h"
#include "OndrelApp/DockIcon/WindowIcon.h"
#include "OndrelApp/Lumora/LumoRenderer.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/Player/QtPresenters.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Shell/SecondStart.h"
#include "OndrelApp/Windows/SkinFont.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelControl/ControlLaunchLock.h"
#include "OndrelControl/ControlPaths.h"
#include "OndrelCore/Playback/AudioPlayer.h"
#include "OndrelCore/Plugins/PluginClient.h"
#include "Platform/Audio/AudioDevices.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "Platform/Foundation/Collation.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel::App {

namespace {

// The watcher wakes for this signal when the loop has ended, and returns.
constexpr int kWatcherStop = SIGUSR1;

// Writes "painted" to the descriptor after the watched widget's first paint.
class FirstPaintReporter final : public QObject {
 public:
  explicit FirstPaintReporter(int fd) : fd_(fd) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && fd_ >= 0) {
      const int fd = std::exchange(fd_, -1);
      // After the paint event has been handled.
      MainQueue::shared().post([fd] {
        const char line[] = "painted\n";
        (void)::write(fd, line, sizeof line - 1);
        ::close(fd);
      });
      watched->removeEventFilter(this);
    }
    return false;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<URL> location(const std::string& argument) {
  if (argument.empty()) return std::nullopt;
  if (argument.rfind("file:", 0) == 0) return URL::parse(argument);
  std::error_code error;
  const auto absolute = std::filesystem::absolute(argument, error);
  if (error) return std::nullopt;
  return URL::fileURL(absolute.lexically_normal().string());
}

int run(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<URL> urls;
  for (const auto& argument : arguments) {
    if (auto url = location(argument))
      urls.push_back(std::move(*url));
    else
      std::cerr << "Ondrel: not a file location: " << argument << "\n";
  }

  // A player that already runs takes the arguments. The launch lock keeps starts apart until this
  // one's control server listens.
  const std::string socketPath = configuredControlSocketPath();
  auto launchLock = std::make_shared<ControlLaunchLock>(ControlLaunchLock::acquire(socketPath));
  if (auto status = SecondStart::run(arguments, urls, socketPath, std::cerr)) return *status;

  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, kWatcherStop);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  int status = 0;
  {
    // The visualizer's view keeps its GL objects when it moves to a full-screen window.
    LumoRenderer::prepareApplication();
    // The windows' pictures go to the X server inside the requests rather than through shared
    // memory. The skinned windows repaint small rectangles many times a second (the visualizer
    // 60 times); through shared memory each paint over a rectangle whose copy the server may still
    // be reading first waits for a round trip to the server, which wakes Qt's X reader thread and
    // the main thread once more per frame. A few kilobytes in the request cost less. A value the
    // user set stays.
    ::setenv("QT_XCB_NO_MITSHM", "1", 0);
    QApplication application(argc, argv);
    // The default skin is read and decoded on a thread of its own while the player and the
    // delegate are made.
    const std::filesystem::path builtInSkins = SkinLibrary::builtInFolder();
    SkinLibrary::prefetchDefault(builtInSkins);
    QApplication::setApplicationName("Ondrel");
    QApplication::setQuitOnLastWindowClosed(true);
    QtMainQueue queue;
    // The session and system buses are connected on a thread of their own while the windows are
    // made, so that the parts that use them (media controls, notices, the tray icon) find them
    // connected instead of making the main thread wait for each handshake before the first paint.
    std::thread buses([] {
      (void)QDBusConnection::sessionBus();
      (void)QDBusConnection::systemBus();
    });
    // The font database is filled (fontconfig's configuration and caches read, the families listed)
    // and the skinned lists' fallback family resolved on a thread of their own while the windows
    // are made: the first text field or list row would otherwise do it on the main thread before
    // the first paint. QFontDatabase is safe to use from any thread. The collation data that orders
    // the plugins' names is read there too: ICU keeps it for every later collator of the process.
    std::thread fonts([] {
      (void)localizedStandardCompare("a", "b");
      (void)QFontDatabase::families();
      (void)skinFontFamily({});
    });
    // The standard icon's pictures are drawn on a thread of their own while the windows are made
    // (painting needs the application object); the icon is installed before any window is shown.
    WindowIcon::prepare();

    std::thread watcher([&queue, blocked] {
      for (;;) {
        int signal = 0;
        if (sigwait(&blocked, &signal) != 0) continue;
        if (signal == kWatcherStop) return;
        queue.post([] { QCoreApplication::quit(); });
      }
    });

    AppEnvironment env;
    env.player = AudioPlayer::make(std::make_shared<audio::PulseOutput>());
    env.defaults = &PreferencesStore::standard();
    env.supportFolder = Folders::applicationSupport();
    env.builtInSkins = builtInSkins;
    env.panels = std::make_shared<QtPanelChooser>();
    env.alerts = std::make_shared<QtAlertPresenter>();
    env.showFolder = [](const std::filesystem::path& folder) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    env.quit = [] { QCoreApplication::quit(); };
    env.controlAPI = true;
    env.controlStarted = [launchLock] { launchLock->release(); };
    env.nowPlaying = true;
    env.windowIcon = std::make_shared<WindowIcon>();
    env.desktopNotices = DesktopNotices::live();

    std::unique_ptr<FirstPaintReporter> reporter;
    if (const char* fd = std::getenv("ONDREL_FIRST_PAINT_FD"); fd && *fd) reporter = std::make_unique<FirstPaintReporter>(std::atoi(fd));

    {
      AppDelegate delegate(std::move(env));
      bool launched = false;
      try {
        delegate.applicationWillFinishLaunching();
        launched = true;
      } catch (const SkinLibrary::LaunchStop& stop) {
        // The log line goes to standard error as well.
        logError("{}", stop.what());
        status = 1;
      }
      // Every player window carries the standard icon from the moment it is shown: the windows
      // exist now and none has been shown yet.
      WindowIcon::install();
      if (launched) {
        if (reporter && delegate.mainView()) delegate.mainView()->installEventFilter(reporter.get());
        if (!urls.empty()) delegate.open(urls);
        delegate.applicationDidFinishLaunching();
        application.exec();
        delegate.applicationWillTerminate();
      }
    }
    // The sound server's event thread posts device changes to the queue: it ends while the queue
    // still exists, so that no change can reach a queue being destroyed.
    audio::AudioDevices::shutdown();
    buses.join();
    fonts.join();
    // A plugin that ignored the end of its input is signalled before the player goes.
    PluginClient::finishStops();
    pthread_kill(watcher.native_handle(), kWatcherStop);
    watcher.join();
  }
  return status;
}

}  // namespace ondrel::App
