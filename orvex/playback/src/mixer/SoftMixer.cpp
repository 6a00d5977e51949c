/*
 * Keeps the volume as a linear factor in one atomic cell that the mixer and its getters own
 * jointly. set_volume maps the 16-bit volume and stores the factor, and a getter loads it as it
 * is. volume maps it back, so rounding can make the number read differ slightly from the one set.
 */
#include <bit>

#include "orvex/core/src/config/Log.h"
#include "orvex/playback/src/mixer/Mixer.h"

namespace orvex::playback {
namespace {

class SoftVolume final : public VolumeGetter {
public:
    explicit SoftVolume(std::shared_ptr<std::atomic<std::uint64_t>> factor) : factor_(std::move(factor)) {}
    double attenuation_factor() const noexcept override {
        return std::bit_cast<double>(factor_->load(std::memory_order_relaxed));
    }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> factor_;
};

}  // namespace

// Until the first set_volume the factor is 0.5, which a linear control reports as 32767 (0.5 *
// 65535 = 32767.5, truncated).
SoftMixer::SoftMixer(VolumeCtrl volume_ctrl)
    : volume_ctrl_(volume_ctrl), factor_(std::make_shared<std::atomic<std::uint64_t>>(std::bit_cast<std::uint64_t>(0.5))) {}

std::shared_ptr<Mixer> SoftMixer::open(const MixerConfig& config) {
    core::logger("orvex_playback::mixer::softmixer")
        ->info("Mixing with softvol and volume control: {}", config.volume_ctrl.debug());
    return std::make_shared<SoftMixer>(config.volume_ctrl);
}

std::uint16_t SoftMixer::volume() const {
    return volume_ctrl_.as_unmapped(std::bit_cast<double>(factor_->load(std::memory_order_relaxed)));
}

void SoftMixer::set_volume(std::uint16_t volume) {
    // Relaxed order is enough because no other data is published along with the factor.
    factor_->store(std::bit_cast<std::uint64_t>(volume_ctrl_.to_mapped(volume)), std::memory_order_relaxed);
}

std::unique_ptr<VolumeGetter> SoftMixer::get_soft_volume() const { return std::make_unique<SoftVolume>(factor_); }

namespace mixer {

std::optional<MixerConstructor> find(std::optional<std::string_view> name) {
    if (!name || *name == "softvol") return MixerConstructor(&SoftMixer::open);
    return std::nullopt;
}

}  // namespace mixer

}  // namespace orvex::playback
