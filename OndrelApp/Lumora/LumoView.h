// The Lumora visualizer on screen: an OpenGL widget that, 60 times a second while it can be seen,
// lets the engine make a frame from the 1024 samples being heard and has the renderer draw it. A
// label in the top right corner briefly confirms what the user did (a preset's name, the volume, a
// toggle). Keys, the double click and the context menu are in LumoViewInput.cpp.
//
// Full screen: the view moves into a full-screen host window (and, for a stand-in for the screen
// saver, every other screen turns black). There a track card names the playing track (on a track
// change, near the end with the next title, while the mouse moves), the lyrics overlay sings along,
// the pointer hides while still, and the display is kept awake while music plays.
//
// Resting: the view draws silence for 5 s after the music stops and then rests (no frames, no
// GPU time) until the music plays again, the preset changes or the size changes; a window that
// cannot be seen (minimised, covered) stops the frame clock too.
//
// Main thread only. Observer callbacks and timers hold the view weakly. Nothing throws but
// std::bad_alloc.
#pragma once

#include <QImage>
#include <QOpenGLWidget>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OndrelApp/FullScreen/DisplayAwake.h"
#include "OndrelApp/FullScreen/FullScreenHost.h"
#include "OndrelApp/FullScreen/IdleCursor.h"
#include "OndrelApp/Lumora/LumoLyrics.h"
#include "OndrelApp/Lumora/LumoRenderer.h"
#include "OndrelApp/Windows/ViewTimer.h"
#include "OndrelCore/Visualizer/Lumora/LumoEngine.h"
#include "Platform/Desktop/ScreenSaver.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/URL.h"

class QKeyEvent;
class QScreen;
class QLabel;
class QMenu;

namespace ondrel {

class PlayerController;
class TrackCard;
class WindowVisibility;

class LumoView final : public QOpenGLWidget {
 public:
  // What the shell stored; a preset name matching none starts without a chosen preset.
  struct Settings {
    std::optional<std::string> preset;
    bool autoChange = true;
    bool showsTrackInfo = true;
    LumoLyrics::Style lyricsStyle = LumoLyrics::Style::off;
  };

  // None, with nothing made, when no OpenGL renderer can be made. `seed` (tests) replaces the 8
  // random bytes the engine starts from.
  static LumoView* make(std::shared_ptr<PlayerController> controller, const Settings& settings,
                        QWidget* parent = nullptr, WindowVisibility* visibility = nullptr,
                        std::optional<std::uint64_t> seed = std::nullopt);
  ~LumoView() override;

  // After every change the shell stores: the preset, the automatic change, the track-info switch.
  std::function<void()> onChange;
  // Keys the view does not take; true when handled.
  std::function<bool(QKeyEvent&)> onKey;

  LumoEngine& engine() noexcept { return engine_; }
  const LumoEngine& engine() const noexcept { return engine_; }
  LumoRenderer& renderer() noexcept { return *renderer_; }
  bool showsTrackInfo() const noexcept { return showsTrackInfo_; }

  // The engine's next or previous preset with a blend.
  void nextPreset();
  void previousPreset();
  // The first preset whose name equals `name` ignoring case, with a blend; false when none does.
  bool select(const std::string& name);
  // Nothing when unchanged; else flashes "Auto-change on" or "Preset locked" and tells onChange.
  void setAutoChange(bool on);
  // Flashes the name of a preset the engine changed to and tells onChange; the first report
  // flashes nothing.
  void presetMayHaveChanged();
  // Shows `text` in the top right corner for 3 s.
  void flash(const QString& text);
  // In full screen the track card with the next title for 6 s; otherwise the playing track as
  // "artist - title" (or the title), flashed. Nothing without a track.
  void showTrackInfo();
  // The current cover and the track it belongs to; a cover of another track is never shown.
  void setCover(QImage image, std::optional<URL> track);

