// The skin host: the skins the player can wear, choosing and installing one, and applying a loaded
// skin to every skinned view in one main-thread step, remembered under "skinPath". Choices from the
// user interface that fail show the skin alert; the host's own operations throw to their caller.
// The launch's restore of the saved skin is here too.
#include <cctype>
#include <stdexcept>

#include "OndrelApp/Control/ControlHosts.h"
#include "OndrelApp/Equalizer/EqualizerView.h"
#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/Player/Presenters.h"
#include "OndrelApp/PlaylistEditor/PlaylistView.h"
#include "OndrelApp/Library/LibraryView.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/SkinWindow.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

Task<bool> answering(bool value) { co_return value; }

Task<bool> applyingThenTrue(Task<void> applying) {
  co_await std::move(applying);
  co_return true;
}

Task<void> noSkinHost() {
  throw std::runtime_error("The player is shutting down.");
  co_return;
}

// The skin host as the control API reaches it; a delegate already gone answers "no such skin".
class DelegateSkinHost final : public SkinHost {
 public:
  explicit DelegateSkinHost(std::weak_ptr<AppDelegate*> delegate) : delegate_(std::move(delegate)) {}

  std::vector<std::string> skinNames() const override {
    AppDelegate* delegate = get();
    return delegate ? delegate->skinNames() : std::vector<std::string>{};
  }
  std::optional<URL> currentSkinURL() const override {
    AppDelegate* delegate = get();
    return delegate ? delegate->skins().currentURL() : std::nullopt;
  }
  Task<bool> selectSkin(std::string name) override {
    AppDelegate* delegate = get();
    return delegate ? delegate->selectSkin(std::move(name)) : answering(false);
  }
  Task<void> installSkin(URL archive) override {
    AppDelegate* delegate = get();
    return delegate ? delegate->installSkin(std::move(archive)) : noSkinHost();
  }

 private:
  AppDelegate* get() const {
    auto held = delegate_.lock();
    return held ? *held : nullptr;
  }
  std::weak_ptr<AppDelegate*> delegate_;
};

}  // namespace

std::shared_ptr<SkinHost> AppDelegate::makeControlSkinHost() { return std::make_shared<DelegateSkinHost>(self_); }

std::vector<std::string> AppDelegate::skinNames() const {
  std::vector<std::string> names;
  for (const auto& choice : skins_->choices()) names.push_back(choice.name);
  return names;
}

std::string AppDelegate::currentSkinName() const {
  const auto& url = skins_->currentURL();
  return url ? url->deletingPathExtensionName() : std::string(SkinLibrary::defaultSkinName);
}

Task<void> AppDelegate::applySkin(std::function<Task<std::optional<Skin>>()> load) {
  std::weak_ptr<AppDelegate*> weak = self_;
  Task<std::optional<Skin>> loading = load();
  std::optional<Skin> skin = co_await std::move(loading);
  auto self = weak.lock();
  if (!skin || !self || !*self) co_return;
  AppDelegate& host = **self;
  host.mainView_->setSkin(*skin);
  if (host.playlistView_) {
    host.playlistView_->setSkin(*skin);
    host.playlistView_->update();
  }
  if (host.equalizerView_) {
    host.equalizerView_->setSkin(*skin);
    host.equalizerView_->update();
    host.equalizerView_->shapeWindow();
  }
  // The side windows' skinned frames.
  for (SkinWindow* window : {static_cast<SkinWindow*>(host.lumoWindow_.data()),
                             static_cast<SkinWindow*>(host.artWindow_.data()),
                             static_cast<SkinWindow*>(host.lyricsWindow_.data()),
                             static_cast<SkinWindow*>(host.libraryWindow_.data())}) {
    if (auto* frame = window ? dynamic_cast<GenWindowView*>(window->contentView()) : nullptr) frame->setSkin(*skin);
  }
  if (host.lyricsView_) host.lyricsView_->setSkin(*skin);
  if (host.libraryView_) host.libraryView_->setSkin(*skin);
  if (const auto reference = host.skins_->reference(host.skins_->currentURL()))
    host.env_.defaults->set("skinPath", *reference);
  else
    host.env_.defaults->remove("skinPath");
}

void AppDelegate::apply(std::function<Task<std::optional<Skin>>()> load) {
  std::weak_ptr<AppDelegate*> weak = self_;
  startDetached(applySkin(std::move(load)), [weak](std::exception_ptr) {
    auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->env_.alerts->alert("Can't load skin", "The file isn't a classic Winamp skin (.wsz).");
  });
}

void AppDelegate::restoreSavedSkin() {
  const auto reference = env_.defaults->string("skinPath");
  if (!reference) return;
  bool restored = false;
  if (const auto url = skins_->resolve(*reference)) {
    try {
      skins_->setCurrent(Skin::load(*url, skins_->base(), {.seconds = env_.launchSkinSeconds}), *url);
      restored = true;
    } catch (const SkinError& error) {
      if (error.code() == SkinError::tooSlow) {
        // A slow archive does not hold the launch: the windows come with the default skin and
        // the saved one follows when its background load is done.
        restoreSkinInBackground(*url);
        restored = true;
      } else {
        logInfo("Saved skin not loaded: {}", error.what());
      }
    } catch (const std::exception& error) {
      logInfo("Saved skin not loaded: {}", error.what());
    }
  }
  if (!restored) env_.defaults->remove("skinPath");
}

void AppDelegate::restoreSkinInBackground(URL url) {
  std::weak_ptr<AppDelegate*> weak = self_;
  std::shared_ptr<SkinLibrary> skins = skins_;
  startDetached(applySkin([skins, url] { return skins->select(url); }), [weak](std::exception_ptr error) {
    logInfo("Saved skin not loaded: {}", errorText(error));
    auto self = weak.lock();
    // Nothing else was chosen meanwhile: the saved choice goes, as after a failed launch load.
    if (self && *self && !(*self)->skins_->currentURL()) (*self)->env_.defaults->remove("skinPath");
  });
}

Task<bool> AppDelegate::selectSkin(std::string name) {
  // The search runs before any coroutine starts: the coroutine bodies below only await.
  std::optional<std::optional<URL>> url;
  for (const auto& choice : skins_->choices()) {
    if (equalIgnoringCase(choice.name, name)) {
      url = choice.url;
      break;
    }
  }
  if (!url) return answering(false);
  std::shared_ptr<SkinLibrary> skins = skins_;
  return applyingThenTrue(applySkin([skins, chosen = *url] { return skins->select(chosen); }));
}

Task<void> AppDelegate::installSkin(URL url) {
  std::shared_ptr<SkinLibrary> skins = skins_;
  return applySkin([skins, url] { return skins->install(url); });
}

void AppDelegate::installSkinFromPanel() {
  OpenPanelRequest request;
  request.files = true;
  request.multiple = false;
  request.extensions = {"wsz"};
  std::weak_ptr<AppDelegate*> weak = self_;
  env_.panels->chooseToOpen(request, [weak](std::vector<URL> urls) {
    auto self = weak.lock();
    if (!self || !*self || urls.empty()) return;
    std::shared_ptr<SkinLibrary> skins = (*self)->skins_;
    URL url = urls.front();
    (*self)->apply([skins, url] { return skins->install(url); });
  });
}

}  // namespace ondrel
