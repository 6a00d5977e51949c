// The presets controller through fakes of its panels, alerts and chooser: the menu, presets and
// Reset, loading (one preset, a choice, cancel, empty and unreadable files), saving (read back by
// the player's parser and by an outside Python reader) and a save that fails halfway.
#include <gtest/gtest.h>

#include <QMenu>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "OndrelTestPaths.h"
#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelCore/Equalizer/EQFFile.h"
#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/MainQueue.h"
#include "tests/support/QtTestApp.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// An EqualizerController is wired to a real AudioPlayer on a virtual output and to fakes for
// everything that would ask or tell the user something. The panel fakes keep the request and its
// callback without answering, so a test first calls loadFile or saveFile and then runs the stored
// callback with a path, as a finished panel would. The chooser fake answers at once from `answer`,
// and the alert fake records. The results are read from the player's equalizer, from `changes`,
// which onChange counts up, and from files in a temporary folder.
struct FakePanels final : PanelChooser {
  std::vector<OpenPanelRequest> opens;
  std::vector<SavePanelRequest> saves;
  std::function<void(std::vector<URL>)> openThen;
  std::function<void(URL)> saveThen;
  void chooseToOpen(const OpenPanelRequest& request, std::function<void(std::vector<URL>)> then) override {
    opens.push_back(request);
    openThen = std::move(then);
  }
  void chooseToSave(const SavePanelRequest& request, std::function<void(URL)> then) override {
    saves.push_back(request);
    saveThen = std::move(then);
  }
};

struct FakeAlerts final : AlertPresenter {
  std::vector<std::pair<std::string, std::string>> shown;
  void alert(const std::string& title, const std::string& text) override { shown.emplace_back(title, text); }
};

struct FakeChooser final : PresetChooser {
  std::vector<std::vector<std::string>> asked;
  // An index into the presets offered; no value means that the user cancelled.
  std::optional<std::size_t> answer;
  std::optional<std::size_t> choose(const std::vector<EqualizerPreset>& presets) override {
    std::vector<std::string> names;
    for (const auto& p : presets) names.push_back(p.name);
    asked.push_back(names);
    return answer;
  }
};

