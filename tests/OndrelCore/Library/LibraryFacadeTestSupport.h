// Helpers of the facade tests that run on a real main thread.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "OndrelCore/Library/Library.h"
#include "support/RealMainThread.h"

namespace ondrel::testing {

// Stops the library's scanning and drops it on the main thread, waiting (up to 10 s) until the scan
// and the work that still holds the library (a catalogue build) have ended, so that nothing posts
// to a main queue that is gone.
inline void release(RealMainThread& main, std::shared_ptr<Library>& library) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool scanning = true;
  main.run([&] { library->stopScanning(); });
  // The scan's thread holds the library only weakly: wait until its finish handler has run.
  while (scanning && std::chrono::steady_clock::now() < deadline) {
    main.run([&] { scanning = library->isScanRunning(); });
    std::this_thread::yield();
  }
  std::weak_ptr<Library> weak = library;
  main.run([&] { library.reset(); });
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
    main.run([] {});  // one round through the main queue, where a build ends
    std::this_thread::yield();
  }
}

}  // namespace ondrel::testing
