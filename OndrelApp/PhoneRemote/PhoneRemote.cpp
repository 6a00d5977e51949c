/*
 * Decides when the phone remote's server runs, and pairs phones with it. The switch, network
 * changes and timers all lead to update, which compares the current network's identity with the
 * stored home network and starts or stops the server. A phone trades a short-lived code for the
 * lasting key through pair. Status and pairing changes go through setters that tell the observers
 * only of real differences. Callbacks hold weak references, so a late one finds nothing once the
 * object is gone.
 */
#include "OndrelApp/PhoneRemote/PhoneRemote.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Dialogs/InstallTree.h"
#include "OndrelApp/PhoneRemote/LocalNetwork.h"
#include "OndrelApp/PhoneRemote/RemoteRules.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Preferences.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Network/NetworkWatcher.h"

namespace ondrel {
namespace {

constexpr const char* kEnabled = "remoteEnabled";
constexpr const char* kHome = "remoteHomeNetwork";
constexpr const char* kOldKey = "remoteKey";

// Random bytes, or the end of the program: a key or code without randomness would be guessable.
void secureRandom(void* bytes, std::size_t count) {
  try {
    randomBytes(bytes, count);
  } catch (const std::system_error&) {
    logFault("No randomness for the phone remote's key");
    std::fputs("No randomness for the phone remote's key\n", stderr);
    std::abort();
  }
}

// A missing, unreadable or empty file gives none, so the server starts without an icon instead of
// failing.
std::optional<std::string> installedIcon() {
  std::filesystem::path file =
      InstallTree::resources(InstallTree::root(InstallTree::runningExecutable())) / "TouchIcon.png";
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in || bytes.str().empty()) return std::nullopt;
  return bytes.str();
}

}  // namespace

std::shared_ptr<KeyStore> PhoneRemote::keyStore() {
  return std::make_shared<KeyStore>("app.ondrel.Ondrel.PhoneRemote", "Ondrel phone remote key",
                                    Folders::dataHome() / "Ondrel" / "PhoneRemote" / "key");
}

std::shared_ptr<PhoneRemote> PhoneRemote::make(PreferencesStore& defaults, std::shared_ptr<ControlAPI> api,
                                               std::uint16_t port) {
  return make(defaults, std::move(api), port, Seams{});
}

// Fills the unset seams with the real system's functions, then builds and starts the object. The
// watcher and the first update come after construction because weak_from_this works only once a
// shared_ptr owns the object.
std::shared_ptr<PhoneRemote> PhoneRemote::make(PreferencesStore& defaults, std::shared_ptr<ControlAPI> api,
                                               std::uint16_t port, Seams seams) {
  if (!seams.identity) seams.identity = [] { return LocalNetwork::identity(); };
  if (!seams.keys) seams.keys = keyStore();
  if (!seams.icon) seams.icon = installedIcon;
  if (!seams.addresses) seams.addresses = [] { return LocalNetwork::addresses(); };
  // The two peer functions are replaced as a pair: if either is unset, both become the defaults.
  if (!seams.peers.admits || !seams.peers.hostName) seams.peers = RemoteServer::Peers::defaults();
  std::shared_ptr<PhoneRemote> remote(new PhoneRemote(defaults, std::move(api), port, std::move(seams)));
  if (remote->seams_.watchNetwork) {
    std::weak_ptr<PhoneRemote> weak = remote;
    try {
      remote->watcher_ = std::make_unique<NetworkWatcher>(MainQueue::shared(), [weak] {
        if (auto self = weak.lock()) self->networkChanged();
      });
    } catch (const std::exception& error) {
      // The remote still works without the watcher, but then network changes no longer trigger an
      // update by themselves.
      logError("Phone remote: can't watch the network: {}", error.what());
    }
  }
  remote->update();
  return remote;
}

PhoneRemote::PhoneRemote(PreferencesStore& defaults, std::shared_ptr<ControlAPI> api, std::uint16_t port, Seams seams)
    : defaults_(defaults), api_(api), port_(port), seams_(std::move(seams)) {
  enabled_ = defaults_.boolValue(kEnabled);
}

PhoneRemote::~PhoneRemote() = default;

void PhoneRemote::changed() {
  // Observers may add or remove observers: call a copy.
  std::map<std::uint64_t, std::function<void()>> observers = observers_;
  for (const auto& [id, observer] : observers)
    if (observer) observer();
}

