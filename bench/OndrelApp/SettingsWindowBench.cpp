// The settings window on Qt's offscreen platform:
// - the first show: the form made with 20 plugin rows (half with descriptions and accounts), the
//   three switch sections and the updates section, laid out and painted; against a bare QWidget
//   holding the same headers, check boxes, buttons and word-wrapped labels in plain layouts, made
//   and painted in the same run (goal: at most 1.5 times);
// - one switch owner's change reaching the repainted check box (goal: within the 16 ms frame).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <memory>

#include "OndrelApp/SettingsWindow/SettingsView.h"
#include "OndrelApp/SettingsWindow/SettingsWindow.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Updates/Updates.h"
#include "Platform/Audio/Outputs/VirtualOutput.h"
#include "Platform/Foundation/MainQueue.h"
#include "bench/OndrelApp/BenchApplication.h"
#include "tests/OndrelApp/FakeUpdater.h"

namespace ondrel {
namespace settings_window_bench {

// Sets the number of plugin rows in both the settings window and the bare form, so the two stay
// comparable. The even-numbered rows carry a description and an account: 0, 2, up to 18, ten of
// the 20.
constexpr int kPlugins = 20;
const QString kDescription = QStringLiteral("Plays music from a service elsewhere, with its own lists and search.");

// The program's one application, made by main().
QApplication& application() { return bench::application(); }

// A switch owner that tells its observers at once, on the caller's thread. setEnabled() goes
// through change(), so a click in the window and a change from outside take the same path, and
// observers are called even when the value stays the same.
class Switch final : public SwitchOwner {
 public:
  bool on = true;
  std::vector<std::function<void(bool)>> observers;
  bool isEnabled() const override { return on; }
  void setEnabled(bool value) override { change(value); }
  void addEnabledObserver(std::function<void(bool)> observer) override { observers.push_back(std::move(observer)); }
  void change(bool value) {
    // Stored before the observers run, so one that asks isEnabled() gets the new value.
    on = value;
    for (auto& observer : observers) observer(value);
  }
};

// Holds the owners behind one settings window. settings() hands out shared pointers to these same
// objects, so a benchmark can change a switch here and see the window made from them follow.
struct Parts {
  std::shared_ptr<Switch> trackCard = std::make_shared<Switch>();
  std::shared_ptr<Switch> dockIcon = std::make_shared<Switch>();
  std::shared_ptr<Switch> idleLumo = std::make_shared<Switch>();
  std::shared_ptr<ActiveSource> source;
  std::shared_ptr<Updates> updates =
      Updates::make("https://updates.example.org/appcast.xml", [] { return std::make_unique<testing::FakeUpdater>(); });

