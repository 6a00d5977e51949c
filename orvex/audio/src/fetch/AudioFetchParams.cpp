#include "orvex/audio/src/fetch/AudioFetchParams.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace orvex::audio {
namespace {

std::mutex& override_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<AudioFetchParams>& pending_override() {  // guarded by override_mutex()
    static std::optional<AudioFetchParams> params;
    return params;
}
bool& taken() {  // guarded by override_mutex()
    static bool value = false;
    return value;
}

}  // namespace

const AudioFetchParams& AudioFetchParams::get() {
    static const AudioFetchParams params = [] {
        std::lock_guard lock(override_mutex());
        taken() = true;
        return pending_override().value_or(AudioFetchParams{});
    }();
    return params;
}

bool AudioFetchParams::set_before_first_get(const AudioFetchParams& params) {
    std::lock_guard lock(override_mutex());
    if (taken()) return false;
    pending_override() = params;
    return true;
}

std::size_t saturating_size(float value) noexcept {
    if (!(value > 0.0f)) return 0;  // NaN too
    // The largest size as a float rounds up to 2^64, which no size holds.
    if (value >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
}

}  // namespace orvex::audio