std::uint64_t PhoneRemote::addObserver(std::function<void()> observer) {
  observers_[nextObserver_] = std::move(observer);
  return nextObserver_++;
}

void PhoneRemote::removeObserver(std::uint64_t id) { observers_.erase(id); }

// An equal status is dropped silently, which lets update run again and again from timers without
// waking the observers.
void PhoneRemote::setStatus(Status status) {
  if (status == status_) return;
  status_ = std::move(status);
  changed();
}

void PhoneRemote::setPairing(std::optional<Pairing> pairing) {
  if (pairing == pairing_) return;
  pairing_ = std::move(pairing);
  changed();
}

// The choice is stored before observers hear of it. They may be called again for the pairing and
// the status, since update runs last. An open pairing is ended here because stopServing leaves it
// alone for the off status.
void PhoneRemote::setEnabled(bool on) {
  bool differs = on != enabled_;
  enabled_ = on;
  defaults_.set(kEnabled, on);
  if (differs) changed();
  if (!on) setPairing(std::nullopt);
  update();
}

void PhoneRemote::useThisNetwork() {
  // Without an identity the stored home network stays as it was, and update then reports that
  // there is no network.
  if (std::optional<std::string> identity = seams_.identity()) defaults_.set(kHome, *identity);
  update();
}

// Can be called at any moment and repeatedly: it works out the wanted state afresh and leaves a
// running server alone. After a failure server_ is empty, so the next call on the home network
// tries again.
void PhoneRemote::update() {
  if (!enabled_) {
    stopServing({Status::Kind::off, {}});
    return;
  }
  std::optional<std::string> identity = seams_.identity();
  if (!identity) {
    stopServing({Status::Kind::noNetwork, {}});
    return;
  }
  std::optional<std::string> home = defaults_.string(kHome);
  // The first network seen while the remote is on becomes the home network; from then on only
  // useThisNetwork replaces it.
  if (!home) {
    defaults_.set(kHome, *identity);
    home = identity;
  }
  if (*home == *identity) {
    if (!server_) startServing();
  } else {
    stopServing({Status::Kind::away, {}});
  }
}

void PhoneRemote::networkChanged() {
  update();
  std::weak_ptr<PhoneRemote> weak = weak_from_this();
  auto again = [weak] {
    if (auto self = weak.lock()) self->update();
  };
  // The router's neighbour entry may appear only some time after the route, and identity is none
  // until then. Two later looks, after 1 and 5 seconds, catch that.
  recheck1_ = MainQueue::shared().after(1, again);
  recheck5_ = MainQueue::shared().after(5, again);
}

// Looks in the key store first, then moves a key from the old preference, and only then makes a
// new one. Storing comes before removing, so if the store throws, the old key is still in the
// preferences. startServing turns such an exception into the failed status.
std::string PhoneRemote::key() {
  if (std::optional<std::string> stored = seams_.keys->read()) return *stored;
  if (std::optional<std::string> old = defaults_.string(kOldKey)) {
    seams_.keys->store(*old);
    defaults_.remove(kOldKey);
    return *old;
  }
  std::string fresh = newKey();
  seams_.keys->store(fresh);
  return fresh;
}

