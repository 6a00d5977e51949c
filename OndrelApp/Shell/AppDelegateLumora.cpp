// The Lumora visualizer's hosting: its side window "lumo" in a generic skinned frame, the view made
// once on first need and kept (fed the current cover and synced lyrics, handed the keys it does not
// take, its choices stored under "lumoPreset", "lumoAutoChange", "lumoShowsTrackInfo" and
// "lumoLyrics"), showing and hiding the window, the stand-in for the screen saver, and the control
// API's view of all of it.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include "OndrelApp/AlbumArt/AlbumArt.h"
#include "OndrelApp/Control/ControlHosts.h"
#include "OndrelApp/Lumora/LumoView.h"
#include "OndrelApp/Lyrics/LyricsView.h"
#include "OndrelApp/Lyrics/TrackLyrics.h"
#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MainWindow/MainWindowView.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Player/TransportKeys.h"
#include "OndrelApp/Shell/AppDelegate.h"
#include "OndrelApp/Sources/ActiveSource.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "OndrelApp/Windows/GenWindow.h"
#include "OndrelApp/Windows/WindowDocking.h"
#include "OndrelApp/Windows/WindowPlacement.h"
#include "OndrelCore/Visualizer/Lumora/LumoPresets.h"
#include "Platform/Desktop/WindowActivation.h"
#include "Platform/Desktop/X11Desktop.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Preferences.h"

namespace ondrel {

namespace {

// The view's engine as the control API changes it.
class ViewEngineControl final : public LumoEngineControl {
 public:
  // Keeps a plain reference, so the view must outlive this object.
  explicit ViewEngineControl(LumoView& view) : view_(view) {}
  bool autoChange() const override { return view_.engine().autoChange; }
  // Changes the engine's flag and nothing more; the choice is stored when the view's onChange
  // runs.
  void setAutoChange(bool on) override { view_.engine().autoChange = on; }
  std::string currentName() const override { return view_.engine().currentName(); }
  void next(bool blend) override { view_.engine().next(blend); }
  void previous(bool blend) override { view_.engine().previous(blend); }

 private:
  LumoView& view_;
};

// The real view as the control API sees it; its onChange is the view's own.
class ViewControl final : public LumoViewControl {
 public:
  explicit ViewControl(LumoView& view) : view_(view), engine_(view) {
    // The view's handler is looked up at each call, not copied, so one that is set or replaced
    // after this object was made is still reached.
    onChange = [&view] {
      if (view.onChange) view.onChange();
    };
  }
  LumoEngineControl& engine() override { return engine_; }
  bool select(const std::string& name) override { return view_.select(name); }
  void presetMayHaveChanged() override { view_.presetMayHaveChanged(); }
  void flash(const std::string& text) override { view_.flash(QString::fromStdString(text)); }
  bool isFullScreen() const override { return view_.isFullScreen(); }
  void setFullScreen(bool on, bool allScreens) override { view_.setFullScreen(on, allScreens); }
  bool keepsDisplayAwake() const override { return view_.keepsDisplayAwake(); }

 private:
  LumoView& view_;
  ViewEngineControl engine_;
};

// The delegate as the control API's visualizer host; a delegate already gone shows nothing.
class DelegateLumoraHost final : public LumoraHost {
 public:
  explicit DelegateLumoraHost(std::weak_ptr<AppDelegate*> delegate) : delegate_(std::move(delegate)) {}

  bool lumoShown() const override {
    AppDelegate* delegate = get();
    return delegate && delegate->isLumoShown();
  }
  // The wrapper is made on demand and reused as long as the delegate returns the same view;
  // another view gets a new wrapper. The host owns it, so callers get a borrowed pointer, or null
  // while there is no view.
  LumoViewControl* lumoView() override {
    AppDelegate* delegate = get();
    LumoView* view = delegate ? delegate->lumoView() : nullptr;
    if (!view) return nullptr;
    if (!control_ || controlled_ != view) {
      control_ = std::make_unique<ViewControl>(*view);
      controlled_ = view;
    }
    return control_.get();
  }
  void setLumoShown(bool shown) override {
    if (AppDelegate* delegate = get()) delegate->setLumoShown(shown);
  }
  void makeLumoView() override {
    if (AppDelegate* delegate = get()) delegate->makeLumoView();
  }
  bool lumoAutoChange() const override {
    AppDelegate* delegate = get();
    // Automatic change counts as on when the delegate is gone.
    return delegate ? delegate->settings().lumoAutoChange() : true;
  }
  std::vector<std::string> lumoPresetNames() const override {
    std::vector<std::string> names;
    for (const LumoPreset& preset : LumoPresets::all()) names.push_back(preset.name());
    return names;
  }
  void activate() override {
    AppDelegate* delegate = get();
    if (!delegate || !delegate->lumoWindow()) return;
    GenWindow& window = *delegate->lumoWindow();
    window.activateWindow();
    // A widget has no window handle until its native window exists, hence the test. The desktop is
    // asked as well as Qt, since activateWindow alone may not bring the window to the front.
    if (window.windowHandle()) desktop::requestActivation(*window.windowHandle());
  }