  Parts() {
    std::vector<Plugin> plugins;
    std::map<std::string, std::string> accounts;
    // Row 0 gets a description and the account "Listener 0", row 1 neither, and so on. The
    // accounts are keyed by manifest id, so they must use the same ids as the plugins.
    for (int i = 0; i < kPlugins; ++i) {
      Plugin plugin;
      plugin.manifest = {"plugin-" + std::to_string(i), "Plugin " + std::to_string(i), "1", "plugin", 1, std::nullopt};
      if (i % 2 == 0) {
        plugin.manifest.description = kDescription.toStdString();
        accounts[plugin.manifest.id] = "Listener " + std::to_string(i);
      }
      plugin.folder = "/nonexistent";
      plugins.push_back(std::move(plugin));
    }
    source = ActiveSource::make(AudioPlayer::make(std::make_shared<audio::VirtualOutput>()), plugins);
    source->setAccounts(accounts);
  }
  SettingsParts settings() const {
    return {trackCard, dockIcon, idleLumo, updates, "https://updates.example.org/appcast.xml", source};
  }
};

// Shows the window before reading its size, because Qt may settle layout and size on the first
// show. The image is made anew when the size differs, so later rounds of the same size draw into
// the existing one.
void paint(QWidget& window, QImage& image) {
  window.show();
  if (image.size() != window.size()) image = QImage(window.size(), QImage::Format_ARGB32_Premultiplied);
  window.render(&image);
}

void BM_SettingsWindowFirstShow(benchmark::State& state) {
  application();
  // Declared before the parts, so it is destroyed after them.
  TestMainQueue queue;
  Parts parts;
  QImage image;
  for (auto _ : state) {
    // Made inside the loop, so each iteration times construction, painting and destruction. The
    // bare form's window has the same scope, which keeps the ratio fair; the parts are built once,
    // outside the timing.
    SettingsWindow window(parts.settings());
    paint(window.window(), image);
  }
}
BENCHMARK(BM_SettingsWindowFirstShow)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same widgets in plain layouts: what any form of this content costs.
void BM_BareFormFirstShow(benchmark::State& state) {
  application();
  QImage image;
  const QString footer = QStringLiteral(
      "While music plays, the bars on Ondrel's icon follow it, in the taskbar and the app switcher. The icon stays "
      "still while the desktop's animations are turned off.");
  for (auto _ : state) {
    QWidget window;
    // The width decides where the wrapped labels break, and so how tall the form becomes.
    window.setFixedWidth(460);
    auto* layout = new QVBoxLayout(&window);
    // Adds a header and a box below it, and returns the box's own layout for the caller to fill.
    // The layouts give the widgets parents, so the window on the stack deletes them all at the end
    // of the iteration.
    auto section = [&](const QString& header) {
      layout->addWidget(new QLabel(header));
      auto* box = new QWidget;
      auto* rows = new QVBoxLayout(box);
      layout->addWidget(box);
      return rows;
    };
    auto note = [&] {
      auto* label = new QLabel(footer);
      label->setWordWrap(true);
      layout->addWidget(label);
    };
    for (const char* header : {"Track Changes", "Taskbar Icon", "Screen Saver"}) {
      section(header)->addWidget(new QCheckBox(QStringLiteral("Show each new track on the desktop")));
      note();
    }
    QVBoxLayout* plugins = section(QStringLiteral("Plugins"));
    for (int i = 0; i < kPlugins; ++i) {
      plugins->addWidget(new QCheckBox(QStringLiteral("Plugin %1").arg(i)));
      // The same even rows as in Parts get the extra widgets.
      if (i % 2 == 0) {
        auto* description = new QLabel(kDescription);
        description->setWordWrap(true);
        plugins->addWidget(description);
        auto* account = new QHBoxLayout;
        // The stretch of 1 gives the label the spare width and leaves the button at the end of the
        // row.
        account->addWidget(new QLabel(QStringLiteral("Logged in as Listener %1").arg(i)), 1);
        account->addWidget(new QPushButton(QStringLiteral("Log Out")));
        plugins->addLayout(account);
      }
    }
    note();
    QVBoxLayout* updates = section(QStringLiteral("Updates"));
    updates->addWidget(new QCheckBox(QStringLiteral("Check for updates automatically")));
    updates->addWidget(new QCheckBox(QStringLiteral("Download and install them automatically")));
    updates->addWidget(new QPushButton(QStringLiteral("Check Now")));
    note();
    paint(window, image);
  }
}
BENCHMARK(BM_BareFormFirstShow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OwnerChangeToRepaintedBox(benchmark::State& state) {
  application();
  TestMainQueue queue;
  Parts parts;
  SettingsWindow window(parts.settings());
  QImage image;
  // The first show is paid here, before the loop, so the iterations time just the change and the
  // box's repaint.
  paint(window.window(), image);
  QCheckBox* box = nullptr;
  // The box is found by its label, so this text must match the one in the settings window.
  for (QCheckBox* candidate : window.window().findChildren<QCheckBox*>())
    if (candidate->text() == "Animate the taskbar icon") box = candidate;
  // An error set before the loop keeps its body from running, so a null box is not used there. The
  // image below falls back to one pixel for the same reason.
  if (!box) state.SkipWithError("no taskbar icon toggle");
  QImage boxImage(box ? box->size() : QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
  // Matches the switch's starting value, so the first iteration turns it off and each one is a
  // real change.
  bool on = true;
  for (auto _ : state) {
    on = !on;
    parts.dockIcon->change(on);
    box->render(&boxImage);
    // Nothing in the loop runs the queue, so the box has to follow within change() itself.
    if (box->isChecked() != on) state.SkipWithError("the box did not follow");
  }
}
BENCHMARK(BM_OwnerChangeToRepaintedBox)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace settings_window_bench
}  // namespace ondrel