void PhoneRemote::startServing() {
  std::optional<std::string> icon = seams_.icon();
  std::string bearer;
  try {
    bearer = key();
  } catch (const std::exception& error) {
    stopServing({Status::Kind::failed, error.what()});
    return;
  }
  // The server belongs to this object, so handlers holding a strong reference to it would form a
  // cycle and keep both alive.
  std::weak_ptr<PhoneRemote> weak = weak_from_this();
  std::weak_ptr<ControlAPI> api = api_;
  RemoteServer::Handlers handlers;
  handlers.api = [api](ControlRequest request) -> Task<ControlResponse> {
    std::shared_ptr<ControlAPI> handler = api.lock();
    // The request is passed as a parameter, not captured: a coroutine keeps its parameters in its
    // own frame, while this temporary lambda is gone once the call returns.
    if (!handler) return [](ControlRequest) -> Task<ControlResponse> {
      co_return ControlResponse::failure("Player unavailable");
    }(std::move(request));
    return handler->remote(std::move(request));
  };
  handlers.cover = [api]() -> std::optional<std::string> {
    std::shared_ptr<ControlAPI> handler = api.lock();
    if (!handler) return std::nullopt;
    std::optional<URL> file = handler->coverFile();
    if (!file) return std::nullopt;
    return file->path();
  };
  handlers.pair = [weak](std::string code) -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? self->pair(code) : std::nullopt;
  };
  try {
    server_ = std::make_unique<RemoteServer>(port_, std::move(bearer), std::move(icon), std::move(handlers), seams_.peers);
  } catch (const std::system_error& error) {
    stopServing({Status::Kind::failed, describe(error.code(), port_)});
    return;
  }
  setStatus({Status::Kind::starting, {}});
  // This pointer is only compared, never followed. It tells a callback of the current server from
  // one of a server that has been stopped or replaced.
  RemoteServer* serving = server_.get();
  server_->start(
      [weak, serving](std::variant<std::uint16_t, std::error_code> outcome) {
        auto self = weak.lock();
        if (!self || self->server_.get() != serving) return;  // a server since replaced
        if (std::holds_alternative<std::uint16_t>(outcome)) {
          self->retried_ = false;
          self->boundPort_ = std::get<std::uint16_t>(outcome);
          self->setStatus({Status::Kind::on, {}});
          return;
        }
        std::error_code error = std::get<std::error_code>(outcome);
        // A port in use is retried once after a second, in case its holder is just letting go. The
        // flag is cleared only by a successful start, so a second refusal in a row is reported as
        // failed.
        if (error.value() == EADDRINUSE && !self->retried_) {
          self->retried_ = true;
          // This destroys the server whose callback is running, so the lines after it use the
          // local self and not the lambda's captures.
          self->stopServing({Status::Kind::starting, {}});
          std::weak_ptr<PhoneRemote> again = self;
          self->retry_ = MainQueue::shared().after(1, [again] {
            if (auto remote = again.lock()) remote->update();
          });
          return;
        }
        self->stopServing({Status::Kind::failed, describe(error, self->port_)});
      },
      [weak, serving](std::error_code error) {
        auto self = weak.lock();
        if (!self || self->server_.get() != serving) return;
        self->stopServing({Status::Kind::failed, describe(error, self->port_)});
      });
}

// The server goes first, so observers called below already find it stopped and its late callbacks
// no longer match server_. Each status but off also ends an open pairing.
void PhoneRemote::stopServing(Status status) {
  server_.reset();
  if (status.kind != Status::Kind::off) setPairing(std::nullopt);
  // Read before the status is moved from in the next line.
  bool noNetwork = status.kind == Status::Kind::noNetwork;
  setStatus(std::move(status));
  waiting_.cancel();
  if (noNetwork) {
    std::weak_ptr<PhoneRemote> weak = weak_from_this();
    // With no network, update is repeated every 10 seconds, since a neighbour entry can appear
    // without a change the watcher reports. The earlier timer is cancelled first, so calls from
    // the timer itself don't pile up.
    waiting_ = MainQueue::shared().repeat(10, [weak] {
      if (auto self = weak.lock()) self->update();
    });
  }
}

std::string PhoneRemote::describe(std::error_code error, std::uint16_t port) {
  if (error.value() == EADDRINUSE) return "Port " + std::to_string(port) + " is in use by another app.";
  return std::generic_category().message(error.value());
}

// Checks a phone's code and returns the key for it. A match ends the pairing before the key is
// handed out, so each code works once. Expiry counts from the very second in expires.
std::optional<std::string> PhoneRemote::pair(const std::string& code) {
  if (!pairing_) return std::nullopt;
  if (pairing_->expires <= Clock::wallSeconds()) {
    setPairing(std::nullopt);
    return std::nullopt;
  }
  if (remote::sameSecret(code, pairing_->code)) {
    setPairing(std::nullopt);
    pairedAt_ = Clock::wallSeconds();
    // setPairing has already told the observers once, but before pairedAt_ was set; this call
    // shows them the new time.
    changed();
    return key();
  }
  // With one try left, a wrong code brings the count to 0 and ends the pairing, so that codes
  // can't be tried without end.
  if (--triesLeft_ <= 0) setPairing(std::nullopt);
  return std::nullopt;
}

void PhoneRemote::resetPairing() {
  // The new key is drawn before the old one is removed: without randomness the program ends here
  // with the old key still stored.
  std::string fresh = newKey();
  // The old key leaves both stores first, so that it never comes back after a restart.
  seams_.keys->remove();
  defaults_.remove(kOldKey);
  seams_.keys->store(fresh);
  // Reading through key() gives the running server what the store now holds. It takes effect
  // without a restart, and phones with the old key must pair again.
  if (server_) server_->setKey(key());
  setPairing(std::nullopt);
  if (pairedAt_) {
    pairedAt_.reset();
    changed();
  }
}

