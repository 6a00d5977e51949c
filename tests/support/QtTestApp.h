// A QApplication on Qt's offscreen platform for tests that render into QImages or drive widgets
// with QTest gestures without any X server. One per test (the process may make the next one):
//
//   testing::OffscreenApp app;
//   QtMainQueue queue;           // when the code under test needs the main queue
#pragma once

#include <QApplication>

#include <cstdlib>
#include <memory>

namespace ondrel::testing {

class OffscreenApp {
 public:
  OffscreenApp() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    static int argc = 1;
    static char name[] = "ondrel-tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  QApplication& application() { return *app_; }

 private:
  std::unique_ptr<QApplication> app_;
};

}  // namespace ondrel::testing
