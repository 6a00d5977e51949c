/*
 * Runs the visualizer widget from frame clock to screen. The clock's tick only sets frameDue_ and
 * asks Qt for a repaint; paintGL then has the engine and the renderer make a new frame, or shows
 * the last picture again when the repaint had another cause. Player events, resizes and preset
 * changes push restsAt_ forward and wake the clock, and drawFrame stops it once silence has lasted
 * past that time. The track card and the lyrics are derived afresh from player, pointer and
 * full-screen state in updateCard and updateLyrics, so code that changes such state calls these
 * afterwards. Callbacks hold self_ weakly and do nothing once the destructor has dropped it.
 */
#include "OndrelApp/Lumora/LumoView.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/TrackCard/DesktopTrackCard.h"
#include "OndrelApp/TrackCard/TrackCard.h"
#include "OndrelCore/Playback/AudioPlayer.h"
#include "OndrelCore/Playback/Playback.h"
#include "OndrelCore/Visualizer/Lumora/LumoPresets.h"
#include "OndrelCore/Visualizer/SampleBuffer.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UUID.h"

namespace ondrel {

namespace {

constexpr std::int64_t kSampleCount = 1024;
// This and the constants below are in seconds.
constexpr double kRestDelay = 5;
constexpr double kFlashSeconds = 3;
constexpr double kIntroductionSeconds = 6;
constexpr double kNearEnd = 20;

// As long as the block asked of the player, so the engine is fed the same way with and without
// music. The vector is static, so drawFrame can hold a reference to it without a copy for each
// silent frame.
const std::vector<float>& silence() {
  static const std::vector<float> zeros(kSampleCount, 0.0f);
  return zeros;
}

// A monotonic clock, so that setting the system time neither delays nor hastens the rest, and the
// engine's time does not jump.
double now() { return Clock::monotonicSeconds(); }

}  // namespace

LumoView* LumoView::make(std::shared_ptr<PlayerController> controller, const Settings& settings, QWidget* parent,
                         WindowVisibility* visibility, std::optional<std::uint64_t> seed) {
  auto renderer = LumoRenderer::make();
  if (!renderer) return nullptr;
  std::optional<std::int64_t> index;
  if (settings.preset) {
    const auto& all = LumoPresets::all();
    const auto found = std::find_if(all.begin(), all.end(), [&](const LumoPreset& p) { return p.name() == *settings.preset; });
    // A name that matches none leaves the index empty, and the engine starts as if no preset had
    // been stored.
    if (found != all.end()) index = found - all.begin();
  }
  if (!seed) {
    std::uint64_t drawn = 0;
    randomBytes(&drawn, sizeof drawn);
    seed = drawn;
  }
  LumoEngine engine(LumoPresets::all(), *seed, index);
  engine.autoChange = settings.autoChange;
  return new LumoView(std::move(controller), std::move(renderer), std::move(engine), settings, parent, visibility);
}

LumoView::LumoView(std::shared_ptr<PlayerController> controller, std::unique_ptr<LumoRenderer> renderer,
                   LumoEngine engine, const Settings& settings, QWidget* parent, WindowVisibility* visibility)
    : QOpenGLWidget(parent),
      controller_(std::move(controller)),
      renderer_(std::move(renderer)),
      engine_(std::move(engine)),
      showsTrackInfo_(settings.showsTrackInfo),
      restsAt_(now() + kRestDelay),
      displayAwake_("Lumora is full screen while music plays"),
      self_(std::make_shared<LumoView*>(this)) {
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt sends move events only while a button is down, and the idle cursor would
  // miss plain pointer movement.
  setMouseTracking(true);

  // Lyrics, card and label are created in stacking order: Qt puts a later child above its earlier
  // siblings.
  lyrics_ = new LumoLyrics(this);
  lyrics_->setStyle(settings.lyricsStyle);
  lyrics_->reset();
  lyrics_->hide();

  card_ = new TrackCard(this);
  // The card covers the whole view, so it has to let the mouse through for clicks and moves to
  // reach the view.
  card_->setAttribute(Qt::WA_TransparentForMouseEvents);

  label_ = new QLabel(this);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label_->setStyleSheet("color: white; background: transparent;");
  label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* shadow = new QGraphicsDropShadowEffect(label_);
  shadow->setColor(Qt::black);
  shadow->setOffset(1, 1);
  shadow->setBlurRadius(2);
  label_->setGraphicsEffect(shadow);
  label_->hide();

  // The shared pointer owns just a pointer to the view, not the view itself. Locking it tells a
  // callback whether the view still exists and does not prolong its life.
  std::weak_ptr<LumoView*> weak = self_;
  idleCursor_.onChange = [weak] {
    if (auto self = weak.lock()) (*self)->updateCard();
  };
  host_.onCloseRequest = [weak] {
    if (auto self = weak.lock()) (*self)->setFullScreen(false, false);
  };
  controller_->source().addObserver([weak](const PlayerEvent& event) {
    auto self = weak.lock();
    if (!self) return;
    LumoView& view = **self;
    switch (event.kind) {
      case PlayerEvent::Kind::stateChanged:
        view.updateDisplayAwake();
        // The deadline moves before the clock wakes: music that stops at 100 s draws silence until
        // 105 s.
        view.restsAt_ = now() + kRestDelay;
        view.wake();
        view.updateCard();
        break;
      case PlayerEvent::Kind::trackChanged:
        if (view.showsTrackInfo_)
          view.introduce(false);
        else
          view.updateCard();
        break;
      case PlayerEvent::Kind::seeked:
        view.updateCard();
        break;
      default:
        break;
    }
  });
  controller_->playback().addObserver([weak](PlaybackEvent) {
    if (auto self = weak.lock()) (*self)->updateCard();
  });
  timer_ = std::make_unique<ViewTimer>(
      *this, 1.0 / 60,
      [weak] {
        auto self = weak.lock();
        return self && !(*self)->resting_;
      },
      [weak] {
        if (auto self = weak.lock()) {
          (*self)->frameDue_ = true;
          (*self)->update();
        }
      },
      visibility);
  timer_->windowChanged();
}

// self_ goes before the members it guards, so a late callback fails to lock and touches none of
// them. The black windows have no parent and must be deleted here; a QPointer whose window was
// already closed is null, and deleting null does nothing.
LumoView::~LumoView() {
  for (const QPointer<QWidget>& blackout : blackouts_) delete blackout.data();
  self_.reset();
  timer_.reset();
  // The renderer's per-context objects go with the widget's context.
  makeCurrent();
  renderer_.reset();
  doneCurrent();
}

bool LumoView::musicPlays() const { return controller_->source().state() == PlaybackState::playing; }

void LumoView::wake() {
  // Cleared before the timer is told, because the timer's condition reads resting_.
  resting_ = false;
  if (timer_) timer_->update();
}

void LumoView::windowChanged() {
  // timer_ is null until the end of the constructor and again once the destructor has dropped it,
  // and Qt can deliver events in between.
  if (timer_) timer_->windowChanged();
}

bool LumoView::event(QEvent* event) {
  const bool handled = QOpenGLWidget::event(event);
  if (event->type() == QEvent::ParentChange) windowChanged();
  return handled;
}

void LumoView::resizeEvent(QResizeEvent* event) {
  QOpenGLWidget::resizeEvent(event);
  // The overlays are in no layout, so they follow the view's size by hand.
  lyrics_->setGeometry(rect());
  card_->setGeometry(rect());
  restsAt_ = now() + kRestDelay;
  wake();
}

// A new context (the view moved to another window) needs nothing here: the renderer makes its
// unshared objects there on first use, and the picture lives on in the shared textures.
void LumoView::paintGL() {
  // The framebuffer is measured in device pixels: a view of 800 by 600 at a ratio of 1.5 gives a
  // target of 1200 by 900.
  const qreal ratio = devicePixelRatioF();
  const LumoRenderer::Target target{defaultFramebufferObject(), std::llround(width() * ratio),
                                    std::llround(height() * ratio)};
  // Only a tick advances the engine. Repaints for other reasons, such as a changed child widget,
  // must not make the picture run faster than the clock.
  if (frameDue_) {
    frameDue_ = false;
    drawFrame(target);
  } else {
    renderer_->redraw(target);
  }
}

void LumoView::drawFrame(const LumoRenderer::Target& target) {
  const LumoRenderer::Size size = LumoRenderer::targetSize(target.width, target.height);
  renderer_->prepare(size.width, size.height);
  const bool plays = musicPlays();
  AudioPlayer& player = controller_->playback().player();
  std::vector<float> live;
  if (plays) live = player.visualizerSamples(kSampleCount);
  const std::vector<float>& samples = plays ? live : silence();
  const double time = now();
  const LumoFrame frame = engine_.render(samples, player.samples()->sampleRate(), time, size.width, size.height);
  // A frame that could not be drawn is not counted, reports no preset and cannot start the rest,
  // so the clock goes on and the next tick tries again.
  if (!renderer_->encode(frame, target)) return;
  ++frameCount_;
  presetMayHaveChanged();
  // updateCard stores the new value in isEnding_, so this fires once for each crossing of the
  // limit, also when a seek leads back out of the last seconds.
  if (isFullScreen() && isNearEnd() != isEnding_) updateCard();
  updateLyrics();
  // If presetMayHaveChanged has just moved restsAt_ forward, this fails and the new preset gets
  // its full delay.
  if (!plays && time > restsAt_) {
    resting_ = true;
    timer_->update();
  }
}

// Called after anything that may change the preset, including each drawn frame, since the engine
// can change it by itself. The new index is stored before onChange runs, so a nested call from
// there returns at once.
void LumoView::presetMayHaveChanged() {
  if (shownPreset_ && *shownPreset_ == engine_.current()) return;
  const bool reported = shownPreset_.has_value();
  shownPreset_ = engine_.current();
  restsAt_ = now() + kRestDelay;
  wake();
  if (reported) flash(QString::fromStdString(engine_.currentName()));
  if (onChange) onChange();
}

void LumoView::nextPreset() {
  engine_.next(true);
  presetMayHaveChanged();
}

void LumoView::previousPreset() {
  engine_.previous(true);
  presetMayHaveChanged();
}

bool LumoView::select(const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  const auto& presets = engine_.presets();
  for (std::size_t i = 0; i < presets.size(); ++i) {
    // Compared as QString to ignore case beyond ASCII too. Choosing the preset already shown
    // returns true but flashes nothing.
    if (QString::fromStdString(presets[i].name()).compare(wanted, Qt::CaseInsensitive) == 0) {
      engine_.select(static_cast<std::int64_t>(i), true);
      presetMayHaveChanged();
      return true;
    }
  }
  return false;
}

void LumoView::setAutoChange(bool on) {
  if (on == engine_.autoChange) return;
  engine_.autoChange = on;
  flash(on ? "Auto-change on" : "Preset locked");
  if (onChange) onChange();
}

void LumoView::flash(const QString& text) {
  // Larger on a full screen of its own; otherwise 11 pixels.
  const double size = isFullScreen() ? std::max(11.0, height() / 45.0) : 11.0;
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(static_cast<int>(std::lround(size)));
  font.setWeight(QFont::DemiBold);
  label_->setFont(font);
  label_->setText(text);
  label_->adjustSize();
  label_->move(static_cast<int>(std::lround(width() - label_->width() - 0.6 * size)),
               static_cast<int>(std::lround(0.4 * size)));
  label_->show();
  label_->raise();
  std::weak_ptr<LumoView*> weak = self_;
  labelTimer_ = MainQueue::shared().after(kFlashSeconds, [weak] {
    if (auto self = weak.lock()) (*self)->label_->hide();
  });
}

// isHidden reads the label's own flag, so the answer does not depend on whether the view itself is
// on screen.
QString LumoView::flashText() const { return !label_->isHidden() ? label_->text() : QString(); }

void LumoView::showTrackInfo() {
  const auto& track = controller_->source().track();
  if (!track) return;
  if (isFullScreen())
    introduce(true);
  else
    flash(QString::fromStdString(track->displayTitle()));
}

void LumoView::setCover(QImage image, std::optional<URL> track) {
  if (!image.isNull() && track)
    cover_.emplace(std::move(image), std::move(*track));
  else
    cover_.reset();
  updateCard();
}

bool LumoView::isNearEnd() const {
  const ActiveSourceInterface& source = controller_->source();
  if (source.state() == PlaybackState::stopped) return false;
  const auto& track = source.track();
  // The negated comparison also turns away a length that is not a number. With 180 s of length,
  // the end is near from 160 s on, also while paused.
  if (!track || !(track->duration() > 0)) return false;
  return track->duration() - source.currentTime() <= kNearEnd;
}

void LumoView::setFullScreen(bool on, bool allScreens) {
  if (on != isFullScreen()) {
    if (on) {
      // Looked up before the move, while window() is still the window the user sees the view in.
      // Without a screen nothing is entered, which is why the code below asks isFullScreen() and
      // not `on`.
      QScreen* screen = window() && window()->screen() ? window()->screen() : QGuiApplication::primaryScreen();
      if (screen) {
        host_.enter(*this, *screen, QStringLiteral("Lumora"));
        if (allScreens) blackOutOtherScreens(screen);
        idleCursor_.watch(*this);
      }
    } else {
      host_.leave();
      for (const QPointer<QWidget>& blackout : blackouts_) delete blackout.data();
      blackouts_.clear();
      idleCursor_.stop();
    }
    // The view handles the keys itself, so it takes the focus in the window it has just moved to.
    if (window()) setFocus(Qt::OtherFocusReason);
    if (isFullScreen() && showsTrackInfo_)
      introduce(false);
    else
      updateCard();
  }
  // From here on the steps run even when the state did not change.
  updateDisplayAwake();
  if (!isFullScreen()) lyrics_->reset();
  updateLyrics();
}

void LumoView::blackOutOtherScreens(const QScreen* shown) {
  for (QScreen* other : QGuiApplication::screens()) {
    if (other == shown) continue;
    auto* black = new QWidget;
    black->setAttribute(Qt::WA_DeleteOnClose);
    black->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    black->setWindowTitle(QStringLiteral("Lumora"));
    black->setStyleSheet("background: black;");
    black->setAutoFillBackground(true);
    // winId forces the native window into being; before that windowHandle() is null and no screen
    // could be set.
    black->winId();
    black->windowHandle()->setScreen(other);
    black->setGeometry(other->geometry());
    black->showFullScreen();
    blackouts_.emplace_back(black);
  }
}

void LumoView::updateDisplayAwake() {
  const bool wanted = isFullScreen() && musicPlays();
  displayAwake_.hold(wanted);
  if (!wanted)
    saverSuspension_.reset();
  else if (!saverSuspension_)
    saverSuspension_.emplace();
}

void LumoView::introduce(bool withNext) {
  std::weak_ptr<LumoView*> weak = self_;
  introducesNext_ = withNext;
  // The callback cancels the timer first so that updateCard sees isActive() as false and can take
  // the card away.
  introduction_ = MainQueue::shared().after(kIntroductionSeconds, [weak] {
    if (auto self = weak.lock()) {
      (*self)->introduction_.cancel();
      (*self)->updateCard();
    }
  });
  updateCard();
}

// Decides from scratch whether the card shows and whether it names the next track. On a track
// change with the pointer hidden, only `introducing` holds, so the card shows without the next
// title; moving the pointer or nearing the end with a next track adds it. Both outcomes finish
// with updateLyrics, because the lyrics keep to the clearance the card leaves.
void LumoView::updateCard() {
  isEnding_ = isNearEnd();
  const ActiveSourceInterface& source = controller_->source();
  const auto& track = source.track();
  const auto hide = [this] {
    card_->hide(nullptr);
    updateLyrics();
  };
  if (!isFullScreen() || !track) return hide();
  std::optional<std::string> next;
  if (const auto item = source.upNext()) next = item->displayTitle();
  const bool introducing = introduction_.isActive();
  bool shows = false, withNext = false;
  if (showsTrackInfo_) {
    const bool wanted = idleCursor_.isShown() || (isEnding_ && next);
    shows = wanted || introducing;
    withNext = wanted || (introducing && introducesNext_);
  } else {
    // With the switch off the card still comes when asked for through showTrackInfo, which starts
    // an introduction.
    shows = introducing;
    withNext = introducing && introducesNext_;
  }
  if (!shows) return hide();
  TrackCard::Content content;
  // The cover can arrive earlier or later than the track change, so it is matched by URL before
  // use.
  if (cover_ && cover_->second == track->url()) content.cover = cover_->first;
  content.title = track->title();
  content.subtitle = trackSubtitle(*track);
  if (withNext) content.next = next;
  card_->show(content);
  updateLyrics();
}

void LumoView::setLyrics(std::shared_ptr<const Lyrics> lyrics) {
  lyrics_->setLyrics(std::move(lyrics));
  updateLyrics();
}

void LumoView::setLyricsStyle(LumoLyrics::Style style) {
  if (style == lyrics_->style()) return;
  lyrics_->setStyle(style);
  lyrics_->reset();
  if (style == LumoLyrics::Style::off) {
    flash("Lyrics off");
  } else {
    QString text = "Lyrics: " + QString::fromUtf8(LumoLyrics::rawValue(style));
    if (!lyrics_->lyrics()) text += " (no synced lyrics)";
    flash(text);
  }
  updateLyrics();
  if (onChange) onChange();
}

void LumoView::cycleLyricsStyle() {
  const auto& styles = LumoLyrics::allStyles;
  const auto at = std::find(styles.begin(), styles.end(), lyrics_->style());
  const auto index = at == styles.end() ? 0 : at - styles.begin();
  // Wraps from the last style to the first: (2 + 1) % 3 is 0. The 3 must match the number of
  // styles in allStyles.
  setLyricsStyle(styles[static_cast<std::size_t>((index + 1) % 3)]);
}

void LumoView::updateLyrics() {
  const bool hidden = !(isFullScreen() && lyrics_->style() != LumoLyrics::Style::off);
  if (lyrics_->isHidden() != hidden) lyrics_->setHidden(hidden);
  if (hidden) return;
  const ActiveSourceInterface& source = controller_->source();
  std::optional<double> time;
  // Without a time the overlay is told that no position applies, as when the player is stopped; a
  // paused player still has one.
  if (source.state() != PlaybackState::stopped) time = source.currentTime();
  lyrics_->update(time, card_->clearance());
}

}  // namespace ondrel
