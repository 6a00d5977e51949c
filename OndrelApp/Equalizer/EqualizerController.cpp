/*
 * Carries equalizer presets between the player, a popup menu and preset files on disk. Loading
 * runs from loadFile() through the open panel's callback to load(), which parses the file, settles
 * on one preset and passes it to apply(), the one place here that writes to the player. Saving
 * runs from saveFile() to save(), which only reads the player's equalizer. The panel callbacks and
 * menu actions reach the controller through weak_from_this(), so it has to be owned by a
 * shared_ptr.
 */
#include "OndrelApp/Equalizer/EqualizerController.h"

#include <QFileInfo>
#include <QMenu>
#include <QSaveFile>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "OndrelApp/Windows/ClosureMenuItem.h"
#include "OndrelCore/Equalizer/EQFFile.h"
#include "OndrelCore/Playback/AudioPlayer.h"

namespace ondrel {

namespace {

// The file's name as the user sees it (last path component).
std::string fileName(const std::string& path) {
  // A path without a slash is returned whole; "/music/Rock.eqf" gives "Rock.eqf".
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::shared_ptr<EqualizerController> EqualizerController::make(std::shared_ptr<AudioPlayer> player,
                                                               std::shared_ptr<PanelChooser> panels,
                                                               std::shared_ptr<AlertPresenter> alerts,
                                                               std::shared_ptr<PresetChooser> chooser) {
  // The constructor is private, so std::make_shared can't call it; this member can, through new.
  return std::shared_ptr<EqualizerController>(
      new EqualizerController(std::move(player), std::move(panels), std::move(alerts), std::move(chooser)));
}

EqualizerController::EqualizerController(std::shared_ptr<AudioPlayer> player, std::shared_ptr<PanelChooser> panels,
                                         std::shared_ptr<AlertPresenter> alerts,
                                         std::shared_ptr<PresetChooser> chooser)
    : player_(std::move(player)),
      panels_(std::move(panels)),
      alerts_(std::move(alerts)),
      chooser_(std::move(chooser)) {}

std::unique_ptr<QMenu> EqualizerController::makePresetsMenu() {
  auto menu = std::make_unique<QMenu>();
  std::weak_ptr<EqualizerController> weak = weak_from_this();
  // Locking inside the action keeps the controller alive while act runs. A menu that outlives the
  // controller still opens, but its entries do nothing.
  const auto item = [weak](QMenu& into, const QString& title, std::function<void(EqualizerController&)> act) {
    into.addAction(new ClosureMenuItem(title, [weak, act = std::move(act)] {
      if (auto self = weak.lock()) act(*self);
    }, &into));
  };
  QMenu* load = menu->addMenu(QStringLiteral("Load"));
  // The preset is captured by value because the action runs long after the loop variable is gone.
  for (const EqualizerPreset& preset : EqualizerPreset::builtIn())
    item(*load, QString::fromStdString(preset.name), [preset](EqualizerController& c) { c.apply(preset); });
  load->addSeparator();
  item(*load, QStringLiteral("From EQF File\u2026"), [](EqualizerController& c) { c.loadFile(); });
  item(*menu, QStringLiteral("Save to EQF File\u2026"), [](EqualizerController& c) { c.saveFile(); });
  menu->addSeparator();
  item(*menu, QStringLiteral("Reset"), [](EqualizerController& c) { c.apply(EqualizerPreset::flat()); });
  return menu;
}

void EqualizerController::apply(const EqualizerPreset& preset) {
  // Works on a copy taken from the player, so everything the preset doesn't touch goes back
  // unchanged. onChange comes after setEqualizer(), so a listener that reads the player sees the
  // new values.
  Equalizer eq = player_->equalizer();
  eq.apply(preset);
  player_->setEqualizer(eq);
  if (onChange) onChange();
}

std::optional<EqualizerPreset> EqualizerController::choose(const std::vector<EqualizerPreset>& presets) {
  if (presets.empty() || !chooser_) return std::nullopt;
  const std::optional<std::size_t> index = chooser_->choose(presets);
  // A cancelled choice and an index past the end of the list both end as none, so the subscript
  // below stays in range.
  if (!index || *index >= presets.size()) return std::nullopt;
  return presets[*index];
}

void EqualizerController::loadFile() {
  OpenPanelRequest request;
  request.extensions = {"eqf", "q1"};
  request.multiple = false;
  request.filterTitle = "EQ presets";
  std::weak_ptr<EqualizerController> weak = weak_from_this();
  panels_->chooseToOpen(request, [weak](std::vector<URL> urls) {
    auto self = weak.lock();
    // No file chosen ends the load here, with the equalizer as it was.
    if (!self || urls.empty()) return;
    self->load(urls.front().path());
  });
}

void EqualizerController::load(const std::string& path) {
  std::vector<EqualizerPreset> presets;
  try {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened is thrown as the parser's own error type, so the one handler
    // below reports both cases with the same alert.
    if (!in) throw EQFFile::Error(EQFFile::Error::Code::notAnEQFFile);
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw EQFFile::Error(EQFFile::Error::Code::notAnEQFFile);
    presets = EQFFile::parse(std::string_view(data));
  } catch (const EQFFile::Error&) {
    alerts_->alert("Can't read " + fileName(path), "It isn't a Winamp EQ preset file.");
    return;
  }
  std::optional<EqualizerPreset> preset;
  // A lone preset is applied without asking. Several go to the chooser, and an empty list comes
  // back from choose() as none, so nothing is applied.
  if (presets.size() == 1)
    preset = presets.front();
  else
    preset = choose(presets);
  if (preset) apply(*preset);
}

void EqualizerController::saveFile() {
  SavePanelRequest request;
  request.proposedName = "Preset.eqf";
  request.extensions = {"eqf"};
  request.filterTitle = "EQ presets";
  std::weak_ptr<EqualizerController> weak = weak_from_this();
  panels_->chooseToSave(request, [weak](URL url) {
    if (auto self = weak.lock()) self->save(url.path());
  });
}

void EqualizerController::save(const std::string& path) {
  const QString file = QString::fromStdString(path);
  // The preset takes its name from the file, without the folder and the last extension:
  // "Rock.v2.eqf" is stored as "Rock.v2".
  const EqualizerPreset preset = player_->equalizer().preset(QFileInfo(file).completeBaseName().toStdString());
  const std::vector<std::uint8_t> bytes = EQFFile::data({preset});
  // A new file beside the old one, renamed into place: a write that fails halfway (a full disk, a
  // size limit) leaves the old file whole. Where the folder takes no new file but the file itself
  // is writable, it is written in place.
  QSaveFile out(file);
  out.setDirectWriteFallback(true);
  // Unbuffered, so that a short write (a size limit reached) shows as one and is never renamed in.
  bool written = out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
  if (written)
    written = out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
  // Only commit() puts the new content under the chosen name, so it runs only after a complete
  // write.
  if (written) written = out.commit();
  if (!written) {
    // Dropping the unfinished QSaveFile removes its temporary file.
    alerts_->alert("Can't save " + fileName(path), out.errorString().toStdString());
  }
}

std::string EqualizerController::marqueeText(std::optional<int> band, double gain) {
  char formatted[32];
  // The plus flag forces a sign: 3.46 gives "+3.5 DB" and 0 gives "+0.0 DB".
  std::snprintf(formatted, sizeof formatted, "%+.1f DB", gain);
  if (!band) return std::string("PREAMP: ") + formatted;
  return "EQ: " + Equalizer::label(*band) + " " + formatted;
}

}  // namespace ondrel
