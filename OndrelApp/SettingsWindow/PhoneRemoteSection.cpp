/*
 * Shows the phone remote's state as rows inside content_ and turns clicks into calls on the
 * remote. The remote's observer calls rebuild(), which notes the focus, has fill() discard and
 * recreate the rows, then repairs the Tab order and the focus. While an offer is open, fill()
 * hands over to addPairingView(), whose one-second timer rewrites the countdown and rebuilds only
 * when the offer crosses its expiry. Row clicks that change the remote are posted to the main
 * queue, because the change may delete the very row whose signal is still running.
 */
#include "OndrelApp/SettingsWindow/PhoneRemoteSection.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "OndrelApp/PhoneRemote/PhoneRemote.h"
#include "OndrelApp/SettingsWindow/SettingsSections.h"
#include "OndrelApp/Windows/Dialogs.h"
#include "Platform/Foundation/Clock.h"

namespace ondrel {
namespace {

// The colour is given as a palette role, so it follows a palette change. A footnote is 0.85 of the
// label's size: 10 pt becomes 8.5 pt.
QLabel* secondary(const QString& text, QWidget* parent, bool footnote = false) {
  QLabel* label = settings::plainLabel(text, parent);
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  if (footnote) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
  }
  return label;
}

// Selection by mouse only lets the user copy the text without making the label a Tab stop.
QLabel* selectable(const QString& text, QWidget* parent) {
  QLabel* label = settings::plainLabel(text, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

PhoneRemoteSection::PhoneRemoteSection(std::shared_ptr<PhoneRemote> remote, QWidget* parent,
                                       std::function<std::uint32_t()> random)
    : QWidget(parent), remote_(std::move(remote)), random_(std::move(random)) {
  QVBoxLayout* rows = settings::frame(*this, "Phone Remote", kFooter);
  // content_ must exist before the observer is added and before the first rebuild(), as both work
  // on it. It stays for the section's life; only what is inside it is replaced.
  content_ = new QWidget(this);
  rows->addWidget(content_);
  if (remote_) {
    QPointer<PhoneRemoteSection> self(this);
    observer_ = remote_->addObserver([self] {
      if (self) self->rebuild();
    });
  }
  rebuild();
}

PhoneRemoteSection::~PhoneRemoteSection() {
  // observer_ holds a real registration only when there is a remote, hence the same test as in the
  // constructor.
  if (remote_) remote_->removeObserver(observer_);
}

// Must not run inside a signal of one of the rows, since fill() deletes them all. The observer,
// startPairing() and the countdown's timer call it.
void PhoneRemoteSection::rebuild() {
  // Keyboard focus survives the rebuild: it returns to the button of the same text, else to the
  // switch, so that the keyboard keeps its place in the form. The window's own focus counts while
  // another window (the reset confirmation) is active.
  QWidget* focus = content_->window()->focusWidget();
  const bool focused = focus && content_->isAncestorOf(focus);
  const auto* button = qobject_cast<QAbstractButton*>(focus);
  // Copied before fill() deletes the button. Without a focused button the text is empty, and the
  // focus falls to the first button.
  const QString text = focused && button ? button->text() : QString();
  fill();
  // New rows join the end of the window's focus chain; Tab must reach them where the section
  // stands, after the last control before it.
  QWidget* previous = content_->previousInFocusChain();
  // Walks backwards over the section's own rows and over widgets that Tab skips. The chain is a
  // ring, so the walk ends at content_ itself when no other widget takes Tab.
  while (previous != content_ && (!(previous->focusPolicy() & Qt::TabFocus) || content_->isAncestorOf(previous)))
    previous = previous->previousInFocusChain();
  if (previous != content_) {
    for (QWidget* row : content_->findChildren<QWidget*>()) {
      if (!(row->focusPolicy() & Qt::TabFocus)) continue;
      // Each row is hung behind the one before: with A in front, the chain becomes A, switch,
      // Pair, Reset.
      QWidget::setTabOrder(previous, row);
      previous = row;
    }
  }
  // Focus elsewhere in the window is left where it is.
  if (!focused) return;
  const QList<QAbstractButton*> buttons = content_->findChildren<QAbstractButton*>();
  if (buttons.isEmpty()) return;
  const auto same = std::find_if(buttons.begin(), buttons.end(), [&](QAbstractButton* b) { return b->text() == text; });
  // The switch is created first, so it is the front button. After "New Code" is pressed, for
  // instance, no button has that text any more and the switch gets the focus.
  QAbstractButton* next = same != buttons.end() ? *same : buttons.front();
  // New rows show on the next turn of the event loop; a hidden widget would not take the focus.
  next->show();
  next->setFocus(Qt::OtherFocusReason);
}

void PhoneRemoteSection::fill() {
  // Stopped first, so that no countdown runs on for rows that are gone; addPairingView() starts a
  // new one if needed.
  tick_.cancel();
  // A widget takes a new layout only once the old one is gone. Deleting the layout leaves its
  // widgets alive, so they are deleted separately.
  delete content_->layout();
  // Direct children only: a deeper widget dies with its parent and would otherwise be deleted
  // twice.
  qDeleteAll(content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  auto* rows = new QVBoxLayout(content_);
  rows->setContentsMargins(0, 0, 0, 0);
  if (!remote_) {
    rows->addWidget(secondary("Unavailable: Ondrel's control API didn't start.", content_));
    return;
  }
  PhoneRemote& remote = *remote_;
  auto* toggle = new QCheckBox("Control Ondrel from a phone", content_);
  // Set before the connection is made, so that showing the state does not count as a click.
  toggle->setChecked(remote.isEnabled());
  // Handlers hold the remote weakly, so a call still queued when the remote goes does nothing.
  std::weak_ptr<PhoneRemote> weak = remote_;
  QObject::connect(toggle, &QCheckBox::toggled, content_, [weak](bool on) {
    // Posted: the switch's own signal must not see its row rebuilt under it.
    MainQueue::shared().post([weak, on] {
      if (auto r = weak.lock()) r->setEnabled(on);
    });
  });
  rows->addWidget(toggle);

  auto* statusRow = new QHBoxLayout();
  statusRow->addWidget(settings::plainLabel("Status", content_));
  QLabel* status = selectable(QString::fromStdString(remote.statusText()), content_);
  status->setObjectName("status");
  status->setAlignment(Qt::AlignRight | Qt::AlignTop);
  statusRow->addWidget(status, 1);
  rows->addLayout(statusRow);

  using Kind = PhoneRemote::Status::Kind;
  if (remote.status().kind == Kind::away) {
    auto* home = new QPushButton("Make This My Home Network", content_);
    QObject::connect(home, &QPushButton::clicked, content_, [weak] {
      MainQueue::shared().post([weak] {
        if (auto r = weak.lock()) r->useThisNetwork();
      });
    });
    rows->addWidget(home);
  }
  if (remote.status().kind == Kind::on) {
    // addPairingView() dereferences both values, so both must be present; otherwise the two
    // buttons are shown.
    if (remote.pairing() && remote.pairingURL()) {
      addPairingView(*rows);
    } else {
      auto* buttons = new QHBoxLayout();
      auto* pair = new QPushButton("Pair a Phone…", content_);
      auto* reset = new QPushButton("Reset Pairing…", content_);
      QPointer<PhoneRemoteSection> self(this);
      QObject::connect(pair, &QPushButton::clicked, content_, [self] {
        MainQueue::shared().post([self] {
          if (self) self->startPairing();
        });
      });
      QObject::connect(reset, &QPushButton::clicked, content_, [self] {
        // Not posted: this only opens a dialog and leaves the rows alone.
        if (self) self->confirmReset();
      });
      buttons->addWidget(pair);
      buttons->addStretch(1);
      buttons->addWidget(reset);
      rows->addLayout(buttons);
      // Judged when the rows are built: a pairing 59 s old gets the note, one 60 s old does not.
      if (remote.pairedAt() && Clock::wallSeconds() - *remote.pairedAt() < 60)
        rows->addWidget(secondary("A phone paired just now.", content_));
    }
  }
}

// Needs a remote with both a pairing and its URL, which fill() has checked.
void PhoneRemoteSection::addPairingView(QVBoxLayout& rows) {
  PhoneRemote& remote = *remote_;
  const PhoneRemote::Pairing pairing = *remote.pairing();
  const std::string url = *remote.pairingURL();
  // Whole seconds, cut towards zero: 299.7 gives 299, while 0.6 gives 0 and already counts as
  // expired.
  const auto left = static_cast<long long>(std::trunc(pairing.expires - Clock::wallSeconds()));
  // Remembers which form is on show, for the timer to compare with.
  expiredShown_ = left < 1;

  auto* row = new QHBoxLayout();
  row->setSpacing(16);
  row->setContentsMargins(0, 4, 0, 4);
  if (left > 0) {
    QImage code = PhoneRemote::qrCode(url);
    if (!code.isNull()) {
      auto* picture = new QLabel(content_);
      picture->setObjectName("qr");
      // Fast scaling keeps the edges of the code's squares hard; smooth scaling would blur them.
      picture->setPixmap(QPixmap::fromImage(code.scaled(150, 150, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
      row->addWidget(picture, 0, Qt::AlignTop);
    }
  }
  auto* column = new QVBoxLayout();
  column->setSpacing(8);
  std::weak_ptr<PhoneRemote> weak = remote_;
  QPointer<PhoneRemoteSection> self(this);
  if (left < 1) {
    column->addWidget(secondary("The code expired.", content_));
    auto* again = new QPushButton("New Code", content_);
    QObject::connect(again, &QPushButton::clicked, content_, [self] {
      MainQueue::shared().post([self] {
        if (self) self->startPairing();
      });
    });
    column->addWidget(again, 0, Qt::AlignLeft);
  } else {
    QLabel* hint = settings::plainLabel("Scan with the phone's camera, or open the address and type the code.", content_);
    hint->setWordWrap(true);
    column->addWidget(hint);
    QLabel* code = selectable(QString::fromStdString(pairing.code), content_);
    code->setObjectName("code");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 1.6);
    code->setFont(mono);
    column->addWidget(code);
    // Seconds are padded to two digits: 299 reads 4:59 and 65 reads 1:05.
    QLabel* countdown = secondary(QString("Works once, for %1:%2").arg(left / 60).arg(left % 60, 2, 10, QChar('0')), content_);
    countdown->setObjectName("countdown");
    column->addWidget(countdown);
    column->addWidget(
        secondary("To add it to the home screen, pair from the home screen icon: it keeps its own storage.", content_, true));
  }
  auto* done = new QPushButton("Done", content_);
  QObject::connect(done, &QPushButton::clicked, content_, [weak] {
    MainQueue::shared().post([weak] {
      if (auto r = weak.lock()) r->setPairing(std::nullopt);
    });
  });
  column->addWidget(done, 0, Qt::AlignLeft);
  row->addLayout(column, 1);
  rows.addLayout(row);

  // Every second: the countdown, and the whole view when the code runs out.
  tick_ = MainQueue::shared().repeat(1, [self] {
    if (!self || !self->remote_ || !self->remote_->pairing()) return;
    // Read afresh on each tick, since the offer may have been replaced since the rows were built.
    const PhoneRemote::Pairing now = *self->remote_->pairing();
    const auto remaining = static_cast<long long>(std::trunc(now.expires - Clock::wallSeconds()));
    // Catches both directions: a live offer running out, and a fresh one replacing an expired one.
    // rebuild() deletes these rows and renews tick_, so the tick ends right after it.
    if ((remaining < 1) != self->expiredShown_) {
      self->rebuild();
      return;
    }
    // The expired form has no such label, and then there is nothing to update.
    if (auto* countdown = self->content_->findChild<QLabel*>("countdown"))
      countdown->setText(QString("Works once, for %1:%2").arg(remaining / 60).arg(remaining % 60, 2, 10, QChar('0')));
  });
}

QMessageBox* PhoneRemoteSection::resetConfirmation() const { return confirmation_; }

void PhoneRemoteSection::startPairing() {
  if (!remote_) return;
  remote_->setTriesLeft(PhoneRemote::kTries);
  // Replaces any earlier offer; the expiry is a wall-clock time, which the countdown is measured
  // against.
  remote_->setPairing(PhoneRemote::Pairing{PhoneRemote::drawCode(random_), Clock::wallSeconds() + PhoneRemote::kOfferSeconds});
  // A new code of an equal offer changes nothing visible; after expiry it must show again.
  rebuild();
}

void PhoneRemoteSection::confirmReset() {
  // One confirmation at a time. The box deletes itself on closing, which clears confirmation_ and
  // lets the next one open.
  if (confirmation_) return;
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle("Reset pairing?");
  box->setText("Reset pairing?");
  box->setInformativeText("Every paired phone stops working until it pairs again.");
  QPushButton* reset = box->addButton("Reset Pairing", QMessageBox::DestructiveRole);
  box->addButton(QMessageBox::Cancel);
  // Return cancels, so a reset takes a deliberate choice.
  box->setDefaultButton(QMessageBox::Cancel);
  std::weak_ptr<PhoneRemote> weak = remote_;
  // open() returns at once, so the answer arrives here. The box is a child of the section and not
  // of content_, so it survives the rebuilding of the rows.
  QObject::connect(box, &QMessageBox::buttonClicked, box, [weak, reset](QAbstractButton* clicked) {
    if (clicked != reset) return;
    if (auto r = weak.lock()) r->resetPairing();
  });
  followOndrelsPlacement(*box);
  confirmation_ = box;
  box->open();
}

}  // namespace ondrel
