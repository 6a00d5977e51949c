// The volume between Spotify Connect (16-bit volumes) and the player (a factor by which every
// sample is multiplied). `Mixer` is what the Connect device sets and reads; `SoftMixer`, the only
// mixer, keeps the factor in one atomic cell that the player thread reads through a
// `VolumeGetter` for every packet, without a lock.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvex/playback/src/mixer/VolumeCtrl.h"

namespace orvex::playback {

struct MixerConfig {
    // Settings of mixers that drive an audio device; the soft mixer does not read them.
    std::string device = "default";
    std::string control = "PCM";
    std::uint32_t index = 0;
    VolumeCtrl volume_ctrl = VolumeCtrl::log(60.0);
};

// Gives the current linear volume factor. Called on the player thread for every packet: one
// atomic load, no lock, no allocation. Shares the mixer's cell and may outlive the mixer.
class VolumeGetter {
public:
    virtual ~VolumeGetter() = default;
    virtual double attenuation_factor() const noexcept = 0;
};

class Mixer {
public:
    virtual ~Mixer() = default;
    // The current volume, converted back from the stored factor. Any thread; never blocks.
    virtual std::uint16_t volume() const = 0;
    // Stores the mapped factor of `volume`. Any thread; never blocks.
    virtual void set_volume(std::uint16_t volume) = 0;
    // A new getter sharing the factor.
    virtual std::unique_ptr<VolumeGetter> get_soft_volume() const = 0;
};

class SoftMixer final : public Mixer {
public:
    // Logs "Mixing with softvol and volume control: <mapping>" at info (target
    // orvex_playback::mixer::softmixer); never fails. The factor starts at 0.5.
    static std::shared_ptr<Mixer> open(const MixerConfig& config);

    explicit SoftMixer(VolumeCtrl volume_ctrl);
    std::uint16_t volume() const override;
    void set_volume(std::uint16_t volume) override;
    std::unique_ptr<VolumeGetter> get_soft_volume() const override;

private:
    VolumeCtrl volume_ctrl_;
    // The factor's bit pattern; shared with every getter.
    std::shared_ptr<std::atomic<std::uint64_t>> factor_;
};

namespace mixer {

// Opens a mixer from a configuration; throws core::Error.
using MixerConstructor = std::function<std::shared_ptr<Mixer>(const MixerConfig&)>;

// No name or exactly "softvol": the soft mixer's constructor; any other name: none.
std::optional<MixerConstructor> find(std::optional<std::string_view> name);

}  // namespace mixer

}  // namespace orvex::playback
