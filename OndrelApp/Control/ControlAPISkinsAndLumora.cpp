// The skin and Lumora actions. Each successful action answers with its family's state after the
// change.
#include <sys/stat.h>

#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Control/FirstValue.h"
#include "OndrelApp/Windows/DroppedFiles.h"
#include "OndrelCore/Skin/SkinError.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

std::string stem(const URL& url) { return url.deletingPathExtensionName(); }

// Without a current skin URL a fixed name is reported, so current is filled in either way.
ControlResponse skinsReply(const SkinHost& host) {
  ControlResponse reply;
  reply.ok = true;
  ControlSkins& skins = reply.skins.emplace();
  std::optional<URL> current = host.currentSkinURL();
  skins.current = current ? stem(*current) : "Devezivu";
  skins.available = host.skinNames();
  return reply;
}

// Shared by a failed selection and a failed install, so both give the client the same text while
// the log keeps the actual error.
constexpr const char* kNotASkin = "Can't load skin: it isn't a classic Winamp skin (.wsz)";
// The longest a skin install is waited for before the reply says it is still running.
constexpr double kInstallWaitSeconds = 4.0;

// The install's outcome: none when it worked, else the reply's text (the error is logged here).
Task<std::optional<std::string>> installing(std::shared_ptr<SkinHost> host, URL url) {
  // Errors become text in here, so the waiting handler gets a value instead of an exception. The
  // host and the URL are held by value, because this task may go on after the handler has stopped
  // waiting.
  try {
    co_await host->installSkin(url);
    co_return std::nullopt;
  } catch (const SkinError& error) {
    logWarning("Control: skin-install {}: {}", url.displayText(), error.what());
    // Only the size and cost limits get a text of their own; other codes count as not being a
    // skin.
    switch (error.code()) {
      case SkinError::tooLarge: co_return std::string("Can't load skin: the archive is too large");
      case SkinError::tooCostly:
      case SkinError::tooSlow: co_return std::string("Can't load skin: the archive takes too long to read");
      default: co_return std::string(kNotASkin);
    }
  } catch (const std::exception& error) {
    logWarning("Control: skin-install {}: {}", url.displayText(), error.what());
    co_return std::string(kNotASkin);
  }
}

}  // namespace

Task<ControlResponse> ControlAPI::handleSkins(ControlAction action, ControlRequest request) {
  std::shared_ptr<SkinHost> host = parts_.skins.lock();
  if (!host) co_return ControlResponse::failure("Skins unavailable");
  // An action that is neither a selection nor an install changes nothing and goes straight to the
  // reply at the end.
  if (action == ControlAction::skin) {
    if (!request.query) co_return ControlResponse::failure("Unknown skin: ");
    bool found = false;
    try {
      found = co_await host->selectSkin(*request.query);
    } catch (const std::exception& error) {
      logWarning("Control: skin {}: {}", *request.query, error.what());
      co_return ControlResponse::failure(kNotASkin);
    }
    // An unknown name comes back as false, while a skin that fails to load throws and was answered
    // above.
    if (!found) co_return ControlResponse::failure("Unknown skin: " + *request.query);
  } else if (action == ControlAction::skinInstall) {
    std::optional<URL> url;
    if (request.paths && request.paths->size() == 1) url = URL::fromTextForm(request.paths->front());
    // The order matters: the URL is only read once it is known to exist, and front() only once the
    // path isn't empty.
    if (!url || !url->isFileURL() || url->path().empty() || url->path().front() != '/')
      co_return ControlResponse::failure("skin-install requires one absolute path");
    // This refers into request, which lives in the coroutine's frame, so it is still valid after
    // the wait below.
    const std::string& asSent = request.paths->front();
    if (!isSkinArchive(*url)) co_return ControlResponse::failure("Not a .wsz skin: " + asSent);
    struct stat info {};
    if (::stat(url->path().c_str(), &info) != 0) co_return ControlResponse::failure("No such file: " + asSent);
    // The copy of a large archive may outlast the handler's time: the reply then says so.
    const std::optional<std::optional<std::string>> outcome =
        co_await result(installing(host, *url), kInstallWaitSeconds);
    // The outcome has two layers. An empty outer value means the time ran out, an empty inner one
    // that the install worked, and an inner text is the failure to send.
    if (!outcome) co_return ControlResponse::failure("Skin install still running: " + asSent);
    if (*outcome) co_return ControlResponse::failure(**outcome);
  }
  co_return skinsReply(*host);
}

