// The real Player handle over a command queue that the test reads instead of a player thread, and
// a mixer that only stores its volume. The test takes what the control task told the player, and
// sends player events through the sender of the task's listener registration.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvex/playback/src/mixer/Mixer.h"
#include "orvex/playback/src/player/Player.h"

namespace orvex::test {

class RecordingPlayer {
public:
    std::shared_ptr<playback::CommandQueue> queue = std::make_shared<playback::CommandQueue>();
    std::shared_ptr<playback::Player> player = playback::Player::over_queue(queue);

    // Every command the task sent since the last call, in order, in debug form; an AddEventSender
    // is kept as the sender of events and not listed.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (;;) {
            auto next = queue->try_recv();
            auto* command = std::get_if<playback::PlayerCommand>(&next);
            if (!command) break;
            if (auto* add = std::get_if<playback::command::AddEventSender>(&command->value)) {
                events.emplace(std::move(add->sender));
                continue;
            }
            out.push_back(command->debug());
        }
        return out;
    }
    void send(playback::PlayerEvent::Value event) {
        if (!events) take();
        events->send(playback::PlayerEvent{std::move(event)});
    }
    // Drops the listener's sender: the task sees its player-event channel closed.
    void close_events() { events.reset(); }

    std::optional<core::Sender<playback::PlayerEvent>> events;
};

// A mixer that stores the last volume set.
class StoredMixer final : public playback::Mixer {
public:
    std::uint16_t volume() const override { return volume_.load(); }
    void set_volume(std::uint16_t volume) override {
        volume_.store(volume);
        ++sets;
    }
    std::unique_ptr<playback::VolumeGetter> get_soft_volume() const override { return nullptr; }
    std::atomic<int> sets{0};

private:
    std::atomic<std::uint16_t> volume_{0};
};

}  // namespace orvex::test
