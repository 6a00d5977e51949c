// The control API's test bench: the real PlayerController, Playback and AudioPlayer on the
// virtual output and the deterministic main queue, the real EqualizerController, and recording
// fakes of the publisher, the skin and Lumora hosts and the cover writer.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Control/LumoraUnavailable.h"
#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelControl/ControlCoding.h"
#include "tests/OndrelApp/ShellTestSupport.h"

namespace ondrel::testing {

// Records every event; listens while `listening` is true.
class RecordingPublisher final : public ControlPublisher {
 public:
  bool listening = true;
  // The time is the queue's virtual clock at the moment of publishing, so a test can check the
  // spacing of events without real waiting.
  struct Sent {
    double at;  // virtual seconds
    ControlEvent event;
  };
  std::vector<Sent> events;
  bool hasSubscribers() const noexcept override { return listening; }
  void publish(const ControlEvent& event) noexcept override {
    events.push_back({Clock::monotonicSeconds(), event});
    // Every event must fit a message.
    EXPECT_LT(encodeJSON(event).size(), 65536u);
  }
  // The change words alone, one inner list per event in the order of publishing, for comparing a
  // whole run in one expectation.
  std::vector<std::vector<std::string>> changes() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& sent : events) out.push_back(sent.event.changes);
    return out;
  }
};

class FakeSkinHost final : public SkinHost {
 public:
  std::vector<std::string> names = {"Devezivu", "Bundled", "Mine"};
  // Maps the lower-case spelling to the name as listed. A name added to `names` needs an entry
  // here too, or selectSkin answers false for it.
  std::map<std::string, std::string> folded = {{"devezivu", "Devezivu"}, {"bundled", "Bundled"}, {"mine", "Mine"}};
  std::optional<URL> current;
  std::vector<std::string> calls;
  // Makes both loads throw. The call is recorded first, so a test still sees the attempt, and
  // `current` keeps its old value.
  bool failLoads = false;

  std::vector<std::string> skinNames() const override { return names; }
  std::optional<URL> currentSkinURL() const override { return current; }
  Task<bool> selectSkin(std::string name) override {
    calls.push_back("select " + name);
    if (failLoads) throw std::runtime_error("not a skin");
    std::string lower = name;
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto found = folded.find(lower);
    if (found == folded.end()) co_return false;
    // "Devezivu" is the skin without a URL, so choosing it clears `current`. "MINE" is lowered to
    // "mine", found as "Mine" and gives /skins/Mine.wsz.
    current = found->second == "Devezivu" ? std::nullopt : std::optional<URL>(URL::fileURL("/skins/" + found->second + ".wsz"));
    co_return true;
  }
  Task<void> installSkin(URL archive) override {
    calls.push_back("install " + archive.path());
    if (failLoads) throw std::runtime_error("not a skin");
    // Keeps only the file name: an archive at /a/b.wsz becomes /skins/b.wsz. Nothing is copied,
    // and `names` and `folded` do not learn of it.
    current = URL::fileURL("/skins/" + archive.lastPathComponent());
    co_return;
  }
};

class FakeLumoEngine final : public LumoEngineControl {
 public:
  bool automatic = true;
  std::string name = "Aurora";
  std::vector<std::string> history;
  bool autoChange() const override { return automatic; }
  void setAutoChange(bool on) override { automatic = on; }
  std::string currentName() const override { return name; }
  // Steps are predictable: from Aurora it goes to Ember, then Vortex, then Ember again. The name
  // being left is pushed on the history, so previous() retraces the steps one at a time and does
  // nothing once the history is empty.
  void next(bool) override {
    history.push_back(name);
    name = name == "Ember" ? "Vortex" : "Ember";
  }
  void previous(bool) override {
    if (history.empty()) return;
    name = history.back();
    history.pop_back();
  }
};

