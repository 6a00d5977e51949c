// A component that owns one of the user's switches (the desktop track card, the animated taskbar
// icon, Lumora in place of the screen saver), as the settings window sees it: it shows the
// switch's state and changes it only through the owner, which stores the preference and applies
// the change itself.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace ondrel {

class SwitchOwner {
 public:
  virtual ~SwitchOwner() = default;
  virtual bool isEnabled() const = 0;
  // Sets the switch, stores its preference and applies the change; observers hear of a change.
  virtual void setEnabled(bool on) = 0;
  // Called after each change of isEnabled with the new value, for the owner's life.
  virtual void addEnabledObserver(std::function<void(bool)> observer) = 0;
};

// The switch of an owner that has these three operations of its own (DesktopTrackCard, DockIcon).
template <class Owner>
class SwitchOwnerOf final : public SwitchOwner {
 public:
  explicit SwitchOwnerOf(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}
  bool isEnabled() const override { return owner_->isEnabled(); }
  void setEnabled(bool on) override { owner_->setEnabled(on); }
  void addEnabledObserver(std::function<void(bool)> observer) override {
    owner_->addEnabledObserver(std::move(observer));
  }

 private:
  std::shared_ptr<Owner> owner_;
};

// None for none.
template <class Owner>
std::shared_ptr<SwitchOwner> switchOwner(std::shared_ptr<Owner> owner) {
  if (!owner) return nullptr;
  return std::make_shared<SwitchOwnerOf<Owner>>(std::move(owner));
}

}  // namespace ondrel
