// The equalizer, skin and Lumora actions, and the phone remote's entry.
#include "tests/OndrelApp/Control/ControlAPITestSupport.h"

namespace ondrel {
namespace {

using testing::ControlAPITest;

TEST_F(ControlAPITest, EqualizerActions) {
  int changes = 0;
  // Counts the equalizer's change notices, so the test can tell a request that altered something
  // from one that only answered.
  equalizer->onChange = [&] { ++changes; };
  ControlRequest preset(ControlAction::eqPreset);
  // The capitals are deliberate: the reply names the preset "Rock", so the lookup ignores case and
  // answers with the preset's own spelling.
  preset.query = "ROCK";
  ControlRequest disable(ControlAction::eqEnable);
  disable.enabled = false;
  ASSERT_TRUE(call(disable).ok);
  // Switching off may have raised a notice of its own, so the count starts over and the 1 expected
  // below belongs to the preset alone.
  changes = 0;
  ControlResponse rock = call(preset);
  ASSERT_TRUE(rock.ok);
  EXPECT_EQ(rock.equalizer->preset, "Rock");
  EXPECT_FALSE(rock.equalizer->enabled) << "isEnabled kept";
  EXPECT_EQ(rock.equalizer->presets.size(), 17u);
  EXPECT_EQ(changes, 1);
  // Comparing with the player's own equalizer shows that the bands reached the player and not just
  // the reply.
  EXPECT_EQ(player->equalizer().bands, rock.equalizer->bands);

  // One band changed away from the preset and back within 0.01 dB.
  const double original = rock.equalizer->bands[4];
  // Band 4 goes 1 dB off the preset, and the reply names no preset. It then returns to 0.005 dB
  // off, inside the tolerance, and "Rock" is back although the value isn't exact.
  ControlRequest band(ControlAction::eqBand);
  band.band = 4;
  band.value = original + 1;
  EXPECT_FALSE(call(band).equalizer->preset);
  band.value = original + 0.005;
  EXPECT_EQ(call(band).equalizer->preset, "Rock");

  // Checks, in order: the band before the gain.
  struct Row {
    ControlAction action;
    std::optional<std::int64_t> band;
    std::optional<double> value;
    std::optional<std::string> query;
    std::string error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // An absent field is left out of the request. The first row breaks both rules, band 10 and gain
  // 99, and must be told about the band. Infinity has to fail the range check like 12.5, and a
  // missing preset name is reported as empty text.
  const std::vector<Row> rows = {
      {ControlAction::eqBand, 10, 99, {}, "eq-band requires band 0–9"},
      {ControlAction::eqBand, -1, 0, {}, "eq-band requires band 0–9"},
      {ControlAction::eqBand, 0, 12.5, {}, "Gain must be between -12 and 12 dB"},
      {ControlAction::eqBand, 0, inf, {}, "Gain must be between -12 and 12 dB"},
      {ControlAction::eqPreamp, {}, 12.5, {}, "Preamp must be between -12 and 12 dB"},
      {ControlAction::eqPreamp, {}, {}, {}, "Preamp must be between -12 and 12 dB"},
      {ControlAction::eqPreset, {}, {}, "Flat", "Unknown preset: Flat"},
      {ControlAction::eqPreset, {}, {}, {}, "Unknown preset: "},
  };
  // Taken once before the loop and compared after it: a refused request must neither move a value
  // nor raise a notice.
  const Equalizer before = player->equalizer();
  changes = 0;
  for (const Row& row : rows) {
    ControlRequest r(row.action);
    r.band = row.band;
    r.value = row.value;
    r.query = row.query;
    EXPECT_EQ(call(r).error, row.error);
  }
  EXPECT_EQ(player->equalizer(), before);
  EXPECT_EQ(changes, 0);

  // "Flat" is the name reported for ten zero bands, yet the table above shows that it can't be
  // picked through eq-preset.
  ControlResponse reset = call("eq-reset");
  EXPECT_EQ(reset.equalizer->preset, "Flat");
  EXPECT_EQ(reset.equalizer->bands, std::vector<double>(10, 0.0));
  ControlRequest preamp(ControlAction::eqPreamp);
  // The limits are inclusive: -12 is accepted, while 12.5 was refused above.
  preamp.value = -12;
  EXPECT_EQ(call(preamp).equalizer->preamp, -12);
  ControlRequest enable(ControlAction::eqEnable);
  enable.enabled = true;
  ASSERT_TRUE(call(enable).equalizer->enabled);
  EXPECT_TRUE(call(enable).ok) << "already enabled still answers";
  EXPECT_FALSE(call("eq-enable").equalizer->enabled) << "toggles without `enabled`";
}

TEST_F(ControlAPITest, SkinActionsThroughTheHost) {
  ControlResponse listed = call("skins");
  EXPECT_EQ(listed.skins->current, "Devezivu");
  EXPECT_EQ(listed.skins->available, skins->names);
  ControlRequest pick(ControlAction::skin);
  pick.query = "MINE";
  EXPECT_EQ(call(pick).skins->current, "Mine");
  pick.query = "nope";
  EXPECT_EQ(call(pick).error, "Unknown skin: nope");
  // A request without a name is answered like one with an empty name, so the message ends right
  // after the colon and space.
  pick.query.reset();
  EXPECT_EQ(call(pick).error, "Unknown skin: ");

  // The files must really exist, because the install checks the disk. Their content is just the
  // text "zip", which is enough here because the skin host is the fixture's.
  const auto folder = testing::makeTempFolder("control-skins");
  std::ofstream(folder / "New.WSZ") << "zip";
  std::ofstream(folder / "a.zip") << "zip";
  struct Row {
    std::vector<std::string> paths;
    std::string error;
  };
  // Each row isolates one check. "a.zip" exists, so only its extension can refuse it; "gone.wsz"
  // has the right extension, so only its absence can.
  for (const Row& row :
       {Row{{"New.wsz"}, "skin-install requires one absolute path"},
        Row{{"http://x/New.wsz"}, "skin-install requires one absolute path"},
        Row{{(folder / "a.zip").string()}, "Not a .wsz skin: " + (folder / "a.zip").string()},
        Row{{(folder / "gone.wsz").string()}, "No such file: " + (folder / "gone.wsz").string()}}) {
    ControlRequest r(ControlAction::skinInstall);
    r.paths = row.paths;
    EXPECT_EQ(call(r).error, row.error);
  }
  ControlRequest install(ControlAction::skinInstall);
  // The extension is matched without regard to case, and the installed skin goes by the file name
  // without it.
  install.paths = {(folder / "New.WSZ").string()};
  EXPECT_EQ(call(install).skins->current, "New");
  // From here the host fails its loads, and installing and picking must both report that with the
  // same message.
  skins->failLoads = true;
  EXPECT_EQ(call(install).error, "Can't load skin: it isn't a classic Winamp skin (.wsz)");
  pick.query = "Mine";
  EXPECT_EQ(call(pick).error, "Can't load skin: it isn't a classic Winamp skin (.wsz)");
  // Dropping the fixture's pointer is enough to make skins unavailable, so this has to come after
  // the other skin requests.
  skins.reset();
  EXPECT_EQ(call("skins").error, "Skins unavailable");
}

TEST_F(ControlAPITest, LumoraActionsOnAFakeView) {
  // "lumora" never makes the view.
  ControlResponse status = call("lumora");
  EXPECT_FALSE(lumora->view);
  EXPECT_FALSE(status.lumora->preset);
  EXPECT_FALSE(status.lumora->autoChange) << "the stored choice without a view";
  EXPECT_EQ(status.lumora->presets.size(), 15u);

  // Full screen shows the window first; leaving keeps it shown.
  ControlResponse full = call("lumora-fullscreen");
  EXPECT_TRUE(full.lumora->fullScreen);
  EXPECT_TRUE(full.lumora->visible);
  // The list is exact and runs from the start of the test, so it also proves that the "lumora"
  // request above recorded no call. The window is shown before the view is activated and made full
  // screen.
  EXPECT_EQ(lumora->calls, (std::vector<std::string>{"makeLumoView", "show", "makeLumoView", "activate", "fullScreen on"}));
  ControlResponse left = call("lumora-fullscreen");
  EXPECT_FALSE(left.lumora->fullScreen);
  EXPECT_TRUE(left.lumora->visible);

  // Auto-change flashes and stores only on a change.
  testing::FakeLumoView& view = *lumora->view;
  // The full screen request above made the view, so the reference is valid. Its auto-change is
  // already on: asking for on does nothing, and the two toggles then give "Preset locked" and
  // "Auto-change on", two changes in all.
  ControlRequest autoChange(ControlAction::lumoraAuto);
  autoChange.enabled = true;
  call(autoChange);
  EXPECT_TRUE(view.flashes.empty());
  EXPECT_EQ(view.changes, 0);
  EXPECT_FALSE(call("lumora-auto").lumora->autoChange);
  EXPECT_TRUE(call("lumora-auto").lumora->autoChange);
  EXPECT_EQ(view.flashes, (std::vector<std::string>{"Preset locked", "Auto-change on"}));
  EXPECT_EQ(view.changes, 2);

  // Previous with an empty history changes nothing and answers; next then previous go back.
  EXPECT_EQ(call("lumora-previous").lumora->preset, "Aurora");
  EXPECT_EQ(call("lumora-next").lumora->preset, "Ember");
  EXPECT_EQ(call("lumora-previous").lumora->preset, "Aurora");
  ControlRequest preset(ControlAction::lumoraPreset);
  preset.query = "oil slick";
  EXPECT_EQ(call(preset).lumora->preset, "Oil Slick");
  preset.query = "nope";
  EXPECT_EQ(call(preset).error, "Unknown preset: nope");
  ControlRequest hide(ControlAction::lumoraWindow);
  hide.enabled = false;
  EXPECT_FALSE(call(hide).lumora->visible);
}

TEST_F(ControlAPITest, LumoraWithoutOpenGL) {
  auto host = std::make_shared<testing::FakeLumoraHost>();
  host->canMakeView = false;
  // A second API with a host that can't make a view. Its library part is left empty, which is why
  // "library" is answered as unavailable below.
  auto bare = ControlAPI::make(ControlAPI::Parts{controller, equalizer, skins, host, {}, nullptr}, publisher);
  auto callBare = [&](const char* action) { return testing::run(queue, bare->handle(ControlRequest(1, action))); };
  ControlResponse status = callBare("lumora");
  EXPECT_EQ(status.lumora->presets, testing::lumoPresetNames());
  EXPECT_FALSE(status.lumora->preset);
  EXPECT_FALSE(status.lumora->fullScreen);
  EXPECT_FALSE(status.lumora->autoChange);
  EXPECT_TRUE(callBare("lumora-window").lumora->visible);
  // "lumora-preset" is sent without a name and still gets the OpenGL message, so the view is
  // needed before the name is looked at.
  for (const char* action : {"lumora-fullscreen", "lumora-next", "lumora-previous", "lumora-preset", "lumora-auto"})
    EXPECT_EQ(callBare(action).error, "Lumora needs OpenGL, which is unavailable") << action;
  EXPECT_EQ(callBare("library").error, "Library unavailable");
  lumora.reset();
  EXPECT_EQ(call("lumora").error, "Lumora unavailable");
}

TEST_F(ControlAPITest, ThePhoneRemoteReachesOnlyItsTwelveActions) {
  load({"t0.wav", "t1.wav"});
  // A sentinel file that a refused action must not touch or name.
  const auto folder = testing::makeTempFolder("control-remote");
  const std::string sentinel = (folder / "sentinel.m3u8").string();
  std::ofstream(sentinel) << "#EXTM3U\n";
  int reached = 0;
  // One request carries a path, an item, a value and a query for every action, so a refusal can't
  // be put down to a missing field. Allowed actions may still fail for reasons of their own; they
  // just mustn't get the remote's refusal.
  for (ControlAction action : allControlActions()) {
    ControlRequest r(action);
    r.paths = {sentinel};
    r.itemID = id(0);
    r.value = 0.5;
    r.query = "Rock";
    bool allowed = ControlAPI::actionRow(action).phone;
    // Read afresh for each action, because an allowed action earlier in the loop may have changed
    // the list or the equalizer.
    std::int64_t revision = api->playlistRevision();
    const Equalizer eq = player->equalizer();
    ControlResponse reply = testing::run(queue, api->remote(r));
    if (allowed) {
      ++reached;
      EXPECT_NE(reply.error, "The phone remote can't do that.") << rawValue(action);
    } else {
      EXPECT_FALSE(reply.ok) << rawValue(action);
      EXPECT_EQ(reply.error, "The phone remote can't do that.") << rawValue(action);
      EXPECT_FALSE(reply.state);
      EXPECT_EQ(api->playlistRevision(), revision) << rawValue(action);
      EXPECT_EQ(player->equalizer(), eq);
    }
  }
  // The loop takes its expectation from the action table itself, so this number is what pins the
  // table: giving the phone another action fails here.
  EXPECT_EQ(reached, 12);
  EXPECT_EQ(testing::run(queue, api->remote(ControlRequest(1, "nope"))).error, "The phone remote can't do that.");
  EXPECT_EQ(playback.playlist().items().size(), 2u);
  // "#EXTM3U" and its newline are 8 bytes, so the size shows that nothing was written over or
  // added to the file.
  EXPECT_EQ(std::filesystem::file_size(sentinel), 8u);

  // The cover follows a playing plugin's track.
  auto plugin = std::make_shared<testing::FakePluginSource>();
  plugin->currentTrack = testing::pluginTrack(100);
  source->current = plugin;
  EXPECT_FALSE(api->coverFile()) << "no cover yet";
  std::string path = covers->write(plugin->currentTrack->url());
  EXPECT_EQ(api->coverFile(), URL::fileURL(path));
}

}  // namespace
}  // namespace ondrel
