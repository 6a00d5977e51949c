// What the control API reaches of the rest of the application, each as a narrow interface: the
// event publisher (the control server), the skins and the Lumora visualizer (the application
// delegate), the library window's controller, and the writer of the current cover's file. The
// application gives the real ones; tests give recording fakes.
//
// Threads: main thread only, except ControlPublisher, which any thread may call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelControl/ControlMessages.h"
#include "OndrelCore/Library/Library.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/URL.h"

namespace ondrel {

class ControlServer;

// Where events go: whether anybody listens, and one event to every listener. Any thread; neither
// blocks nor throws.
class ControlPublisher {
 public:
  virtual ~ControlPublisher() = default;
  virtual bool hasSubscribers() const noexcept = 0;
  virtual void publish(const ControlEvent& event) noexcept = 0;
};

// The skins as the control actions see them.
class SkinHost {
 public:
  virtual ~SkinHost() = default;
  // The names the user can choose: "Devezivu", the bundled skins, then the installed ones.
  virtual std::vector<std::string> skinNames() const = 0;
  // The current skin archive; none while the built-in default skin is in use.
  virtual std::optional<URL> currentSkinURL() const = 0;
  // Loads and applies the first skin whose name equals `name` ignoring letter case; false when
  // there is none. Throws when the skin cannot be loaded.
  virtual Task<bool> selectSkin(std::string name) = 0;
  // Loads the archive, copies it into the skins folder and makes it current. Throws when the file
  // is no classic skin archive or the copy fails.
  virtual Task<void> installSkin(URL archive) = 0;
};

// The visualizer's engine, a value held by its view and changed in place.
class LumoEngineControl {
 public:
  virtual ~LumoEngineControl() = default;
  virtual bool autoChange() const = 0;
  virtual void setAutoChange(bool on) = 0;
  virtual std::string currentName() const = 0;
  virtual void next(bool blend) = 0;
  // Nothing when the history is empty.
  virtual void previous(bool blend) = 0;
};

// The visualizer's view.
class LumoViewControl {
 public:
  virtual ~LumoViewControl() = default;
  virtual LumoEngineControl& engine() = 0;
  // Selects the first preset whose name equals `name` ignoring letter case; false when none.
  virtual bool select(const std::string& name) = 0;
  virtual void presetMayHaveChanged() = 0;
  // Shows the text over the picture for 3 s.
  virtual void flash(const std::string& text) = 0;
  virtual bool isFullScreen() const = 0;
  virtual void setFullScreen(bool on, bool allScreens) = 0;
  // True while the view keeps the display awake.
  virtual bool keepsDisplayAwake() const = 0;
  // Stores the visualizer's choices; set by the application.
  std::function<void()> onChange;
};

// The visualizer as the control actions see it.
class LumoraHost {
 public:
  virtual ~LumoraHost() = default;
  // Whether the visualizer window is shown.
  virtual bool lumoShown() const = 0;
  // The view; none until made, and none when it cannot be made.
  virtual LumoViewControl* lumoView() = 0;
  // Shows (making the view) or hides the window; nothing when it already is so.
  virtual void setLumoShown(bool shown) = 0;
  // Makes the view when it does not exist yet.
  virtual void makeLumoView() = 0;
  // The stored auto-change choice (true when never set).
  virtual bool lumoAutoChange() const = 0;
  // The built-in preset names in their order.
  virtual std::vector<std::string> lumoPresetNames() const = 0;
  // Brings the application to the front (before full screen).
  virtual void activate() {}
};

// The library window's controller: the library it owns and its change observers.
class LibraryHost {
 public:
  virtual ~LibraryHost() = default;
  virtual std::shared_ptr<Library> library() const = 0;
  // Called on the main thread with every change of the library; never removed.
  virtual void addChangeObserver(std::function<void(Library::Change)> observer) = 0;
};

// The file of the current track's cover.
class CoverFile {
 public:
  virtual ~CoverFile() = default;
  // The cover file's path when `track` is the track whose cover was written last; else none.
  virtual std::optional<std::string> path(const std::optional<URL>& track) const = 0;
  // Called on the main thread after the cover file changed; set by the control API.
  std::function<void()> onChange;
};

// The control server as a publisher.
class ServerPublisher final : public ControlPublisher {
 public:
  explicit ServerPublisher(std::shared_ptr<ControlServer> server) : server_(std::move(server)) {}
  bool hasSubscribers() const noexcept override;
  void publish(const ControlEvent& event) noexcept override;

 private:
  std::shared_ptr<ControlServer> server_;
};

}  // namespace ondrel