class FakeLumoView final : public LumoViewControl {
 public:
  FakeLumoEngine fake;
  bool fullScreen = false;
  // Points to the host's list, so calls on the view and on the host are recorded in one order. It
  // must be set before select or setFullScreen is used, as both write through it unchecked;
  // makeLumoView does this.
  std::vector<std::string>* calls = nullptr;
  std::vector<std::string> flashes;
  int changes = 0;
  FakeLumoView() {
    // The handler captures this view's address, so the view has to stay where it was built; the
    // host keeps it behind a unique_ptr.
    onChange = [this] { ++changes; };
  }
  LumoEngineControl& engine() override { return fake; }
  bool select(const std::string& wanted) override {
    for (const std::string& n : LumoraUnavailable::builtInPresetNames()) {
      // The match ignores case but stores the list's own spelling. The engine's history is left
      // alone, so a later previous() does not return to the preset replaced here.
      if (QString::fromStdString(n).compare(QString::fromStdString(wanted), Qt::CaseInsensitive) == 0) {
        fake.name = n;
        presetMayHaveChanged();
        return true;
      }
    }
    return false;
  }
  // Only records the call. It does not run onChange, so `changes` stays the same.
  void presetMayHaveChanged() override { calls->push_back("presetMayHaveChanged"); }
  void flash(const std::string& text) override { flashes.push_back(text); }
  bool isFullScreen() const override { return fullScreen; }
  void setFullScreen(bool on, bool allScreens) override {
    calls->push_back(std::string("fullScreen ") + (on ? "on" : "off") + (allScreens ? " all" : ""));
    fullScreen = on;
  }
  bool keepsDisplayAwake() const override { return fullScreen; }
};

class FakeLumoraHost final : public LumoraHost {
 public:
  bool shown = false;
  bool canMakeView = true;
  std::unique_ptr<FakeLumoView> view;
  std::vector<std::string> calls;

  bool lumoShown() const override { return shown; }
  LumoViewControl* lumoView() override { return view.get(); }
  // Setting the present value again records nothing. Showing records "show" and then
  // "makeLumoView"; hiding records "hide" and then "fullScreen off" if there is a view. The view
  // outlives hiding, so its preset and history are still there at the next show.
  void setLumoShown(bool on) override {
    if (on == shown) return;
    calls.push_back(on ? "show" : "hide");
    shown = on;
    if (on) makeLumoView();
    if (!on && view) view->setFullScreen(false, false);
  }
  void makeLumoView() override {
    calls.push_back("makeLumoView");
    // The request is recorded even when no view results. With canMakeView false, the host can be
    // shown while lumoView() returns null.
    if (view || !canMakeView) return;
    view = std::make_unique<FakeLumoView>();
    view->calls = &calls;
  }
  bool lumoAutoChange() const override { return false; }
  std::vector<std::string> lumoPresetNames() const override { return LumoraUnavailable::builtInPresetNames(); }
  void activate() override { calls.push_back("activate"); }
};

// A cover writer that writes real files, one new name per cover, in a temporary folder.
class FakeCoverFile final : public CoverFile {
 public:
  explicit FakeCoverFile(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }
  // Writes a cover for the track and tells the observer.
  std::string write(const URL& track) {
    std::string path = (folder_ / ("cover-" + std::to_string(++count_) + ".png")).string();
    std::ofstream(path) << "png";
    // Stored before onChange runs, so an observer that asks for path() at once gets the new cover.
    written_ = {track, path};
    if (onChange) onChange();
    return path;
  }
  std::optional<std::string> path(const std::optional<URL>& track) const override {
    // Only the latest cover is remembered: after a write for a second track, the first gets
    // nullopt although its file is still on disk.
    if (!track || !written_ || !(written_->first == *track)) return std::nullopt;
    return written_->second;
  }

 private:
  std::filesystem::path folder_;
  int count_ = 0;
  std::optional<std::pair<URL, std::string>> written_;
};

class ControlAPITest : public ControllerTest {
 protected:
  std::shared_ptr<EqualizerController> equalizer = EqualizerController::make(player, panels, alerts, nullptr);
  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  std::shared_ptr<FakeSkinHost> skins = std::make_shared<FakeSkinHost>();
  std::shared_ptr<FakeLumoraHost> lumora = std::make_shared<FakeLumoraHost>();
  std::shared_ptr<FakeCoverFile> covers =
      std::make_shared<FakeCoverFile>(makeTempFolder("control-covers"));
  // Declared last because members are initialized in order and this one takes all those above. The
  // empty slot is the library, so these tests run without one.
  std::shared_ptr<ControlAPI> api = ControlAPI::make(
      ControlAPI::Parts{controller, equalizer, skins, lumora, {}, covers}, publisher);

  // Handling is a task that needs the main queue, so the queue is run until the reply is there.
  // The other forms of call end up here.
  ControlResponse call(ControlRequest request) { return run(queue, api->handle(std::move(request))); }
  ControlResponse call(const std::string& action) { return call(ControlRequest(1, action)); }
  // The request written as JSON, read as the server reads it.
  ControlResponse callJSON(const std::string& json) { return call(decodeJSON<ControlRequest>(json)); }
  // Loads `names` (of shellFiles()) without playing.
  void load(std::initializer_list<const char*> names) { run(queue, playback.replace(files(names), false)); }
  std::string id(std::size_t row) const { return playback.playlist().items().at(row).id().uuidString(); }
};

}  // namespace ondrel::testing
