// The application delegate's real windows under Xvfb + openbox: another X client taking the focus
// saves the settings at once.
#include <gtest/gtest.h>

#include "OndrelApp/Windows/SkinWindow.h"
#include "tests/OndrelApp/AppTestSupport.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace {

class AppX11Test : public testing::AppTest {
 protected:
  AppX11Test() : AppTest(false) {
    if (x.ok()) x.application();
  }
  // The delegate's windows go before the session's application.
  ~AppX11Test() override {
    if (delegate) quit();
  }
  testing::XSession x;
};

TEST_F(AppX11Test, AnotherClientTakingTheFocusSavesTheSettingsAtOnce) {
  ONDREL_REQUIRE_X(x);
  launch();
  const unsigned long main = static_cast<unsigned long>(delegate->mainWindow()->winId());
  ASSERT_TRUE(x.waitFor([&] { return x.activeWindow() == main; }));
  player->setVolume(0.3f);
  const std::uint64_t before = store->writeCount();
  pid_t other = testing::xsession_detail::start({"xmessage", "-center", "another client"}, {});
  EXPECT_TRUE(x.waitFor([&] { return x.activeWindow() != main && x.activeWindow() != 0; }));
  EXPECT_TRUE(x.waitFor([&] { return store->writeCount() > before; }));
  EXPECT_DOUBLE_EQ(store->doubleValue("volume"), double(0.3f));
  testing::xsession_detail::stop(other);
}

}  // namespace
}  // namespace ondrel
