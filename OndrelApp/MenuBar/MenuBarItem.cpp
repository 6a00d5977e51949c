/*
 * Puts the player in the desktop's tray and keeps the icon, tooltip and menu in step with
 * playback, the sleep timer and the album art. make() builds the menu in one of two layouts,
 * subscribes to the sources, draws the first label and arms the sleep tick. Later changes reach
 * update() through observers; it redraws the icon only for a changed label and refreshes the menu
 * only while that is open, so opening the menu refreshes it as well. The observers hold a weak
 * pointer and do nothing once the item is gone.
 */
#include "OndrelApp/MenuBar/MenuBarItem.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidgetAction>

#include <cmath>

#include "OndrelApp/DockIcon/WindowIcon.h"
#include "OndrelApp/MainWindow/MainMenu.h"
#include "OndrelApp/MenuBar/MenuViews.h"
#include "OndrelApp/Player/PlayerController.h"
#include "OndrelApp/TrackCard/DesktopTrackCard.h"
#include "OndrelApp/Windows/CommandRouter.h"

namespace ondrel {

namespace {

// Height in pixels for the label while the tray reports none, as Qt does for an icon not yet
// shown; make() draws the first label in that state.
constexpr int fallbackHeight = 22;

// Whether Qt will show the icon as a StatusNotifierItem (and export its menu over D-Bus): a
// watcher on the session bus that reports a registered host.
bool statusNotifierHost() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString watcher = "org.kde.StatusNotifierWatcher";
  if (!bus.interface()->isServiceRegistered(watcher)) return false;
  QDBusInterface properties(watcher, "/StatusNotifierWatcher", watcher, bus);
  // A property that cannot be read comes back as an invalid variant, which toBool() turns into
  // false, so the widget layout is used.
  return properties.property("IsStatusNotifierHostRegistered").toBool();
}

}  // namespace

std::shared_ptr<MenuBarItem> MenuBarItem::make(std::shared_ptr<PlayerController> controller,
                                               std::shared_ptr<AlbumArtInterface> albumArt, Settings settings,
                                               Options options) {
  std::shared_ptr<MenuBarItem> item(
      new MenuBarItem(std::move(controller), std::move(albumArt), settings, std::move(options)));
  // build() and wire() call weak_from_this(), which is empty until a shared_ptr owns the object,
  // so neither can run in the constructor. The icon gets its picture before it is shown, and the
  // tick comes last because scheduleSleepTick() arms nothing for a hidden icon.
  item->build();
  item->wire();
  item->update();
  item->item_->setVisible(item->isVisible());
  item->scheduleSleepTick();
  return item;
}

MenuBarItem::MenuBarItem(std::shared_ptr<PlayerController> controller, std::shared_ptr<AlbumArtInterface> albumArt,
                         Settings settings, Options options)
    : controller_(std::move(controller)),
      albumArt_(std::move(albumArt)),
      settings_(settings),
      options_(std::move(options)) {
  // Decided once: build() lays out the menu by this flag, and a host that appears later does not
  // change it.
  exportsMenu_ = options_.exportsMenu ? *options_.exportsMenu : statusNotifierHost();
}

MenuBarItem::~MenuBarItem() {
  // menu_ is declared after item_ and so is destroyed before it; the icon lets go of the menu here
  // first. item_ is null if build() never ran.
  if (item_) item_->setContextMenu(nullptr);
}

