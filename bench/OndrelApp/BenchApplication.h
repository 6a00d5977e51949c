// The one application of the app benchmarks. main() makes it before the first benchmark runs and
// destroys it before it returns: an application left to the exit handlers is destroyed after Qt's
// own globals that its input devices still use, and the program ends on a segmentation fault.
#pragma once

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace ondrel::bench {

// An offscreen application with one 1920 x 1080 screen at 96 dpi (full screen has that size),
// without high-DPI scaling.
inline std::unique_ptr<QApplication> makeApplication() {
  const auto config = std::filesystem::temp_directory_path() / "ondrel-app-bench-screen.json";
  std::ofstream(config) << R"({"screens":[{"name":"bench","x":0,"y":0,"width":1920,"height":1080,)"
                        << R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
  ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  static int argc = 1;
  static char name[] = "app_bench";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

// The application made by main().
inline QApplication& application() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    std::fprintf(stderr, "app_bench: no application (main makes it before the benchmarks)\n");
    std::abort();
  }
  return *app;
}

}  // namespace ondrel::bench
