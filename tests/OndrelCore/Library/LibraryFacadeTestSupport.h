// Helpers of the facade tests that run on a real main thread.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "OndrelCore/Library/Library.h"
#include "support/RealMainThread.h"

namespace ondrel::testing {

// Stops the library's scanning and drops it on the main thread, then waits (up to 10 s) until the
// work that still holds it (a catalogue build) has ended, so that nothing posts to a main queue
// that is gone.
inline void release(RealMainThread& main, std::shared_ptr<Library>& library) {
  std::weak_ptr<Library> weak = library;
  main.run([&] {
    library->stopScanning();
    library.reset();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
    main.run([] {});  // one round through the main queue, where the build ends
    std::this_thread::yield();
  }
}

}  // namespace ondrel::testing
