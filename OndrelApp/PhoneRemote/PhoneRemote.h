// The phone remote's controller: it serves only while the user has switched it on and the
// computer is on the home network (the network whose router it first saw while switched on, or
// the one the user later marks as home). It follows network changes, starts and stops the
// server, holds the one pairing offer, checks the codes phones send, and owns the bearer key.
//
// Main thread only. Observers hear of every change of status, isEnabled, pairing and pairedAt
// (an equal value tells nobody). Network changes arrive from a NetworkWatcher on the main queue;
// re-checks follow 1 s and 5 s after a change, and every 10 s while there is no network.
//
// Preferences: "remoteEnabled", "remoteHomeNetwork"; "remoteKey" is only read, to move an old key
// into the key store. The key never reaches a log line or the preferences.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QImage>

#include "OndrelApp/PhoneRemote/RemoteServer.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Secrets/KeyStore.h"

namespace ondrel {

class ControlAPI;
class NetworkWatcher;
class PreferencesStore;

class PhoneRemote : public std::enable_shared_from_this<PhoneRemote> {
 public:
  static constexpr std::uint16_t kPort = 7317;
  static constexpr double kOfferSeconds = 300;
  static constexpr int kTries = 5;

  struct Status {
    enum class Kind { failed, off, starting, on, away, noNetwork };
    Kind kind = Kind::off;
    std::string message;  // for failed
    bool operator==(const Status&) const = default;
  };
  struct Pairing {
    std::string code;  // six digits
    double expires = 0;  // wall seconds
    bool operator==(const Pairing&) const = default;
  };

  // What tests replace; the application uses the defaults.
  struct Seams {
    std::function<std::optional<std::string>()> identity;  // default: LocalNetwork::identity
    RemoteServer::Peers peers;                             // default: Peers::defaults()
    std::shared_ptr<KeyStore> keys;                        // default: keyStore()
    std::function<std::optional<std::string>()> icon;       // default: the installed TouchIcon.png
    std::function<std::vector<std::string>()> addresses;   // default: LocalNetwork::addresses
    bool watchNetwork = true;                              // false: no netlink watcher
  };

  // Main thread. Reads "remoteEnabled", watches the network and calls update().
  static std::shared_ptr<PhoneRemote> make(PreferencesStore& defaults, std::shared_ptr<ControlAPI> api,
                                           std::uint16_t port, Seams seams);
  static std::shared_ptr<PhoneRemote> make(PreferencesStore& defaults, std::shared_ptr<ControlAPI> api,
                                           std::uint16_t port = kPort);
  ~PhoneRemote();
  PhoneRemote(const PhoneRemote&) = delete;
  PhoneRemote& operator=(const PhoneRemote&) = delete;

  const Status& status() const noexcept { return status_; }
  bool isEnabled() const noexcept { return enabled_; }
  const std::optional<Pairing>& pairing() const noexcept { return pairing_; }
  const std::optional<double>& pairedAt() const noexcept { return pairedAt_; }
  int triesLeft() const noexcept { return triesLeft_; }

  // The settings window's operations.
  void setEnabled(bool on);
  void useThisNetwork();
  void resetPairing();
  // Makes or withdraws the offer (the settings window draws the code) and sets the tries left.
  void setPairing(std::optional<Pairing> pairing);
  void setTriesLeft(int tries) noexcept { triesLeft_ = tries; }

  // "http://<host>.local:7317" (else the first IPv4 address of the primary interface); the
  // numeric form; the address with "/#pair=" and the code while there is an offer.
  std::optional<std::string> address() const;
  std::optional<std::string> numericAddress() const;
  std::optional<std::string> pairingURL() const;
  // The status as the settings window shows it.
  std::string statusText() const;

  // The server's pairing check: the key for the offer's code, once, before it expires.
  std::optional<std::string> pair(const std::string& code);
  // What the network watcher calls.
  void networkChanged();
  void update();

  std::uint64_t addObserver(std::function<void()> observer);
  void removeObserver(std::uint64_t id);

  // The QR code of a text (level M, 8-bit, a 4-module quiet zone), 8 pixels a module; null when
  // it cannot be made.
  static QImage qrCode(const std::string& text);
  // A new bearer key: 32 random bytes in URL-safe base64 without padding (43 characters).
  static std::string newKey();
  // Six digits ("%06d") of a number drawn uniformly from 0...999999.
  static std::string drawCode(const std::function<std::uint32_t()>& random = {});
  // "Port <n> is in use by another app." for EADDRINUSE; else the system's text.
  static std::string describe(std::error_code error, std::uint16_t port);
  // The application's key store for the remote's key.
  static std::shared_ptr<KeyStore> keyStore();

  // The server while serving or starting, and the port it listens on while on (for tests).
  RemoteServer* server() const noexcept { return server_.get(); }
  std::uint16_t boundPort() const noexcept { return boundPort_; }
  // The key, made and stored on first use.
  std::string key();

 private:
  PhoneRemote(PreferencesStore& defaults, std::shared_ptr<ControlAPI> api, std::uint16_t port, Seams seams);
  void startServing();
  void stopServing(Status status);
  void setStatus(Status status);
  void changed();

  PreferencesStore& defaults_;
  std::weak_ptr<ControlAPI> api_;
  std::uint16_t port_;
  Seams seams_;
  Status status_;
  bool enabled_ = false;
  std::optional<Pairing> pairing_;
  std::optional<double> pairedAt_;
  int triesLeft_ = 0;
  bool retried_ = false;
  std::uint16_t boundPort_ = 0;
  std::unique_ptr<RemoteServer> server_;
  std::unique_ptr<NetworkWatcher> watcher_;
  ScopedTimer recheck1_;
  ScopedTimer recheck5_;
  ScopedTimer waiting_;
  ScopedTimer retry_;
  std::map<std::uint64_t, std::function<void()>> observers_;
  std::uint64_t nextObserver_ = 1;
};

}  // namespace ondrel