  // The current track's synced lyrics, none for others; shared, not copied.
  void setLyrics(std::shared_ptr<const Lyrics> lyrics);
  void setLyrics(std::optional<Lyrics> lyrics) {
    setLyrics(lyrics ? std::make_shared<const Lyrics>(std::move(*lyrics)) : nullptr);
  }
  LumoLyrics::Style lyricsStyle() const noexcept { return lyrics_->style(); }
  // Nothing when unchanged; else flashes the style and tells onChange.
  void setLyricsStyle(LumoLyrics::Style style);
  // The next style in the order off, halo, band.
  void cycleLyricsStyle();
  // True while the view lives in its full-screen host.
  bool isFullScreen() const noexcept { return host_.isActive(); }
  // Moves the view into a full-screen host on its window's screen (else the primary screen) or back
  // into its window; `allScreens` also blacks out every other screen while it lasts.
  void setFullScreen(bool on, bool allScreens);
  // True while the display-awake inhibit is held.
  bool keepsDisplayAwake() const noexcept { return displayAwake_.isHolding(); }
  FullScreenHost& fullScreenHost() noexcept { return host_; }
  // The black windows over the other screens while full screen lasts on all of them.
  const std::vector<QPointer<QWidget>>& blackouts() const noexcept { return blackouts_; }
  // Shows, fills or hides the track card by the rules of full screen.
  void updateCard();

  // Tells the frame clock that the view's window may have changed.
  void windowChanged();
  // A new context menu; the caller owns it.
  QMenu* makeMenu();

  // Test seams.
  std::int64_t frameCount() const noexcept { return frameCount_; }
  bool isResting() const noexcept { return resting_; }
  bool isClockRunning() const noexcept { return timer_ && timer_->isRunning(); }
  // The flash label's text while it shows, else empty.
  QString flashText() const;
  QLabel& flashLabel() noexcept { return *label_; }
  LumoLyrics& lyricsOverlay() noexcept { return *lyrics_; }
  TrackCard& card() noexcept { return *card_; }
  IdleCursor& idleCursor() noexcept { return idleCursor_; }
  bool isIntroducing() const noexcept { return introduction_.isActive(); }

 protected:
  void paintGL() override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  LumoView(std::shared_ptr<PlayerController> controller, std::unique_ptr<LumoRenderer> renderer, LumoEngine engine,
           const Settings& settings, QWidget* parent, WindowVisibility* visibility);
  bool musicPlays() const;
  // Draws once more: resting ends (the clock then runs while the view can be seen).
  void wake();
  void drawFrame(const LumoRenderer::Target& target);
  // The volume keys: one step up or down, then a flash of the new volume.
  void changeVolume(bool up);
  // Offers a key the view does not take to onKey; false when nobody took it.
  bool offer(QKeyEvent& event);
  // Shows the lyrics overlay only in full screen with a style, and brings it up to date.
  void updateLyrics();
  // The card for 6 s, with the next title or without.
  void introduce(bool withNext);
  // Near the end: 20 s or less of a track of known length left, not stopped.
  bool isNearEnd() const;
  void updateDisplayAwake();
  void toggleFullScreen() { setFullScreen(!isFullScreen(), false); }
  void blackOutOtherScreens(const QScreen* shown);

  std::shared_ptr<PlayerController> controller_;
  std::unique_ptr<LumoRenderer> renderer_;
  LumoEngine engine_;
  bool showsTrackInfo_ = true;
  LumoLyrics* lyrics_ = nullptr;  // child widget
  TrackCard* card_ = nullptr;     // child widget, above the lyrics
  QLabel* label_ = nullptr;       // child widget, above the card
  ScopedTimer labelTimer_;
  std::optional<std::int64_t> shownPreset_;
  double restsAt_ = 0;
  bool resting_ = false;
  bool frameDue_ = false;
  std::int64_t frameCount_ = 0;
  std::unique_ptr<ViewTimer> timer_;
  FullScreenHost host_;
  std::vector<QPointer<QWidget>> blackouts_;
  IdleCursor idleCursor_;
  DisplayAwake displayAwake_;
  // The X server's own saver is suspended exactly while the display-awake inhibit is wanted.
  std::optional<desktop::ScreenSaverSuspension> saverSuspension_;
  std::optional<std::pair<QImage, URL>> cover_;
  ScopedTimer introduction_;
  bool introducesNext_ = false;
  bool isEnding_ = false;
  // Callbacks reach the view through a weak reference to this.
  std::shared_ptr<LumoView*> self_;
};

}  // namespace ondrel
