// The network fetcher's module: where the player looks for it, what every fetch answers when it
// cannot be loaded, and that the built player maps no network library before it runs. The loading
// itself, with real downloads, runs in AlbumArtNetworkTests (the test program finds the module of
// the build tree the way the player does).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QtGlobal>

#include <cstdio>
#include <filesystem>

#include "OndrelApp/AlbumArt/ArtworkNetworkFetcher.h"
#include "OndrelTestPaths.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/MainQueue.h"
#include "tests/OndrelApp/AlbumArt/AlbumArtTestSupport.h"

namespace ondrel {
namespace artwork_module_tests {

namespace fs = std::filesystem;


TEST(ArtworkModule, IsFoundInTheTreeOfTheProgram) {
  const fs::path built = ONDREL_BINARY_DIR "/lib/ondrel/ondrel_artwork_downloads.so";
  EXPECT_EQ(ArtworkNetworkFetcher::modulePath(ONDREL_BINARY_DIR "/OndrelApp/Ondrel"), built.lexically_normal());
  EXPECT_TRUE(fs::is_regular_file(built));
  EXPECT_EQ(ArtworkNetworkFetcher::modulePath("/usr/bin/Ondrel"), "/usr/lib/ondrel/ondrel_artwork_downloads.so");
  EXPECT_EQ(ArtworkNetworkFetcher::modulePath("/opt/ondrel/bin/Ondrel"),
            "/opt/ondrel/lib/ondrel/ondrel_artwork_downloads.so");
}

TEST(ArtworkModule, ThatCannotBeLoadedAnswersEveryFetchWithNoneAndIsLoggedOnce) {
  // A library without the module's entry: Qt Core's own file.
  Dl_info core{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&qVersion), &core), 0);
  const struct {
    fs::path module;
    std::string error;  // in the loader's error
  } cases[] = {
      {ONDREL_BINARY_DIR "/no-such-folder/ondrel_artwork_downloads.so", "No such file"},
      {core.dli_fname, "ondrel_artwork_downloads_make_1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module.string());
    TestMainQueue queue;
    LogCapture log;
    ArtworkNetworkFetcher fetcher(ArtworkNetworkFetcher::defaultTimeLimit, c.module);
    std::vector<std::optional<ArtworkFetcher::Answer>> answers;
    int cancelledAnswers = 0;
    fetcher.fetch(*URL::parse("http://127.0.0.1:9/a.jpg"), [&](auto answer) { answers.push_back(std::move(answer)); });
    auto cancel = fetcher.fetch(*URL::parse("https://127.0.0.1:9/b.jpg"), [&](auto) { ++cancelledAnswers; });
    fetcher.fetch(*URL::parse("http://127.0.0.1:9/c.jpg"), [&](auto answer) { answers.push_back(std::move(answer)); });
    EXPECT_TRUE(answers.empty()) << "answered before returning";
    cancel();
    queue.runUntilIdle();
    cancel();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0]);
    EXPECT_FALSE(answers[1]);
    EXPECT_EQ(cancelledAnswers, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::error);
    EXPECT_NE(log.lines()[0].message.find(c.module.string()), std::string::npos) << log.lines()[0].message;
    EXPECT_NE(log.lines()[0].message.find(c.error), std::string::npos) << log.lines()[0].message;
  }
}

TEST(ArtworkModule, TheBuiltPlayerMapsNoNetworkLibraryBeforeItRuns) {
  const std::string objects = testing::commandOutput("LD_TRACE_LOADED_OBJECTS=1 '" ONDREL_BINARY_DIR "/OndrelApp/Ondrel'");
  ASSERT_NE(objects.find("libQt6Widgets"), std::string::npos) << objects;
  for (const char* library : {"libQt6Network", "libgssapi_krb5", "libkrb5", "libproxy"})
    EXPECT_EQ(objects.find(library), std::string::npos) << library;
}

}  // namespace artwork_module_tests
}  // namespace ondrel