// A file that can't be opened reads as an empty string. Binary mode keeps the bytes as they are.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Replaces an existing file. The temporary stream closes at the end of the statement, so the data
// is written before the function returns.
void writeFile(const fs::path& path, std::string_view data) { std::ofstream(path, std::ios::binary) << data; }
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& data) {
  writeFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

class EqualizerControllerTest : public ::testing::Test {
 protected:
  EqualizerControllerTest() {
    // The process id keeps test programs that run at the same time apart, and remove_all clears
    // what an earlier process with the same id may have left.
    dir = fs::temp_directory_path() / ("ondrel-eqc-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    controller->onChange = [this] { ++changes; };
  }
  ~EqualizerControllerTest() override { fs::remove_all(dir); }

  // Chooses `path` in the open panel the controller asks for.
  void load(const fs::path& path) {
    controller->loadFile();
    ASSERT_TRUE(panels->openThen);
    panels->openThen({URL::fileURL(path.string())});
  }
  void save(const fs::path& path) {
    controller->saveFile();
    ASSERT_TRUE(panels->saveThen);
    panels->saveThen(URL::fileURL(path.string()));
  }
  void setEqualizer(std::vector<double> bands, double preamp, bool enabled, bool isAuto) {
    player->setEqualizer(Equalizer(bands, preamp, enabled, isAuto));
  }

  // Declared before the player and the controller, so that it exists first and is destroyed last.
  TestMainQueue queue;
  std::shared_ptr<AudioPlayer> player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
  std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
  std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>();
  std::shared_ptr<EqualizerController> controller = EqualizerController::make(player, panels, alerts, chooser);
  fs::path dir;
  int changes = 0;
};

std::vector<std::string> titles(const QMenu& menu) {
  std::vector<std::string> out;
  for (QAction* action : menu.actions()) out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  return out;
}

TEST_F(EqualizerControllerTest, MenuHoldsTheBuiltInPresetsFilesAndResetAndPresetsKeepTheFlags) {
  // Qt needs an application object before any widget such as QMenu is made, and it has to outlive
  // the menu.
  testing::OffscreenApp app;
  std::unique_ptr<QMenu> menu = controller->makePresetsMenu();
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Load", "Save to EQF File\u2026", "-", "Reset"}));
  QMenu* load = menu->actions()[0]->menu();
  ASSERT_TRUE(load);
  EXPECT_EQ(titles(*load),
            (std::vector<std::string>{"Classical", "Club", "Dance", "Laptop speakers/headphones", "Large hall", "Party",
                                      "Pop", "Reggae", "Rock", "Soft", "Ska", "Full Bass", "Soft Rock", "Full Treble",
                                      "Full Bass & Treble", "Live", "Techno", "-", "From EQF File\u2026"}));

  // Off and automatic, with bands that aren't flat, so that a preset which touched either flag or
  // left a band alone would show.
  setEqualizer(std::vector<double>(10, 5), 3, false, true);
  load->actions()[8]->trigger();  // Rock, while the equalizer is off
  // The expected values go through Equalizer::apply as well, so the test doesn't depend on how
  // apply treats the preset's raw numbers.
  Equalizer rock;
  rock.apply(EqualizerPreset::builtIn()[8]);
  EXPECT_EQ(player->equalizer().bands, rock.bands);
  EXPECT_EQ(player->equalizer().preamp, rock.preamp);
  EXPECT_FALSE(player->equalizer().isEnabled);
  EXPECT_TRUE(player->equalizer().isAuto);
  EXPECT_EQ(changes, 1);
  // The separator counts as an action: Load is 0, Save 1, the separator 2 and Reset 3.
  menu->actions()[3]->trigger();  // Reset
  EXPECT_EQ(player->equalizer(), Equalizer(std::vector<double>(10, 0), 0, false, true));
  EXPECT_EQ(changes, 2);

  menu->actions()[1]->trigger();  // Save to EQF File…
  ASSERT_EQ(panels->saves.size(), 1u);
  EXPECT_EQ(panels->saves[0].proposedName, "Preset.eqf");
  EXPECT_EQ(panels->saves[0].extensions, (std::vector<std::string>{"eqf"}));
  panels->saveThen(URL::fileURL((dir / "x.eqf").string()));
  // Saving leaves the equalizer as it was, so onChange isn't called.
  EXPECT_EQ(changes, 2);
  load->actions().back()->trigger();  // From EQF File…
  ASSERT_EQ(panels->opens.size(), 1u);
  EXPECT_EQ(panels->opens[0].extensions, (std::vector<std::string>{"eqf", "q1"}));
  EXPECT_FALSE(panels->opens[0].multiple);

  // Items hold the controller weakly: once it is gone they do nothing.
  controller.reset();
  menu->actions()[3]->trigger();
  EXPECT_EQ(changes, 2);
}

TEST_F(EqualizerControllerTest, LoadingAppliesOnePresetChoosesAmongSeveralAndRefusesOtherFiles) {
  setEqualizer(std::vector<double>(10, 0), 0, false, false);
  // A file of one preset, written by the outside vector script: applied without asking.
  load(fs::path(ONDREL_TEST_FIXTURES) / "eqf" / "rock.eqf");
  EXPECT_TRUE(chooser->asked.empty());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(player->equalizer().bands[0], 12);
  EXPECT_FALSE(player->equalizer().isEnabled);

  // Two presets share a name, so the answer has to be used as an index: 1 means the second "Same",
  // with gains near 2 and not 1.
  const std::vector<EqualizerPreset> three = {{"Same", std::vector<double>(10, 1), 0},
                                              {"Same", std::vector<double>(10, 2), 0},
                                              {"Other", std::vector<double>(10, -12), 0}};
  writeFile(dir / "three.eqf", EQFFile::data(three));
  chooser->answer = 1;
  load(dir / "three.eqf");
  EXPECT_EQ(chooser->asked, (std::vector<std::vector<std::string>>{{"Same", "Same", "Other"}}));
  // The file holds gains as coarse level bytes, so the expected bands are read back from it and
  // not taken from `three`.
  EXPECT_EQ(player->equalizer().bands, EQFFile::parse(readFile(dir / "three.eqf"))[1].bands);
  EXPECT_EQ(changes, 2);

  const Equalizer before = player->equalizer();
  chooser->answer.reset();
  load(dir / "three.eqf");
  load(fs::path(ONDREL_TEST_FIXTURES) / "eqf" / "header_only.eqf");
  // Two questions in all, both for three.eqf: the one answered with 1 and the one cancelled.
  EXPECT_EQ(chooser->asked.size(), 2u);  // an empty file asks nothing
  EXPECT_EQ(player->equalizer(), before);
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(alerts->shown.empty());

  writeFile(dir / "notes.eqf", "just some text, long enough to be more than a header........");
  load(dir / "notes.eqf");
  load(dir / "missing.eqf");
  EXPECT_EQ(alerts->shown, (std::vector<std::pair<std::string, std::string>>{
                               {"Can't read notes.eqf", "It isn't a Winamp EQ preset file."},
                               {"Can't read missing.eqf", "It isn't a Winamp EQ preset file."}}));
  EXPECT_EQ(player->equalizer(), before);
  EXPECT_EQ(changes, 2);

  // A controller gone before its panel finishes does nothing.
  controller->loadFile();
  // The copied callback outlives the controller. It gets a file that loads properly, so an
  // unchanged count comes from the missing controller and not from a bad file.
  auto then = panels->openThen;
  controller.reset();
  then({URL::fileURL((fs::path(ONDREL_TEST_FIXTURES) / "eqf" / "rock.eqf").string())});
  EXPECT_EQ(changes, 2);
}

TEST_F(EqualizerControllerTest, MarqueeTexts) {
  // No band means the preamp; otherwise the index runs from 0 (60HZ) to 9 (16KHZ). Zero gets a
  // plus sign, and there is one decimal.
  const std::tuple<std::optional<int>, double, const char*> cases[] = {
      {std::nullopt, 12, "PREAMP: +12.0 DB"}, {std::nullopt, -12, "PREAMP: -12.0 DB"},
      {9, 0, "EQ: 16KHZ +0.0 DB"},            {4, 3.5, "EQ: 1KHZ +3.5 DB"},
      {4, -3.5, "EQ: 1KHZ -3.5 DB"},          {0, 12, "EQ: 60HZ +12.0 DB"},
  };
  for (const auto& [band, gain, text] : cases) EXPECT_EQ(EqualizerController::marqueeText(band, gain), text);
}

TEST_F(EqualizerControllerTest, SavingWritesOnePresetNamedAfterTheFileReadableFromOutside) {
  setEqualizer({12, -12, 0, 12, -12, 0, 12, -12, 0, 12}, -12, true, false);
  // The names cover a space, letters outside ASCII and a dot: a.b.eqf must give "a.b", so only the
  // last extension is dropped.
  for (const char* name : {"My Sound", "Öl Klänge", "a.b"}) {
    const fs::path file = dir / (std::string(name) + ".eqf");
    save(file);
    const auto presets = EQFFile::parse(readFile(file));
    ASSERT_EQ(presets.size(), 1u) << name;
    EXPECT_EQ(presets[0].name, name);
    // 0 dB is stored as the level byte 31, which reads back a little above 0.
    EXPECT_EQ(presets[0].bands, (std::vector<double>{12, -12, EQFFile::gain(31), 12, -12, EQFFile::gain(31), 12, -12,
                                                     EQFFile::gain(31), 12}));
    EXPECT_EQ(presets[0].preamp, -12);

    // The quotes keep a file name with a space together as one argument for the shell.
    const std::string command = "python3 " ONDREL_TEST_FIXTURES "/eqf/read_eqf.py '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ASSERT_EQ(::pclose(pipe), 0);
    std::string hex;
    // As a signed char, a byte from 0x80 up would be widened to a negative int and print as
    // ffffff.. instead of two digits. "Ö" is the bytes C3 96 and gives c396.
    for (unsigned char c : std::string(name)) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    // The script prints the name in hex, the ten bands and then the preamp as level bytes: +12 dB
    // is 0, 0 dB is 31 and -12 dB is 63.
    EXPECT_EQ(out, hex + " 0 63 31 0 63 31 0 63 31 0 63\n");
  }
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(alerts->shown.empty());

  save(dir / "no such folder" / "x.eqf");
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0].first, "Can't save x.eqf");
  // The reason may be worded differently from system to system, so the test only asks that there
  // is one.
  EXPECT_FALSE(alerts->shown[0].second.empty());
  EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

TEST_F(EqualizerControllerTest, ASaveThatFailsHalfwayLeavesTheOldFileWhole) {
  const fs::path file = dir / "Two.eqf";
  writeFile(file, EQFFile::data({{"One", std::vector<double>(10, 3), 1}, {"Two", std::vector<double>(10, -3), 2}}));
  const std::string old = readFile(file);
  // A header of 31 bytes and 268 for each preset make 567 here. The save that follows holds one
  // preset, 31 + 268 = 299 bytes.
  ASSERT_EQ(old.size(), 31u + 2 * 268);
  controller->saveFile();
  // The file size limit is set in a child process, so it can't affect the rest of the test run.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Every file this process writes stops at 100 bytes, below the new file's 299.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of killing the
    // process, so the controller gets to handle the failure.
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    panels->saveThen(URL::fileURL(file.string()));
    // The alert is recorded in the child's copy of the fakes, so the child has to check it and
    // report through its exit status. _exit skips the fixture's destructor, which would delete the
    // folder the parent still examines.
    const bool alerted = alerts->shown.size() == 1 && alerts->shown[0].first == "Can't save Two.eqf";
    ::_exit(alerted && readFile(file) == old ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(file), old);
  // Two.eqf is the one entry left, so the failed save leaves no partial file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace ondrel
