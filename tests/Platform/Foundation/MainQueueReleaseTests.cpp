// A queue may be released as soon as the work another thread handed it has run: the other thread
// must be done with the queue by then. Under ThreadSanitizer (main_queue_tsan) a poster that still
// signals after its closure ran is reported as a race with the queue's destruction.
#include "Platform/Foundation/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace ondrel {
namespace {

// ThreadSanitizer reports the unordered signal whatever the real order was; a few rounds suffice.
constexpr int rounds = 50;

TEST(MainQueueRelease, AnEventLoopReleasedRightAfterAPostedJobRan) {
  for (int i = 0; i < rounds; ++i) {
    auto queue = std::make_unique<EventLoopMainQueue>();
    bool ran = false;
    std::thread poster([&queue, &ran] {
      EventLoopMainQueue* q = queue.get();
      q->post([q, &ran] {
        ran = true;
        q->quit();
      });
    });
    queue->run();
    queue.reset();
    poster.join();
    ASSERT_TRUE(ran);
  }
}

TEST(MainQueueRelease, ATestQueueReleasedRightAfterAPostedJobRan) {
  for (int i = 0; i < rounds; ++i) {
    auto queue = std::make_unique<TestMainQueue>(/*install=*/false);
    std::atomic<bool> ran{false};
    std::thread poster([q = queue.get(), &ran] { q->post([&ran] { ran = true; }); });
    while (!ran) {
      queue->runUntilIdle();
      std::this_thread::yield();
    }
    queue.reset();
    poster.join();
  }
}

}  // namespace
}  // namespace ondrel
