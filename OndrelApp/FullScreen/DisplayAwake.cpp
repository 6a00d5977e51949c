/*
 * Holds at most one screen saver cookie, asked for asynchronously and asked for again by a
 * repeating timer while none is held. Whether holding is wanted is stored nowhere but in that
 * timer, so hold() must start or cancel it before it touches the cookie. Replies and ticks reach
 * the object through a weak pointer to self_, whose content the destructor nulls.
 */
#include "OndrelApp/FullScreen/DisplayAwake.h"

namespace ondrel {

DisplayAwake::DisplayAwake(std::string reason, double renewalInterval, QDBusConnection bus)
    : reason_(std::move(reason)),
      renewalInterval_(renewalInterval),
      inhibitor_(std::move(bus)),
      self_(std::make_shared<DisplayAwake*>(this)) {
  // Only a cookie granted by the vanished owner is dropped; the next tick then asks again.
  inhibitor_.onOwnerChange = [this](const QString& previous) {
    if (cookie_ && cookie_->owner == previous) cookie_.reset();
  };
}

DisplayAwake::~DisplayAwake() {
  *self_ = nullptr;
  if (cookie_) inhibitor_.uninhibit(cookie_->value);
}

void DisplayAwake::hold(bool wanted) {
  if (wanted == isWanted()) return;
  if (wanted) {
    std::weak_ptr<DisplayAwake*> weak = self_;
    renewal_ = MainQueue::shared().repeat(renewalInterval_, [weak] {
      if (auto self = weak.lock(); self && *self) (*self)->renew();
    });
    inhibit();
    return;
  }
  renewal_.cancel();
  if (cookie_) inhibitor_.uninhibit(cookie_->value);
  cookie_.reset();
}

void DisplayAwake::renew() {
  if (!cookie_) inhibit();
}

void DisplayAwake::inhibit() {
  // One request at a time: after a quick hold(false) and hold(true) the reply still under way
  // serves the new wish.
  if (asking_) return;
  asking_ = true;
  std::weak_ptr<DisplayAwake*> weak = self_;
  inhibitor_.inhibit(QStringLiteral("Ondrel"), QString::fromStdString(reason_),
                     [weak](std::optional<ScreenSaverInhibitor::Cookie> cookie) {
                       auto self = weak.lock();
                       if (!self || !*self) return;
                       DisplayAwake& awake = **self;
                       awake.asking_ = false;
                       if (!cookie) return;
                       // Holding ended while the answer was on its way, or another cookie is held.
                       if (!awake.isWanted() || awake.cookie_)
                         awake.inhibitor_.uninhibit(cookie->value);
                       else
                         awake.cookie_ = std::move(cookie);
                     });
}

}  // namespace ondrel
