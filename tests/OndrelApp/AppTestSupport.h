// The application delegate's test bench: the real delegate with its real windows (on Qt's offscreen
// platform unless the test brings an X session), the real Playback on the virtual output, the deterministic main queue, a preferences
// store and support folder of its own, a shipped-skins folder holding the default skin and the
// coded skin as "Coded", and fakes of the panels and alerts. launch() runs both launch phases,
// quit() the termination and drops the delegate; launching again is a relaunch over the same files.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OndrelTestPaths.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "Platform/Foundation/Preferences.h"
#include "tests/OndrelApp/MainWindow/MainViewTestSupport.h"

namespace ondrel::testing {

inline std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AppTest : public ::testing::Test {
 protected:
  // `offscreen`: Qt's offscreen platform; otherwise the derived test makes its own application.
  explicit AppTest(bool offscreen = true) {
    if (offscreen) app = std::make_unique<OffscreenApp>();
    std::filesystem::create_directories(shipped);
    std::filesystem::copy_file(ONDREL_BINARY_DIR "/share/ondrel/Skins/Devezivu.wsz", shipped / "Devezivu.wsz");
    std::filesystem::copy_file(ONDREL_BINARY_DIR "/test-skins/coded.wsz", shipped / "Coded.wsz");
  }
  ~AppTest() override {
    if (delegate) quit();
  }

  // Both launch phases; `files` reach open() between them when given.
  void launch(std::optional<std::vector<URL>> files = std::nullopt) {
    steps.clear();
    store = std::make_unique<PreferencesStore>(root / "config" / "preferences.json");
    AppEnvironment env;
    env.player = player;
    env.defaults = store.get();
    env.supportFolder = support;
    env.builtInSkins = shipped;
    env.plugins = plugins;
    env.panels = panels;
    env.alerts = alerts;
    env.visibility = &visibility;
    env.trace = [this](std::string_view step) { steps.emplace_back(step); };
    env.showFolder = [this](const std::filesystem::path& folder) { shownFolders.push_back(folder); };
    env.quit = [this] { ++quits; };
    env.launchSkinSeconds = launchSkinSeconds;
    env.library.watchSystem = false;
    env.library.isActive = [] { return false; };
    env.library.reader = libraryReader;
    env.idleSystem = idleSystem;
    delegate = std::make_unique<AppDelegate>(std::move(env));
    delegate->applicationWillFinishLaunching();
    if (files) {
      steps.push_back("open");
      delegate->open(*files);
    }
    delegate->applicationDidFinishLaunching();
    queue.runUntilIdle();
    if (waitForFirstPaint) firstPaint();
  }
  // The main window's first paint, which the side windows left open follow (at most the watch's
  // own two seconds).
  void firstPaint() {
    QElapsedTimer waited;
    waited.start();
    while (delegate->waitsForFirstPaint() && waited.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      queue.runUntilIdle();
    }
  }
  void quit() {
    delegate->applicationWillTerminate();
    delegate.reset();
    queue.runUntilIdle();
  }
  void relaunch() {
    quit();
    player = AudioPlayer::make(output);
    launch();
  }

  Playback& playback() const { return delegate->controller().playback(); }
  std::filesystem::path playlistFile() const { return support / "playlist.m3u8"; }
  static URL file(const std::string& name) { return URL::fileURL((shellFiles() / name).string()); }
  void openFiles(std::initializer_list<const char*> names) {
    std::vector<URL> urls;
    for (const char* n : names) urls.push_back(file(n));
    run(queue, delegate->controller().playback().replace(urls, false));
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& item : playback().playlist().items()) out.push_back(item.title.value_or("<none>"));
    return out;
  }
  bool send(const std::string& action, std::int64_t tag = 0, QVariant object = {}) {
    return CommandRouter::shared().send(Command{action, tag, std::move(object)});
  }

  TestMainQueue queue;
  // Whether launch() returns only after the main window's first paint.
  bool waitForFirstPaint = true;
  double launchSkinSeconds = 2;  // the environment's
  // The idle visualizer's probes; none: the desktop's own.
  std::optional<IdleLumo::System> idleSystem;
  std::unique_ptr<OffscreenApp> app;
  std::filesystem::path root = makeTempFolder("app");
  std::filesystem::path support = root / "data" / "Ondrel";
  std::filesystem::path shipped = root / "shipped";
  std::shared_ptr<audio::VirtualOutput> output = std::make_shared<audio::VirtualOutput>();
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(output);
  std::vector<Plugin> plugins;
  // The library's tag reader; empty: the real one.
  LibraryScanner::Reader libraryReader;
  std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
  std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
  ShownVisibility visibility;
  std::unique_ptr<PreferencesStore> store;
  std::unique_ptr<AppDelegate> delegate;
  std::vector<std::string> steps;
  std::vector<std::filesystem::path> shownFolders;
  int quits = 0;
};

}  // namespace ondrel::testing