void MenuBarItem::build() {
  item_ = std::make_unique<QSystemTrayIcon>();
  menu_ = std::make_unique<QMenu>();
  QMenu& menu = *menu_;

  if (exportsMenu_) {
    // Here the transport is never put in the menu: it serves as logic only, and plain actions call
    // it.
    ownTransport_ = std::make_unique<MenuTransport>(controller_);
    transport_ = ownTransport_.get();
    cardItem_ = menu.addAction(QString());
    cardItem_->setEnabled(false);
    MenuTransport* transport = transport_;
    menu.addAction("Previous", [transport] { transport->previous(); });
    playPauseItem_ = menu.addAction("Play", [transport] { transport->playOrPause(); });
    menu.addAction("Stop", [transport] { transport->stop(); });
    menu.addAction("Next", [transport] { transport->next(); });
  } else {
    auto* cardRow = new QWidgetAction(&menu);
    card_ = new MenuTrackCard();
    // The QWidgetAction takes ownership of the widget, so card_ and, below, transport_ are
    // borrowed pointers.
    cardRow->setDefaultWidget(card_);
    menu.addAction(cardRow);
    cardItem_ = cardRow;
    auto* transportRow = new QWidgetAction(&menu);
    transport_ = new MenuTransport(controller_);
    transportRow->setDefaultWidget(transport_);
    menu.addAction(transportRow);
  }
  QMenu* owner = &menu;
  transport_->onCloseMenu = [owner] { owner->hide(); };

  menu.addSeparator();
  menu.addAction(CommandRouter::commandAction("Stop After Current Track", "toggleStopAfterCurrent:", 0, {}, &menu));
  menu.actions().back()->setShortcut(QKeySequence(Qt::MetaModifier | Qt::Key_V));
  QMenu* sleep = MainMenu::sleepMenu();
  // The flags are passed along because setParent() without them clears the window type, and the
  // submenu would no longer be a popup.
  sleep->setParent(&menu, sleep->windowFlags());
  menu.addMenu(sleep)->setText("Sleep Timer");
  menu.addSeparator();
  std::weak_ptr<MenuBarItem> weak = weak_from_this();
  menu.addAction("Show Ondrel", [weak] {
    if (auto self = weak.lock(); self && self->onShowOndrel) self->onShowOndrel();
  });
  showsTrackItem_ = menu.addAction("Show Track in Menu Bar", [weak] {
    if (auto self = weak.lock()) self->toggleShowsTrack();
  });
  showsTrackItem_->setCheckable(true);
  if (options_.controlsMenu) {
    menu.addSeparator();
    QMenu* controls = menu.addMenu("Controls");
    // Shared by all runs of the handler, to remember the last menu between openings. The QPointer
    // is null at the first opening and after the menu is deleted elsewhere, and deleting null does
    // nothing.
    auto previous = std::make_shared<QPointer<QMenu>>();
    QObject::connect(controls, &QMenu::aboutToShow, controls, [weak, controls, previous] {
      auto self = weak.lock();
      if (!self) return;
      // Refilled each time: the items of a new controls menu move into this one, and the menu
      // that held the last ones goes.
      for (QAction* old : controls->actions()) controls->removeAction(old);
      delete previous->data();
      QMenu* made = self->options_.controlsMenu();
      *previous = made;
      if (!made) return;
      // addAction() does not take ownership of an action, so the menu that made the items stays
      // alive as a child until the next opening.
      made->setParent(controls, made->windowFlags());
      for (QAction* action : made->actions()) controls->addAction(action);
    });
    CommandRouter::shared().validateOnShow(*controls);
  }
  CommandRouter::shared().validateOnShow(menu);
  QObject::connect(&menu, &QMenu::aboutToShow, &menu, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // While this is false, changes of track, state and cover pass the menu by, so each opening has
    // to fill it.
    self->isMenuOpen_ = true;
    self->refreshMenu();
  });
  QObject::connect(&menu, &QMenu::aboutToHide, &menu, [weak] {
    if (auto self = weak.lock()) self->isMenuOpen_ = false;
  });
  item_->setContextMenu(&menu);
  // A plain click opens the same menu at the pointer.
  QObject::connect(item_.get(), &QSystemTrayIcon::activated, item_.get(),
                   [owner](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) owner->popup(QCursor::pos());
                   });
}

void MenuBarItem::wire() {
  std::weak_ptr<MenuBarItem> weak = weak_from_this();
  controller_->source().addObserver([weak](const PlayerEvent& event) {
    if (event.kind != PlayerEvent::Kind::stateChanged && event.kind != PlayerEvent::Kind::trackChanged) return;
    if (auto self = weak.lock()) self->update();
  });
  controller_->sleepTimer().addObserver([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->update();
    // A tick armed for the old remaining time would wake at the wrong moment.
    self->scheduleSleepTick();
  });
  if (albumArt_) {
    albumArt_->addObserver([weak] {
      if (auto self = weak.lock(); self && self->isMenuOpen_) self->refreshMenu();
    });
  }
}

