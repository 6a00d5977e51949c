/*
 * Introduces each new track with a small card at the lower left of the screen that holds the
 * pointer, and hides it again after shownSeconds. Events of the active source lead to introduce(),
 * which waits until the track plays, then fills, places and raises a window made on first need. A
 * cover that arrives late refills a card still on show. The card must be owned by a shared
 * pointer, because its observers, timer and hide callback hold weak ones.
 */
#include "OndrelApp/TrackCard/DesktopTrackCard.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/Windows/WindowLevels.h"
#include "Platform/Desktop/X11Desktop.h"

namespace ondrel {

std::string trackSubtitle(const TrackInfo& track) {
  std::string text;
  // A missing part brings no dash with it: an artist without an album gives just the artist.
  for (const auto& part : {track.artist(), track.album()}) {
    if (!part) continue;
    if (!text.empty()) text += " \u2014 ";
    text += *part;
  }
  return text;
}

std::shared_ptr<DesktopTrackCard> DesktopTrackCard::make(std::shared_ptr<PlayerController> controller,
                                                         std::shared_ptr<AlbumArtInterface> albumArt,
                                                         Settings settings, bool showsWindow,
                                                         std::function<bool()> namesTrack) {
  std::shared_ptr<DesktopTrackCard> card(new DesktopTrackCard(std::move(controller), std::move(albumArt), settings,
                                                              showsWindow, std::move(namesTrack)));
  // Not done in the constructor, where weak_from_this() would still be empty and the observers
  // would never reach the card.
  card->wire();
  return card;
}

DesktopTrackCard::DesktopTrackCard(std::shared_ptr<PlayerController> controller,
                                   std::shared_ptr<AlbumArtInterface> albumArt, Settings settings, bool showsWindow,
                                   std::function<bool()> namesTrack)
    : controller_(std::move(controller)),
      albumArt_(std::move(albumArt)),
      settings_(settings),
      showsWindow_(showsWindow),
      namesTrack_(std::move(namesTrack)),
      isEnabled_(settings_.desktopShowsTrack()),
      ownCard_(std::make_unique<TrackCard>()) {
  card_ = ownCard_.get();
  card_->setMeasure(measure);
}

// Once the window exists it is the card widget's parent and deletes it too; before that, ownCard_
// does.
DesktopTrackCard::~DesktopTrackCard() { delete window_.data(); }

void DesktopTrackCard::wire() {
  std::weak_ptr<DesktopTrackCard> weak = weak_from_this();
  controller_->source().addObserver([weak](const PlayerEvent& event) {
    auto self = weak.lock();
    if (!self) return;
    if (event.kind == PlayerEvent::Kind::trackChanged) {
      // Set only by a track change, so resuming the same track after a pause does not introduce it
      // again.
      self->isNew_ = true;
      self->introduce();
    } else if (event.kind == PlayerEvent::Kind::stateChanged) {
      self->introduce();
    }
  });
  if (albumArt_) {
    albumArt_->addObserver([weak] {
      if (auto self = weak.lock()) self->lateCover();
    });
  }
}

void DesktopTrackCard::setEnabled(bool on) {
  // Observers hear real changes only, while the setting is written every time. Switching on shows
  // nothing until the next introduction.
  if (on != isEnabled_) {
    isEnabled_ = on;
    for (const auto& observer : enabledObservers_) observer(on);
  }
  settings_.defaults().set("desktopShowsTrack", on);
  if (!on) hide();
}

void DesktopTrackCard::introduce() {
  if (!isNew_) return;
  // A track that changed while paused or stopped is introduced when it starts playing.
  if (controller_->source().state() != PlaybackState::playing) return;
  // Used up before the checks below, so a track skipped because the card is off or the track is
  // named elsewhere does not pop up at a later resume.
  isNew_ = false;
  if (!isEnabled_ || (namesTrack_ && namesTrack_())) return hide();
  const std::optional<TrackInfo>& current = controller_->source().track();
  if (!current) return hide();
  track_ = current;
  if (!window_ && showsWindow_) makeWindow();
  // Comes before place(), which needs the window's final height to set it on the bottom edge.
  fill();
  place();
  if (window_) {
    window_->show();
    window_->raise();
  }
  std::weak_ptr<DesktopTrackCard> weak = weak_from_this();
  hideTimer_ = MainQueue::shared().after(shownSeconds, [weak] {
    if (auto self = weak.lock()) self->hide();
  });
}

void DesktopTrackCard::fill() {
  if (!track_) return;
  TrackCard::Content content;
  // Art of another track is left out; lateCover() fills it in when the right one arrives.
  if (albumArt_ && albumArt_->trackURL() == track_->url()) content.cover = albumArt_->image();
  content.title = track_->title();
  content.subtitle = trackSubtitle(*track_);
  card_->show(content);
  if (!window_) return;
  const QRectF panel = card_->geometry().panel;
  const QRect frame = window_->geometry();
  const int width = static_cast<int>(std::ceil(panel.right())), height = static_cast<int>(std::ceil(panel.bottom()));
  // The origin (lower left) stays where it is.
  window_->setGeometry(frame.x(), frame.y() + frame.height() - height, width, height);
  card_->setGeometry(0, 0, width, height);
  if (!desktop::hasCompositor()) {
    // No translucency without a compositor: the margin and the corners stay the desktop's.
    QPainterPath shape;
    const double radius = 0.12 * card_->geometry().unit;
    // The panel is measured from the bottom up and the mask from the top down. A panel at y 10
    // with height 80 makes the window 90 high and lands at 90 - 10 - 80 = 0, leaving the margin
    // below.
    shape.addRoundedRect(QRectF(panel.x(), height - panel.y() - panel.height(), panel.width(), panel.height()), radius,
                         radius);
    window_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
  }
  window_->update();
}

void DesktopTrackCard::lateCover() {
  if (!card_->shown() || !track_ || !albumArt_ || albumArt_->trackURL() != track_->url()) return;
  fill();
}

void DesktopTrackCard::hide() {
  // Stops a pending timeout, so one from an earlier introduction cannot act on a later card.
  hideTimer_.cancel();
  hideTimer_ = ScopedTimer();
  std::weak_ptr<DesktopTrackCard> weak = weak_from_this();
  card_->hide([weak] {
    auto self = weak.lock();
    if (self && self->window_) self->window_->hide();
  });
}

void DesktopTrackCard::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                          Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
  window->setObjectName("desktopTrackCard");
  window->setWindowTitle("Ondrel Track Card");
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Ownership passes to the window, so the card is deleted once; card_ stays usable as a plain
  // pointer.
  ownCard_.release()->setParent(window);
  card_->show();
  // Forces the native window into being, so that windowHandle() is there before the first show.
  window->winId();
  // Before each show: the window manager erases the state when the window is withdrawn.
  struct Keeper final : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show)
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->windowHandle())
          desktop::setNotificationWindow(*widget->windowHandle());
      // False lets the show event continue to the widget.
      return false;
    }
  };
  window->installEventFilter(new Keeper(window));
  setStacking(*window, WindowStacking{windowlevel::floating, true, false, false});
  window_ = window;
}

void DesktopTrackCard::place() {
  if (!window_) return;
  QScreen* screen = nullptr;
  const QPoint pointer = QCursor::pos();
  for (QScreen* candidate : QGuiApplication::screens())
    if (candidate->geometry().contains(pointer)) {
      screen = candidate;
      break;
    }
  // A pointer outside every screen falls back to the primary one; with no screen at all the window
  // stays where it is.
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect visible = screen->availableGeometry();
  // The available area leaves out desktop panels. With an area from 0 to 1040 and a window 120
  // high, y becomes 920.
  window_->move(visible.x(), visible.y() + visible.height() - window_->height());
}

}  // namespace ondrel
