// The equalizer, skin and Lumora actions. Each successful action answers with its family's state
// after the change.
#include <sys/stat.h>

#include <cctype>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelCore/Equalizer/Equalizer.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {

namespace {

// Equal under full Unicode case folding, without a locale.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  icu::UnicodeString left = icu::UnicodeString::fromUTF8(a);
  icu::UnicodeString right = icu::UnicodeString::fromUTF8(b);
  return left.foldCase(U_FOLD_CASE_DEFAULT) == right.foldCase(U_FOLD_CASE_DEFAULT);
}

// A gain in dB within the equalizer's range; none otherwise.
std::optional<double> gain(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value) || *value < Equalizer::minimumGain || *value > Equalizer::maximumGain)
    return std::nullopt;
  return *value;
}

ControlResponse equalizerReply(const Equalizer& settings) {
  ControlResponse reply;
  reply.ok = true;
  ControlEqualizer& eq = reply.equalizer.emplace();
  eq.enabled = settings.isEnabled;
  eq.preamp = settings.preamp;
  eq.bands = settings.bands;
  for (const EqualizerPreset& preset : EqualizerPreset::builtIn()) eq.presets.push_back(preset.name);
  if (auto preset = EqualizerPreset::matching(settings)) eq.preset = preset->name;
  return reply;
}

std::string stem(const URL& url) { return url.deletingPathExtensionName(); }

}  // namespace

ControlResponse ControlAPI::handleEqualizer(ControlAction action, const ControlRequest& request) {
  EqualizerController& controller = *parts_.equalizer;
  AudioPlayer& player = controller.player();
  Equalizer settings = player.equalizer();
  switch (action) {
    case ControlAction::eq:
      return equalizerReply(settings);
    case ControlAction::eqEnable:
      settings.isEnabled = request.enabled.value_or(!settings.isEnabled);
      break;
    case ControlAction::eqPreset: {
      const EqualizerPreset* found = nullptr;
      if (request.query) {
        for (const EqualizerPreset& preset : EqualizerPreset::builtIn()) {
          if (equalIgnoringCase(preset.name, *request.query)) {
            found = &preset;
            break;
          }
        }
      }
      if (!found) return ControlResponse::failure("Unknown preset: " + request.query.value_or(""));
      settings.apply(*found);
      break;
    }
    case ControlAction::eqReset:
      settings.apply(EqualizerPreset::flat());
      break;
    case ControlAction::eqBand: {
      if (!request.band || *request.band < 0 || *request.band >= static_cast<std::int64_t>(Equalizer::frequencies.size()))
        return ControlResponse::failure("eq-band requires band 0–9");
      std::optional<double> value = gain(request.value);
      if (!value) return ControlResponse::failure("Gain must be between -12 and 12 dB");
      settings.setBand(static_cast<int>(*request.band), *value);
      break;
    }
    case ControlAction::eqPreamp: {
      std::optional<double> value = gain(request.value);
      if (!value) return ControlResponse::failure("Preamp must be between -12 and 12 dB");
      settings.setPreamp(*value);
      break;
    }
    default:
      return ControlResponse::failure("Unknown action: " + std::string(rawValue(action)));
  }
  player.setEqualizer(settings);
  if (controller.onChange) controller.onChange();
  return equalizerReply(player.equalizer());
}

namespace {

ControlResponse skinsReply(const SkinHost& host) {
  ControlResponse reply;
  reply.ok = true;
  ControlSkins& skins = reply.skins.emplace();
  std::optional<URL> current = host.currentSkinURL();
  skins.current = current ? stem(*current) : "Devezivu";
  skins.available = host.skinNames();
  return reply;
}

constexpr const char* kNotASkin = "Can't load skin: it isn't a classic Winamp skin (.wsz)";

}  // namespace

Task<ControlResponse> ControlAPI::handleSkins(ControlAction action, ControlRequest request) {
  std::shared_ptr<SkinHost> host = parts_.skins.lock();
  if (!host) co_return ControlResponse::failure("Skins unavailable");
  if (action == ControlAction::skin) {
    if (!request.query) co_return ControlResponse::failure("Unknown skin: ");
    bool found = false;
    try {
      found = co_await host->selectSkin(*request.query);
    } catch (const std::exception& error) {
      logWarning("Control: skin {}: {}", *request.query, error.what());
      co_return ControlResponse::failure(kNotASkin);
    }
    if (!found) co_return ControlResponse::failure("Unknown skin: " + *request.query);
  } else if (action == ControlAction::skinInstall) {
    std::optional<URL> url;
    if (request.paths && request.paths->size() == 1) url = URL::fromTextForm(request.paths->front());
    if (!url || !url->isFileURL() || url->path().empty() || url->path().front() != '/')
      co_return ControlResponse::failure("skin-install requires one absolute path");
    const std::string& asSent = request.paths->front();
    std::string extension = url->pathExtension();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != "wsz") co_return ControlResponse::failure("Not a .wsz skin: " + asSent);
    struct stat info {};
    if (::stat(url->path().c_str(), &info) != 0) co_return ControlResponse::failure("No such file: " + asSent);
    try {
      co_await host->installSkin(*url);
    } catch (const std::exception& error) {
      logWarning("Control: skin-install {}: {}", url->displayText(), error.what());
      co_return ControlResponse::failure(kNotASkin);
    }
  }
  co_return skinsReply(*host);
}

ControlResponse ControlAPI::lumoraStatus(LumoraHost& host) {
  ControlResponse reply;
  reply.ok = true;
  ControlLumora& lumora = reply.lumora.emplace();
  lumora.visible = host.lumoShown();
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
      host->setLumoShown(request.enabled.value_or(!host->lumoShown()));
      return lumoraStatus(*host);
    case ControlAction::lumoraFullScreen:
    case ControlAction::lumoraNext:
    case ControlAction::lumoraPrevious:
    case ControlAction::lumoraPreset:
    case ControlAction::lumoraAuto:
      break;
    default:
      return ControlResponse::failure("Unknown action: " + std::string(rawValue(action)));
  }
  host->makeLumoView();
  LumoViewControl* view = host->lumoView();
  if (!view) return ControlResponse::failure("Lumora needs OpenGL, which is unavailable");
  switch (action) {
    case ControlAction::lumoraFullScreen:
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