// Prefers the host name, which stays the same when the router hands out another number, and falls
// back to the first IPv4 address.
std::optional<std::string> PhoneRemote::address() const {
  if (std::optional<std::string> host = seams_.peers.hostName ? seams_.peers.hostName() : std::nullopt)
    return "http://" + *host + ":" + std::to_string(port_);
  return numericAddress();
}

std::optional<std::string> PhoneRemote::numericAddress() const {
  std::vector<std::string> addresses = seams_.addresses();
  if (addresses.empty()) return std::nullopt;
  return "http://" + addresses.front() + ":" + std::to_string(port_);
}

std::optional<std::string> PhoneRemote::pairingURL() const {
  if (!pairing_) return std::nullopt;
  std::optional<std::string> base = address();
  if (!base) return std::nullopt;
  // The code stands after "#" because browsers don't send that part to the server; the page has to
  // read it and pass it on.
  return *base + "/#pair=" + pairing_->code;
}

std::string PhoneRemote::statusText() const {
  switch (status_.kind) {
    case Status::Kind::failed: return "Can't start: " + status_.message;
    case Status::Kind::off: return "Off";
    case Status::Kind::starting: return "Starting…";
    case Status::Kind::away: return "Waiting: this isn't the home network";
    case Status::Kind::noNetwork: return "Waiting for a network";
    case Status::Kind::on: break;
  }
  std::vector<std::string> lines;
  // Without a host name address() falls back to the numeric form, so both texts are equal and the
  // search keeps just one line.
  for (const std::optional<std::string>& text : {address(), numericAddress()})
    if (text && std::find(lines.begin(), lines.end(), *text) == lines.end()) lines.push_back(*text);
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

std::string PhoneRemote::newKey() {
  unsigned char bytes[32];
  secureRandom(bytes, sizeof bytes);
  std::string text = base64Encode(bytes, sizeof bytes);
  std::string out;
  // 32 bytes give 44 base64 characters, the last of them "=". Dropping it and replacing "+" and
  // "/" leaves 43 characters that need no escaping in a URL.
  for (char c : text) {
    if (c == '=') continue;
    out += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

std::string PhoneRemote::drawCode(const std::function<std::uint32_t()>& random) {
  // Rejection sampling keeps every code equally likely.
  constexpr std::uint32_t kCodes = 1000000;
  // The limit is 4294000000, the largest multiple of 1000000 that fits. Values from there up are
  // drawn again, as they would favour the codes up to 967295. A draw of 1000042 gives "000042",
  // the zeros being part of the code.
  constexpr std::uint32_t kLimit = UINT32_MAX - UINT32_MAX % kCodes;
  std::uint32_t value;
  do {
    if (random) {
      value = random();
    } else {
      secureRandom(&value, sizeof value);
    }
  } while (value >= kLimit);
  char text[8];
  std::snprintf(text, sizeof text, "%06u", value % kCodes);
  return text;
}

// Version 0 lets the library choose the smallest symbol that fits. A text it can't encode gives a
// null image.
QImage PhoneRemote::qrCode(const std::string& text) {
  QRcode* code = QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                   0, QR_ECLEVEL_M);
  if (!code) return {};
  constexpr int kQuiet = 4;
  constexpr int kScale = 8;
  // The quiet border of 4 modules on each side is needed by scanners. A symbol 21 modules wide
  // becomes (21 + 8) * 8 = 232 pixels.
  const int modules = code->width + 2 * kQuiet;
  QImage image(modules * kScale, modules * kScale, QImage::Format_Grayscale8);
  image.fill(255);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Only the lowest bit of each byte tells dark from light; the others hold the library's own
      // marks. The module at 0, 0 fills pixels 32 to 39 both ways.
      if (!(code->data[y * code->width + x] & 1)) continue;
      for (int dy = 0; dy < kScale; ++dy) {
        uchar* line = image.scanLine((y + kQuiet) * kScale + dy);
        std::fill(line + (x + kQuiet) * kScale, line + (x + kQuiet + 1) * kScale, uchar(0));
      }
    }
  }
  QRcode_free(code);
  return image;
}

}  // namespace ondrel
