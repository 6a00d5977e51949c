// The updater wrapper over a fake updater.
#include "OndrelApp/Updates/Updates.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/OndrelApp/FakeUpdater.h"

namespace ondrel {
namespace {

using Setting = Updater::Setting;
using testing::FakeUpdater;

TEST(UpdatesTest, WithoutAFeedThereIsNoUpdaterAtAll) {
  int made = 0;
  // Counting the calls shows that the factory is not run at all when make() returns null, rather
  // than run and its updater thrown away.
  const Updates::Factory counting = [&] {
    ++made;
    return std::make_unique<FakeUpdater>();
  };
  EXPECT_EQ(Updates::configuredFeed(), "");
  EXPECT_FALSE(Updates::make(Updates::configuredFeed(), counting));
  EXPECT_FALSE(Updates::make());
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(Updates::make("https://updates.example/feed.xml", counting));
  EXPECT_EQ(made, 1);
}

TEST(UpdatesTest, TheFlagsFollowTheUpdaterAndObserversHearBeforeAChange) {
  FakeUpdater* updater = nullptr;
  // Ownership passes to the wrapper; the raw pointer kept here is borrowed and valid only as long
  // as updates lives.
  auto updates = Updates::make("https://updates.example/feed.xml", [&] {
    auto made = std::make_unique<FakeUpdater>();
    updater = made.get();
    return made;
  });
  ASSERT_TRUE(updates && updater);
  // The updater's values at once.
  EXPECT_TRUE(updates->canCheck());
  EXPECT_TRUE(updates->checksAutomatically());
  EXPECT_FALSE(updates->allowsAutomaticDownloads());
  EXPECT_TRUE(updates->downloadsAutomatically());

  std::vector<bool> seenBefore;
  // Reading the flag inside the observer records what it was at the time of the notice: true here,
  // although it is false once the setter returns.
  updates->addObserver([&] { seenBefore.push_back(updates->checksAutomatically()); });
  // The settings toggle writes to the updater only; the flag follows through the observation.
  updates->updater().setChecksAutomatically(false);
  EXPECT_FALSE(updates->checksAutomatically());
  EXPECT_EQ(seenBefore, std::vector<bool>{true});

  updater->change(Setting::allowsAutomaticDownloads, true);
  EXPECT_TRUE(updates->allowsAutomaticDownloads());
  updater->change(Setting::canCheck, true);  // no change, no notice
  // One entry came from each of the two real changes; setting canCheck to the value it already had
  // added none.
  EXPECT_EQ(seenBefore.size(), 2u);

  updates->updater().start();
  updates->updater().checkForUpdates();
  // The counts on the fake show that updater() hands out the very object the factory made.
  EXPECT_EQ(updater->starts, 1);
  EXPECT_EQ(updater->checks, 1);
}

}  // namespace
}  // namespace ondrel
