// The settings window's "Phone Remote" section: the switch, the status and addresses, the
// button that makes this network home, and the pairing of a phone (a one-time six-digit code with
// its QR code and countdown) and the reset of all pairings.
//
// Main thread only. The section reads the remote's observable state and rebuilds its rows on
// every change; while an offer is shown it re-evaluates it every second on the main queue's clock.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Foundation/MainQueue.h"

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace ondrel {

class PhoneRemote;

class PhoneRemoteSection : public QWidget {
 public:
  // `remote` none: the control API did not start. `random` draws the pairing codes (default: the
  // system's secure source).
  explicit PhoneRemoteSection(std::shared_ptr<PhoneRemote> remote, QWidget* parent = nullptr,
                              std::function<std::uint32_t()> random = {});
  ~PhoneRemoteSection() override;

  // "Pair a Phone…" and "New Code": a new offer of 300 s with 5 tries.
  void startPairing();
  // The open "Reset pairing?" confirmation, if any (for tests).
  QMessageBox* resetConfirmation() const;

  static constexpr const char* kFooter =
      "A web page that plays, pauses, skips and searches from a phone on your home network. It's off on "
      "other networks. It uses plain HTTP: the key crosses your Wi-Fi unencrypted, so keep it to networks you "
      "trust. If a firewall guards this computer, let it allow Ondrel's incoming connections.";

 private:
  void rebuild();
  void fill();
  void addPairingView(QVBoxLayout& rows);
  void confirmReset();

  std::shared_ptr<PhoneRemote> remote_;
  std::function<std::uint32_t()> random_;
  std::uint64_t observer_ = 0;
  QWidget* content_ = nullptr;
  ScopedTimer tick_;
  bool expiredShown_ = false;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace ondrel