 private:
  // Null both when the shared slot is gone and when it has been emptied, so each method needs only
  // one test.
  AppDelegate* get() const {
    auto held = delegate_.lock();
    return held ? *held : nullptr;
  }
  std::weak_ptr<AppDelegate*> delegate_;
  std::unique_ptr<ViewControl> control_;
  const LumoView* controlled_ = nullptr;
};

// "off", "halo" or "band"; anything else, or nothing, is off.
LumoLyrics::Style storedLyricsStyle(const std::optional<std::string>& raw) {
  for (LumoLyrics::Style style : LumoLyrics::allStyles)
    if (raw && *raw == LumoLyrics::rawValue(style)) return style;
  return LumoLyrics::Style::off;
}

}  // namespace

std::shared_ptr<LumoraHost> AppDelegate::makeControlLumoraHost() { return std::make_shared<DelegateLumoraHost>(self_); }

GenWindow* AppDelegate::lumoWindow() const noexcept { return lumoWindow_.data(); }

// Makes only the frame, with no content; the view is added by makeLumoView on first need. The
// frame's callback reads lumo_ when it runs, so it does not matter that lumo_ is set after the
// frame is made.
void AppDelegate::makeLumoWindow() {
  const SideFrame side = makeSideWindow("Lumora", 4, 6, [this] { setLumoShown(!lumo_->shown); }, nullptr);
  lumoFrame_ = side.frame;
  lumoWindow_ = side.window;
  lumo_ = SideWindow{"lumo", lumoWindow_.data(), [this] { placement_->placeByDefault("lumo"); }, false};
}

// Safe to repeat: once the view exists it returns at once. If the view cannot be made, lumoView_
// stays null and the next call tries again, so callers must test lumoView_ afterwards.
void AppDelegate::makeLumoView() {
  if (lumoView_) return;
  LumoView::Settings stored;
  stored.preset = env_.defaults->string("lumoPreset");
  stored.autoChange = settings_->lumoAutoChange();
  stored.showsTrackInfo = settings_->lumoShowsTrackInfo();
  stored.lyricsStyle = storedLyricsStyle(env_.defaults->string("lumoLyrics"));
  LumoView* view = LumoView::make(controller_, stored, lumoFrame_, env_.visibility);
  if (!view) {
    logWarning("Lumora: OpenGL unavailable");
    return;
  }
  view->onKey = [this](QKeyEvent& event) { return TransportKeys::handle(event, *controller_); };
  std::weak_ptr<AppDelegate*> weak = self_;
  view->onChange = [weak] {
    auto self = weak.lock();
    // Because lumoView_ is assigned further down, changes that the view reports while it is still
    // being set up are not written to the preferences.
    if (!self || !*self || !(*self)->lumoView_) return;
    const LumoView& lumo = *(*self)->lumoView_;
    PreferencesStore& defaults = *(*self)->env_.defaults;
    // All four choices are written at every change, so the handler need not know which one it was.
    defaults.set("lumoPreset", lumo.engine().currentName());
    defaults.set("lumoAutoChange", lumo.engine().autoChange);
    defaults.set("lumoShowsTrackInfo", lumo.showsTrackInfo());
    defaults.set("lumoLyrics", std::string(LumoLyrics::rawValue(lumo.lyricsStyle())));
  };
  // The full-screen host answers the menu's shortcuts, as every skinned window does.
  view->fullScreenHost().onMake = [this](QWidget& host) { MainMenu::addShortcuts(*mainMenu_, host); };
  // The current cover is handed over directly, so the view does not have to wait for the next
  // change to have a picture.
  view->setCover(albumArt().image(), albumArt().trackURL());
  albumArt().addObserver([weak] {
    auto self = weak.lock();
    if (self && *self && (*self)->lumoView_)
      (*self)->lumoView_->setCover((*self)->albumArt_->image(), (*self)->albumArt_->trackURL());
  });
  // Only synced lyrics are sung over the picture.
  const auto feedLyrics = [weak] {
    auto self = weak.lock();
    if (!self || !*self || !(*self)->lumoView_) return;
    const TrackLyrics::State& state = (*self)->trackLyrics().state();
    (*self)->lumoView_->setLyrics(state.isSynced() ? state.sharedLyrics() : nullptr);
  };
  // Must be set before feedLyrics is called, which returns early while lumoView_ is null.
  lumoView_ = view;
  feedLyrics();
  trackLyrics().addObserver(feedLyrics);
  // An idle state means that no lyrics have been asked for yet. The reload starts after the
  // observer is added, so its result reaches the view.
  if (trackLyrics().state().kind == TrackLyrics::State::Kind::idle) trackLyrics().reload();
  lumoFrame_->setContent(view);
}

LumoView* AppDelegate::lumoView() const noexcept { return lumoView_; }

bool AppDelegate::isLumoShown() const noexcept { return lumo_ && lumo_->shown; }

// Asking for the state that already holds does nothing, so callers need not check first. Unlike
// toggle, this also makes the view when needed, leaves full screen on hiding and gives the window
// the keyboard focus.
void AppDelegate::setLumoShown(bool shown) {
  if (!lumo_ || lumo_->shown == shown) return;
  lumo_->shown = shown;
  if (!shown) {
    // Full screen is left before the window is hidden; otherwise the full-screen picture could
    // stay up with its window marked as closed.
    if (lumoView_) lumoView_->setFullScreen(false, false);
    lumoWindow_->hide();
  } else {
    // If the view cannot be made, the frame is still shown, just without content, which is why the
    // focus call below tests lumoView_.
    makeLumoView();
    moveToDesktop(*lumoWindow_, *mainWindow_);
    lumoWindow_->show();
    lumoWindow_->raise();
    lumoWindow_->activateWindow();
    if (lumoView_) lumoView_->setFocus(Qt::OtherFocusReason);
  }
  mainView_->update();
  docking().regroup();
}

bool AppDelegate::namesTrackFullScreen() const {
  return (lumoView_ && lumoView_->isFullScreen()) || (lyricsView_ && lyricsView_->isInFullScreenMode());
}

namespace {

// Whether the X window is one of this application's.
bool isOwnWindow(std::uint32_t id) {
  for (const QWindow* window : QGuiApplication::allWindows())
    if (window->handle() && static_cast<std::uint32_t>(window->winId()) == id) return true;
  return false;
}

bool applicationIsActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

}  // namespace

// Remembers the present state, shows the visualizer full screen on all screens and takes the
// focus. False means that nothing is standing in: either there is no view, or full screen did not
// come about and endStandIn has put things back.
bool AppDelegate::standInForScreenSaver() {
  makeLumoView();
  if (!lumoView_) return false;
  // The application in front, unless it is this one.
  std::uint32_t previous = desktop::activeWindow();
  if (isOwnWindow(previous)) previous = 0;
  // Saved before setLumoShown changes lumo_->shown, so that endStandIn knows whether the window
  // was open beforehand.
  standIn_ = StandIn{lumo_->shown, previous};
  setLumoShown(true);
  lumoView_->setFullScreen(true, true);
  if (!lumoView_->isFullScreen()) {
    endStandIn();
    return false;
  }
  if (QWidget* host = lumoView_->fullScreenHost().window()) {
    host->activateWindow();
    if (host->windowHandle()) desktop::requestActivation(*host->windowHandle());
  }
  // Another application that takes the focus within the first second ends the stand-in.
  std::weak_ptr<AppDelegate*> weak = self_;
  standInCheck_ = MainQueue::shared().after(1, [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    AppDelegate& delegate = **self;
    if (delegate.standIn_ && !applicationIsActive() && delegate.idleLumo_ && delegate.idleLumo_->isShowing())
      delegate.idleLumo_->dismiss();
  });
  return true;
}

void AppDelegate::endStandIn() {
  if (!standIn_) return;
  // The saved state is copied and cleared before anything else changes, so a call that arrives
  // while the windows are being put back returns at the first line.
  const StandIn saved = *standIn_;
  standIn_.reset();
  standInCheck_.cancel();
  if (lumoView_) lumoView_->setFullScreen(false, false);
  if (!saved.lumoWasShown) setLumoShown(false);
  // The focus goes back to the earlier window only while this application still has it, so a user
  // who has already moved to another application is not pulled away. With previousApp 0 there is
  // nothing to activate.
  if (applicationIsActive() && saved.previousApp != 0) desktop::requestActivation(saved.previousApp);
}

}  // namespace ondrel