ControlResponse ControlAPI::lumoraStatus(LumoraHost& host) {
  ControlResponse reply;
  reply.ok = true;
  ControlLumora& lumora = reply.lumora.emplace();
  lumora.visible = host.lumoShown();
  // A status request doesn't create the view. Without one, fullScreen, preset and
  // keepsDisplayAwake keep their initial values and auto-change comes from the host.
  if (LumoViewControl* view = host.lumoView()) {
    lumora.fullScreen = view->isFullScreen();
    lumora.preset = view->engine().currentName();
    lumora.autoChange = view->engine().autoChange();
    lumora.keepsDisplayAwake = view->keepsDisplayAwake();
  } else {
    lumora.autoChange = host.lumoAutoChange();
  }
  lumora.presets = host.lumoPresetNames();
  return reply;
}

ControlResponse ControlAPI::handleLumora(ControlAction action, const ControlRequest& request) {
  std::shared_ptr<LumoraHost> host = parts_.lumora.lock();
  if (!host) return ControlResponse::failure("Lumora unavailable");
  switch (action) {
    case ControlAction::lumora:
      return lumoraStatus(*host);
    case ControlAction::lumoraWindow:
      // Without enabled the window toggles. This is settled before the view is made below, so this
      // branch doesn't itself ask for one.
      host->setLumoShown(request.enabled.value_or(!host->lumoShown()));
      return lumoraStatus(*host);
    // These actions work on the view, so they leave this switch to share its creation below.
    case ControlAction::lumoraFullScreen:
    case ControlAction::lumoraNext:
    case ControlAction::lumoraPrevious:
    case ControlAction::lumoraPreset:
    case ControlAction::lumoraAuto:
      break;
    default:
      return ControlResponse::failure("Unknown action: " + std::string(rawValue(action)));
  }
  // Makes the view first and then asks for it; a null answer is how a failed creation shows.
  host->makeLumoView();
  LumoViewControl* view = host->lumoView();
  if (!view) return ControlResponse::failure("Lumora needs OpenGL, which is unavailable");
  switch (action) {
    case ControlAction::lumoraFullScreen:
      // Entering full screen also shows a hidden window and activates the host. Leaving it does
      // not hide the window again.
      if (request.enabled.value_or(!view->isFullScreen())) {
        host->setLumoShown(true);
        host->activate();
        view->setFullScreen(true, false);
      } else {
        view->setFullScreen(false, false);
      }
      break;
    case ControlAction::lumoraNext:
      view->engine().next(true);
      // The engine was stepped directly, so the view is told afterwards, when the engine has
      // already moved.
      view->presetMayHaveChanged();
      break;
    case ControlAction::lumoraPrevious:
      view->engine().previous(true);
      view->presetMayHaveChanged();
      break;
    case ControlAction::lumoraPreset:
      if (!request.query || !view->select(*request.query))
        return ControlResponse::failure("Unknown preset: " + request.query.value_or(""));
      break;
    // Only lumoraAuto gets here, as the first switch let no other action through. Asking for the
    // setting already in force does nothing, so no message is flashed and onChange isn't called.
    default: {
      bool wanted = request.enabled.value_or(!view->engine().autoChange());
      if (wanted != view->engine().autoChange()) {
        view->engine().setAutoChange(wanted);
        view->flash(wanted ? "Auto-change on" : "Preset locked");
        if (view->onChange) view->onChange();
      }
      break;
    }
  }
  return lumoraStatus(*host);
}

}  // namespace ondrel
