// The equalizer window under Xvfb + openbox: xdotool clicks on a real window change what a real
// AudioPlayer sends to a private PulseAudio null sink, and the presets controller's real dialogs
// (open and save panels, the preset chooser, an alert) are driven with typed keys.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <complex>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <set>

#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelApp/Equalizer/EqualizerView.h"
#include "OndrelApp/Player/QtPresenters.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "OndrelCore/Equalizer/EQFFile.h"
#include "OndrelCore/Playback/AudioPlayer.h"
#include "Platform/Audio/Outputs/PulseOutput.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Desktop/QtMainQueue.h"
#include "Platform/Foundation/Task.h"
#include "tests/Platform/Audio/AudioTestFiles.h"
#include "tests/support/CodedSkin.h"
#include "tests/support/PulseServer.h"
#include "tests/support/XSession.h"

namespace ondrel {
namespace equalizer_x11_tests {

namespace fs = std::filesystem;

using testing::idOf;

constexpr int kRate = 44100;

// The level in dB of one frequency in channel 0 of the frames [from, to): the best of the
// quarter-second windows in that span (a loaded machine may leave gaps in a recording). Each
// window holds a whole number of periods of the test tones, so no other tone leaks into the bin.
double toneDb(const std::vector<float>& interleaved, double hz, std::size_t from) {
  constexpr std::size_t window = kRate / 4;
  const std::size_t frames = interleaved.size() / 2;
  double best = -200;
  for (std::size_t start = from; start + window <= frames; start += window / 5) {
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < window; ++i)
      sum += double(interleaved[(start + i) * 2]) * std::polar(1.0, -2 * std::numbers::pi * hz * double(i) / kRate);
    best = std::max(best, 20 * std::log10(std::max(1e-12, 2 * std::abs(sum) / double(window))));
  }
  return best;
}

TEST(EqualizerX11Test, ClicksOnBandFourAndOnChangeTheSoundOnTheSink) {
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  testing::PulseServer server;
  ONDREL_REQUIRE_SOUND_SERVER(server);
  x.application();
  QtMainQueue queue;

  // 1 kHz (band 4) and 60 Hz (band 0), each at -26 dBFS: +12 dB on band 4 leaves room below 0 dBFS.
  const fs::path folder = testing::makeTempFolder("equalizer-x11-sound");
  const fs::path tones = folder / "tones.wav";
  {
    auto high = testing::sine(1000, 0.05, 30 * kRate, kRate, 2);
    const auto low = testing::sine(60, 0.05, 30 * kRate, kRate, 2);
    for (std::size_t i = 0; i < high.size(); ++i) high[i] += low[i];
    testing::writeWav(tones, high, kRate, 2);
  }
  auto player = AudioPlayer::make(std::make_shared<audio::PulseOutput>(server.address()));
  player->setEqualizer(Equalizer{});
  bool loaded = false;
  startDetached([](std::shared_ptr<AudioPlayer> p, URL url, bool* done) -> Task<void> {
    co_await p->load(url);
    *done = true;
  }(player, URL::fileURL(tones.string()), &loaded));
  ASSERT_TRUE(x.waitFor([&] { return loaded; }));

  auto* view = new EqualizerView(player, testing::loadCodedSkin());
  EqualizerWindow window(view);
  view->shapeWindow();
  window.move(100, 100);
  window.applySize();
  window.show();
  const auto id = idOf(window);
  ASSERT_TRUE(x.waitFor([&] {
    const auto g = x.geometry(id);
    return g.viewable && g.width == 275 && g.height == 116;
  }));
  auto clickAt = [&](int vx, int vy) {
    const auto g = x.geometry(id);
    return x.run("xdotool mousemove " + std::to_string(g.x + vx) + " " + std::to_string(g.y + vy) + " click 1");
  };

  // Records what the sink plays once the change has had half a second to reach it, and measures
  // both tones over the second after that.
  player->play();
  auto levels = [&] {
    server.startRecording();
    const bool recorded = server.recordFor(kRate / 2);
    const std::size_t from = server.recordedFrames();
    const bool settled = recorded && server.recordFor(kRate);
    const auto samples = server.stopRecording();
    EXPECT_TRUE(settled) << "the sink's monitor recorded too little";
    return std::make_pair(toneDb(samples, 1000, from), toneDb(samples, 60, from));
  };
  const auto [high0, low0] = levels();
  EXPECT_NEAR(high0, 20 * std::log10(0.05), 1.0) << "the tone reaches the sink at its level";

  // A click at the top of band 4's track: +12 dB there, the 60 Hz tone stays where it was.
  ASSERT_EQ(clickAt(78 + 18 * 4 + 7, 40), 0);
  ASSERT_TRUE(x.waitFor([&] { return player->equalizer().bands[4] == 12.0; })) << player->equalizer().bands[4];
  const auto [high1, low1] = levels();
  EXPECT_NEAR(high1 - high0, 12, 0.5) << "1 kHz: " << high0 << " dB, then " << high1 << " dB";
  EXPECT_NEAR(low1 - low0, 0, 0.5) << "60 Hz: " << low0 << " dB, then " << low1 << " dB";

  // A click on "on" turns the equalizer off: the tone is back at its level.
  ASSERT_EQ(clickAt(27, 24), 0);
  ASSERT_TRUE(x.waitFor([&] { return !player->equalizer().isEnabled; }));
  const auto [high2, low2] = levels();
  EXPECT_NEAR(high2 - high0, 0, 0.5) << "1 kHz: " << high0 << " dB, then " << high2 << " dB";
  EXPECT_NEAR(low2 - low0, 0, 0.5) << "60 Hz: " << low0 << " dB, then " << low2 << " dB";
  EXPECT_EQ(player->equalizer().bands[4], 12.0) << "turning it off keeps the bands";
  player->stop();
}


// The visible top-level widget of type T that `accept` takes, if any.
template <class T>
T* shownWindow(const std::function<bool(T&)>& accept = {}) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<T*>(widget);
    if (window && window->isVisible() && (!accept || accept(*window))) return window;
  }
  return nullptr;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(EqualizerX11Test, PresetPanelsChooserAndAlertAsRealDialogs) {
  testing::XSession x;
  ONDREL_REQUIRE_X(x);
  x.application();
  QtMainQueue queue;
  const fs::path folder = testing::makeTempFolder("equalizer-x11-dialogs");
  const auto solo = EqualizerPreset::fromLevels("Solo", {1, 6, 12, 18, 24, 30, 36, 42, 48, 54}, 20);
  const std::vector<EqualizerPreset> three{EqualizerPreset::fromLevels("Bright", std::vector<int>(10, 10), 31),
                                           EqualizerPreset::fromLevels("Dark", std::vector<int>(10, 50), 40),
                                           EqualizerPreset::fromLevels("Bright", std::vector<int>(10, 60), 31)};
  writeFile(folder / "one.eqf", EQFFile::data({solo}));
  writeFile(folder / "three.Q1", EQFFile::data(three));
  writeFile(folder / "LOUD.EQF", EQFFile::data({solo}));
  std::ofstream(folder / "notes.eqf") << "plain words, not presets\n";
  std::ofstream(folder / "readme.txt") << "not offered\n";

  auto player = AudioPlayer::make(std::make_shared<audio::VirtualOutput>());
  // The player's window, which the dialogs follow.
  EqualizerWindow window(new EqualizerView(player, testing::loadCodedSkin()));
  window.move(100, 100);
  window.show();
  ASSERT_TRUE(x.waitFor([&] { return x.geometry(idOf(window)).viewable; }));
  auto controller = EqualizerController::make(player, std::make_shared<QtPanelChooser>(),
                                              std::make_shared<QtAlertPresenter>(), std::make_shared<QtPresetChooser>());
  int changes = 0;
  controller->onChange = [&] { ++changes; };

  auto xdo = [&](const std::string& command) { return x.run("xdotool " + command); };
  auto activate = [&](QWidget& w) { return xdo("windowactivate --sync " + std::to_string(idOf(w))); };
  // Waits for the panel, shows it the test folder and types the name into its file name field;
  // then Return, once more if the first only closed the name completion's list.
  auto panel = [&](QFileDialog::AcceptMode mode) {
    QPointer<QFileDialog> dialog;
    x.waitFor([&] {
      dialog = shownWindow<QFileDialog>([&](QFileDialog& d) { return d.acceptMode() == mode; });
      return dialog && x.geometry(idOf(*dialog)).viewable;
    });
    return dialog;
  };
  auto typeAndConfirm = [&](QPointer<QFileDialog> dialog, const std::string& name) {
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!field || activate(*dialog) != 0) return false;
    xdo("key ctrl+a");
    xdo("type --delay 10 '" + name + "'");
    if (!x.waitFor([&] { return field->text().toStdString() == name; })) return false;
    for (int press = 0; press < 2; ++press) {
      xdo("key Return");
      if (x.waitFor([&] { return !dialog || !dialog->isVisible(); }, 3)) return true;
    }
    return false;
  };

  // The open panel offers .eqf and .q1 in any letter case and takes a typed file: one preset is
  // applied without the chooser.
  controller->loadFile();
  QPointer<QFileDialog> open = panel(QFileDialog::AcceptOpen);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
  open->setDirectory(QString::fromStdString(folder.string()));
  std::set<std::string> offered;
  const bool listed = x.waitFor([&] {
    auto* list = open->findChild<QAbstractItemView*>("listView");
    if (!list || !list->model()) return false;
    offered.clear();
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row) {
      const QModelIndex index = list->model()->index(row, 0, root);
      if (list->model()->flags(index) & Qt::ItemIsEnabled) offered.insert(index.data().toString().toStdString());
    }
    return offered.size() >= 4;
  });
  EXPECT_TRUE(listed);
  EXPECT_EQ(offered, (std::set<std::string>{"LOUD.EQF", "notes.eqf", "one.eqf", "three.Q1"}));
  ASSERT_TRUE(typeAndConfirm(open, "one.eqf"));
  ASSERT_TRUE(x.waitFor([&] { return changes == 1; }));
  EXPECT_EQ(player->equalizer().bands, solo.bands);
  EXPECT_EQ(player->equalizer().preamp, solo.preamp);

  // Three presets: the chooser lists them in file order, duplicates kept; Down and Return load
  // the second. The chooser is modal, so a timer answers it from inside its own event loop.
  std::vector<std::string> names;
  QSize popUpSize;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QDialog* chooser = shownWindow<QDialog>([](QDialog& d) {
      return !qobject_cast<QFileDialog*>(&d) && d.findChild<QComboBox*>() != nullptr;
    });
    if (!chooser || !x.geometry(idOf(*chooser)).viewable) return;
    answer.stop();
    auto* popUp = chooser->findChild<QComboBox*>();
    for (int i = 0; i < popUp->count(); ++i) names.push_back(popUp->itemText(i).toStdString());
    popUpSize = popUp->size();
    activate(*chooser);
    popUp->setFocus();
    xdo("key Down Return");
  });
  answer.start(20);
  controller->loadFile();
  open = panel(QFileDialog::AcceptOpen);
  ASSERT_TRUE(open);
  open->setDirectory(QString::fromStdString(folder.string()));
  ASSERT_TRUE(typeAndConfirm(open, "three.Q1"));
  ASSERT_TRUE(x.waitFor([&] { return changes == 2; }));
  answer.stop();
  EXPECT_EQ(names, (std::vector<std::string>{"Bright", "Dark", "Bright"}));
  EXPECT_EQ(popUpSize, QSize(240, 26));
  EXPECT_EQ(player->equalizer().bands, three[1].bands);

  // A text file named .eqf: the alert, dismissed with Return; nothing changes.
  controller->loadFile();
  open = panel(QFileDialog::AcceptOpen);
  ASSERT_TRUE(open);
  open->setDirectory(QString::fromStdString(folder.string()));
  ASSERT_TRUE(typeAndConfirm(open, "notes.eqf"));
  QPointer<QMessageBox> alert;
  ASSERT_TRUE(x.waitFor([&] {
    alert = shownWindow<QMessageBox>();
    return alert && x.geometry(idOf(*alert)).viewable;
  }));
  EXPECT_EQ(alert->text().toStdString(), "Can't read notes.eqf");
  EXPECT_EQ(alert->informativeText().toStdString(), "It isn't a Winamp EQ preset file.");
  ASSERT_EQ(activate(*alert), 0);
  ASSERT_EQ(xdo("key Return"), 0);
  EXPECT_TRUE(x.waitFor([&] { return !alert || !alert->isVisible(); }));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(player->equalizer().bands, three[1].bands);

  // The save panel proposes "Preset.eqf" and adds ".eqf" to a typed name: "My Sound.eqf" holds
  // one preset "My Sound" with the current bands and preamp.
  controller->saveFile();
  QPointer<QFileDialog> save = panel(QFileDialog::AcceptSave);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->findChild<QLineEdit*>("fileNameEdit")->text().toStdString(), "Preset.eqf");
  EXPECT_EQ(save->defaultSuffix().toStdString(), "eqf");
  EXPECT_TRUE(save->nameFilters().join(' ').contains("*.eqf"));
  save->setDirectory(QString::fromStdString(folder.string()));
  ASSERT_TRUE(typeAndConfirm(save, "My Sound"));
  ASSERT_TRUE(x.waitFor([&] { return fs::exists(folder / "My Sound.eqf"); }));
  std::ifstream in(folder / "My Sound.eqf", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto saved = EQFFile::parse(std::string_view(bytes));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "My Sound");
  EXPECT_EQ(saved[0].bands, three[1].bands);
  EXPECT_EQ(saved[0].preamp, three[1].preamp);
  EXPECT_EQ(changes, 2) << "saving changes nothing";
}

}  // namespace equalizer_x11_tests
}  // namespace ondrel
