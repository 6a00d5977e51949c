// The library facade on real threads: a real main queue, the engine's worker, scans on their own
// threads, catalogue builds, and the real folder watcher on inotify. Also built with
// ThreadSanitizer, where it must run without a report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "LibraryFacadeTestSupport.h"
#include "LibraryScanTestSupport.h"
#include "OndrelCore/Library/Library.h"
#include "Platform/Foundation/RuntimeTestSupport.h"
#include "support/RealMainThread.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using Kind = Library::State::Kind;

// Tags made from the path: "<artist>/<album>/<title>.mp3".
std::optional<TrackTags> threadTagsOf(const URL& url) {
  TrackTags tags;
  tags.title = url.deletingPathExtensionName();
  tags.artist = url.deletingLastPathComponent().deletingLastPathComponent().lastPathComponent();
  tags.duration = 60;
  return tags;
}

TEST(LibraryFacadeThreads, WatchedScansBuildsAndStopsOnRealThreads) {
  testing::TemporaryFolder temp;
  const fs::path music = temp.path() / "Music", database = temp.path() / "Library.sqlite";
  auto add = [&](const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) testing::writeFile(music / folder / (std::to_string(i) + ".mp3"), "x");
  };
  for (const char* folder : {"A/X", "B/Y", "C/Z"}) add(folder, 10);
  std::shared_ptr<Library> library;
  testing::RealMainThread main;
  main.run([&] { library = Library::make(URL::fileURL(database.string()), threadTagsOf, 10); });
  // Waits (up to 15 s) until the condition holds on the main thread.
  auto waitFor = [&](const std::function<bool(const Library&)>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool met = false;
    while (!met && std::chrono::steady_clock::now() < deadline) {
      main.run([&] { met = condition(*library); });
      if (!met) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return met;
  };
  auto readyWith = [](std::size_t tracks) {
    return [tracks](const Library& l) { return l.state().kind == Kind::ready && l.catalog()->tracks().size() == tracks; };
  };
  ASSERT_TRUE(waitFor([](const Library& l) { return l.state().kind == Kind::noFolder; }));
  main.run([&] { library->choose(testing::folderURL(music)); });
  ASSERT_TRUE(waitFor(readyWith(30)));

  // Files added in two folders reach the catalogue through the watcher.
  add("A/X", 20);
  add("D/W", 10);
  ASSERT_TRUE(waitFor(readyWith(50)));

  // A scan stopped at once, then another asked for while the stopped one may still run.
  main.run([&] {
    library->rescan(true);
    library->stopScanning();
    library->rescan(false);
  });
  ASSERT_TRUE(waitFor([](const Library& l) { return !l.isScanRunning() && l.state().kind == Kind::ready; }));
  main.run([&] { EXPECT_EQ(library->catalog()->tracks().size(), 50u); });
  testing::release(main, library);
}

}  // namespace
}  // namespace ondrel
