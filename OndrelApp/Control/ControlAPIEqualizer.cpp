// The equalizer actions. Each successful action answers with the equalizer's state after the change.
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "OndrelApp/Control/ControlAPI.h"
#include "OndrelApp/Equalizer/EqualizerController.h"
#include "OndrelCore/Equalizer/Equalizer.h"

namespace ondrel {

namespace {

// Equal under full Unicode case folding, without a locale.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  // Both strings are decoded into local copies because foldCase rewrites its string in place. Full
  // folding can change the length, so "ß" equals "ss", while accents still have to match.
  icu::UnicodeString left = icu::UnicodeString::fromUTF8(a);
  icu::UnicodeString right = icu::UnicodeString::fromUTF8(b);
  return left.foldCase(U_FOLD_CASE_DEFAULT) == right.foldCase(U_FOLD_CASE_DEFAULT);
}

// A gain in dB within the equalizer's range; none otherwise.
std::optional<double> gain(const std::optional<double>& value) {
  // The finiteness test is needed because NaN compares false with both limits and would otherwise
  // pass. The limits themselves are accepted.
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
  // The name stays unset when the settings match no built-in preset.
  if (auto preset = EqualizerPreset::matching(settings)) eq.preset = preset->name;
  return reply;
}

}  // namespace

ControlResponse ControlAPI::handleEqualizer(ControlAction action, const ControlRequest& request) {
  EqualizerController& controller = *parts_.equalizer;
  AudioPlayer& player = controller.player();
  // The cases below edit this copy, so a failure that returns early leaves the player's equalizer
  // as it was.
  Equalizer settings = player.equalizer();
  switch (action) {
    case ControlAction::eq:
      return equalizerReply(settings);
    case ControlAction::eqEnable:
      // A request without the flag toggles: with the equalizer on, a missing value becomes false.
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
      // A missing query also ends here, with nothing after the colon.
      if (!found) return ControlResponse::failure("Unknown preset: " + request.query.value_or(""));
      settings.apply(*found);
      break;
    }
    case ControlAction::eqReset:
      settings.apply(EqualizerPreset::flat());
      break;
    case ControlAction::eqBand: {
      // The range is checked on the 64-bit value before it is narrowed to int below; 4294967296
      // would otherwise typically turn into band 0.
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
  // Only a changing action that succeeded gets here; the plain query has already returned. The
  // player is updated before the callback runs, so a listener that reads it sees the new settings.
  player.setEqualizer(settings);
  if (controller.onChange) controller.onChange();
  // The settings are read back from the player, so the reply shows what it holds after the
  // callback, not the local copy.
  return equalizerReply(player.equalizer());
}

}  // namespace ondrel
