// The phone page in headless Chromium against the real server over the real control API: one
// browser for every check, each check in a fresh page.
#include <gtest/gtest.h>

#include <cstdlib>

#include "OndrelApp/PhoneRemote/PhoneRemote.h"
#include "OndrelApp/PhoneRemote/RemotePage.h"
#include "Platform/Foundation/Preferences.h"
#include "support/HeadlessChromium.h"
#include "tests/OndrelApp/Control/ControlAPITestSupport.h"
#include "tests/OndrelApp/PhoneRemote/RemoteTestSupport.h"

namespace ondrel::testing {
namespace {

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// The policy's hashes: "sha256-" and the base64 of the standard SHA-256 digest.
TEST(RemotePageHashTest, KnownDigests) {
  EXPECT_EQ(RemotePage::hash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(RemotePage::hash("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

class RemotePageTest : public ControlAPITest {
 protected:
  std::filesystem::path folder = makeTempFolder("remote-page");
  std::unique_ptr<PreferencesStore> defaults = std::make_unique<PreferencesStore>(folder / "preferences.json");

  std::shared_ptr<PhoneRemote> makeRemote() {
    defaults->set("remoteEnabled", true);
    PhoneRemote::Seams seams;
    seams.identity = [] { return std::optional<std::string>("0a:1b:2c:3d:4e:5f"); };
    seams.peers.hostName = [] { return std::optional<std::string>(); };
    seams.peers.admits = [](const std::string& address) { return address == "::ffff:127.0.0.1" || address == "127.0.0.1"; };
    seams.keys = std::make_shared<KeyStore>("test", "test", folder / "key", false);
    seams.icon = [] { return std::optional<std::string>(); };
    seams.watchNetwork = false;
    return PhoneRemote::make(*defaults, api, 0, seams);
  }
};

TEST_F(RemotePageTest, PairsPlaysAndListsInAPhoneBrowser) {
  if (!HeadlessChromium::program()) {
    if (std::getenv("CI")) FAIL() << "chromium is not installed";
    GTEST_SKIP() << "chromium is not installed";
  }
  std::vector<URL> many;
  for (int i = 0; i < 230; ++i) many.push_back(file("t" + std::to_string(i % 5) + ".wav"));
  run(queue, playback.replace(many, false));
  run(queue, playback.play(3));

  std::shared_ptr<PhoneRemote> remote = makeRemote();
  ASSERT_TRUE(pumpUntil(queue, [&] { return remote->status().kind == PhoneRemote::Status::Kind::on; }));
  const std::string origin = "http://127.0.0.1:" + std::to_string(remote->boundPort());
  HeadlessChromium browser(folder / "profile", [&] { queue.runUntilIdle(); });
  const std::string key = remote->key();

  // The address of the QR code pairs without typing and leaves "/" in the address bar; the
  // policy lets the page's own script and style run, and nothing is refused.
  remote->setPairing(PhoneRemote::Pairing{"123456", Clock::wallSeconds() + 300});
  remote->setTriesLeft(5);
  std::string page = browser.open(origin + "/#pair=123456");
  EXPECT_TRUE(browser.waitFor(page, "localStorage.getItem('ondrelKey') === " + quoted(key)));
  EXPECT_TRUE(browser.waitFor(page, "location.href === " + quoted(origin + "/")));
  EXPECT_TRUE(browser.waitFor(page, "!document.getElementById('player').classList.contains('hidden')"));
  EXPECT_TRUE(browser.waitFor(page, "getComputedStyle(document.body).backgroundColor === 'rgb(13, 13, 15)'"));
  // At 390 x 844 nothing is wider than the screen, and play/pause is a 72 px circle inside it.
  EXPECT_TRUE(browser.waitFor(page, "document.documentElement.scrollWidth <= 390"));
  EXPECT_EQ(browser.evaluate(page, "(() => { const b = document.getElementById('toggle').getBoundingClientRect();"
                                   " return [b.width, b.height, b.left >= 0 && b.right <= 390,"
                                   " getComputedStyle(document.getElementById('toggle')).borderRadius]; })()"),
            nlohmann::json::parse(R"([72, 72, true, "50%"])"));
  // The list opens around the current item (index 3: offset 0).
  EXPECT_TRUE(browser.waitFor(page, "document.getElementById('count').textContent === '1–50 of 230'"));

  // An old code on a paired page keeps the key and shows the error.
  std::string old = browser.open(origin + "/#pair=654321");
  EXPECT_TRUE(browser.waitFor(old, "document.getElementById('notice').textContent === "
                                   "\"That code doesn't work. Pair again in Ondrel's Settings.\""));
  EXPECT_EQ(browser.evaluate(old, "localStorage.getItem('ondrelKey')"), key);
  EXPECT_EQ(browser.evaluate(old, "document.getElementById('player').classList.contains('hidden')"), false);

  // The list around items 200 and 100.
  for (auto [index, count] : {std::pair{200, "181–230 of 230"}, std::pair{100, "96–145 of 230"}}) {
    run(queue, playback.play(index));
    std::string list = browser.open(origin + "/");
    EXPECT_TRUE(browser.waitFor(list, "document.getElementById('count').textContent === " + quoted(count))) << count;
    EXPECT_TRUE(browser.waitFor(list, "document.querySelector('#results li.current .num').textContent === " +
                                          quoted(std::to_string(index + 1))));
  }
  // A search: rows without numbers, and " matching".
  std::string search = browser.open(origin + "/");
  EXPECT_TRUE(browser.waitFor(search, "document.querySelectorAll('#results li').length === 50"));
  browser.evaluate(search, "(() => { const s = document.getElementById('search'); s.value = ' t1 ';"
                           " s.dispatchEvent(new Event('input')); return true; })()");
  EXPECT_TRUE(browser.waitFor(search, "document.getElementById('count').textContent === '1–46 of 46 matching'"));
  EXPECT_EQ(browser.evaluate(search, "document.querySelectorAll('#results .num').length"), 0);

  // A plugin's track (the state's title is "Artist - Song"): the song without its artist prefix,
  // the artist and album below.
  auto plugin = std::make_shared<FakePluginSource>();
  plugin->currentTrack = TrackInfo(*URL::parse("plugin://radio/1"), "Song", std::string("Artist"),
                                   std::string("Album"), 200, 44100, 2, 0, std::nullopt, std::nullopt);
  source->current = plugin;
  std::string track = browser.open(origin + "/");
  EXPECT_TRUE(browser.waitFor(track, "document.getElementById('title').textContent === 'Song'"));
  EXPECT_EQ(browser.evaluate(track, "document.getElementById('sub').textContent"), "Artist · Album");
  EXPECT_EQ(browser.evaluate(track, "document.title"), "Song · Ondrel");
  // Markup in a title stays text.
  const std::string markup = "<img src=x onerror=\"document.title='x'\">";
  plugin->currentTrack = TrackInfo(*URL::parse("plugin://radio/2"), markup, std::nullopt, std::nullopt, 200, 44100, 2,
                                   0, std::nullopt, std::nullopt);
  EXPECT_TRUE(browser.waitFor(track, "document.getElementById('title').textContent === " + quoted(markup)));
  EXPECT_EQ(browser.evaluate(track, "document.querySelectorAll('main img').length"), 0);
  EXPECT_EQ(browser.evaluate(track, "document.title"), markup + " · Ondrel");

  // A reset: the next poll gets 401, and the page asks to pair again.
  remote->resetPairing();
  EXPECT_TRUE(browser.waitFor(track, "!document.getElementById('pairing').classList.contains('hidden')"));
  EXPECT_EQ(browser.evaluate(track, "document.getElementById('notice').textContent"),
            "Ondrel doesn't know this phone any more. Pair it again.");
  EXPECT_EQ(browser.evaluate(track, "localStorage.getItem('ondrelKey')"), nullptr);

  // Nothing was refused by the policy, and no script failed.
  for (const nlohmann::json& event : browser.events()) {
    std::string text = event.dump();
    EXPECT_EQ(text.find("Content Security Policy"), std::string::npos) << text;
    EXPECT_NE(event.value("method", ""), "Runtime.exceptionThrown") << text;
  }
  source->current = nullptr;
}

}  // namespace
}  // namespace ondrel::testing