bool MenuBarItem::isVisible() const {
  const auto stored = settings_.defaults().object("menuBarItemVisible");
  // A missing value or one of another type counts as visible; get<bool>() is reached only for a
  // real boolean.
  return !(stored && stored->is_boolean()) || stored->get<bool>();
}

void MenuBarItem::setVisible(bool visible) {
  settings_.defaults().set("menuBarItemVisible", visible);
  item_->setVisible(visible);
}

void MenuBarItem::update() {
  const MenuBarLabel next =
      MenuBarLabel::make(*controller_, controller_->sleepTimer().remaining(), settings_.menuBarShowsTrack());
  // label_ is empty at first, so the first call draws in any case.
  if (!label_ || *label_ != next) {
    label_ = next;
    const int trayHeight = item_->geometry().height();
    item_->setIcon(QIcon(QPixmap::fromImage(next.image(trayHeight > 0 ? trayHeight : fallbackHeight))));
    ++iconSets_;
  }
  QString tooltip = "Ondrel";
  if (const TrackInfo* track = controller_->source().tooltipTrack()) {
    std::string text = track->title();
    if (track->artist()) text += " \u2014 " + *track->artist();
    tooltip = QString::fromStdString(text);
  }
  item_->setToolTip(tooltip);
  if (isMenuOpen_) refreshMenu();
}

QImage MenuBarItem::coverFor(const TrackInfo& track) const {
  if (!albumArt_ || albumArt_->trackURL() != track.url()) return {};
  return albumArt_->image();
}

void MenuBarItem::refreshMenu() {
  const std::optional<TrackInfo>& track = controller_->source().track();
  cardItem_->setVisible(track.has_value());
  if (track) {
    const QImage cover = coverFor(*track);
    const std::string subtitle = trackSubtitle(*track);
    if (card_) {
      card_->show(track->title(), subtitle, cover);
    } else {
      cardItem_->setText(QString::fromStdString(subtitle.empty() ? track->title()
                                                                 : track->title() + " \u2014 " + subtitle));
      cardItem_->setIcon(cover.isNull() ? WindowIcon::standard() : QIcon(QPixmap::fromImage(cover)));
    }
  }
  // showPlayPause() reads isPlaying, so the flag is set first.
  transport_->isPlaying = controller_->source().state() == PlaybackState::playing;
  transport_->showPlayPause();
  if (playPauseItem_) playPauseItem_->setText(transport_->isPlaying ? "Pause" : "Play");
  showsTrackItem_->setChecked(settings_.menuBarShowsTrack());
}

void MenuBarItem::toggleShowsTrack() {
  settings_.defaults().set("menuBarShowsTrack", !settings_.menuBarShowsTrack());
  update();
  scheduleSleepTick();
  // A click has already flipped the checkable action's mark, and update() corrects it only in an
  // open menu, so it is set from the stored value here.
  showsTrackItem_->setChecked(settings_.menuBarShowsTrack());
}

void MenuBarItem::scheduleSleepTick() {
  sleepTick_ = ScopedTimer();
  const std::optional<double> remaining = controller_->sleepTimer().remaining();
  // With the track setting off the label shows the moon without minutes, which does not change as
  // time runs, so no tick is needed.
  if (!item_->isVisible() || !settings_.menuBarShowsTrack() || !remaining) return;
  const double r = *remaining;
  const auto s = static_cast<std::int64_t>(std::max(0.0, r));
  // Rounds up to minutes exactly as MenuBarLabel::make() does; the two must agree, or the tick
  // would miss the change of the label.
  const std::int64_t m = (s + 59) / 60;
  // The label drops to m - 1 once the whole seconds reach (m - 1) * 60, that is, when r falls
  // below m * 60 - 59. With r = 125.5, m is 3 and the limit 121, so the delay is 4.5 + 0.05; at
  // 120.95 left the label reads 2. The extra 0.05 puts the wake-up just past the limit.
  const double delay = std::max(0.0, r - static_cast<double>(m * 60 - 59)) + 0.05;
  std::weak_ptr<MenuBarItem> weak = weak_from_this();
  sleepTick_ = MainQueue::shared().after(delay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->update();
    self->scheduleSleepTick();
  });
}

}  // namespace ondrel
