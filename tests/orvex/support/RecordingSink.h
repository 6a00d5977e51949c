// An audio sink for the player's tests: records begin, finish and every write with its samples,
// checks that begin and finish alternate with writes only between them, and can hold a write on a
// gate or fail any operation on demand.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "orvex/playback/src/sink/AudioSink.h"

namespace orvex::test {

class RecordingSink final : public playback::AudioSink {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> calls;   // "begin", "finish", "write <n>"
        std::vector<double> samples;      // every written sample, in order
        bool running = false;
        bool order_broken = false;        // a begin while running, a finish or write while stopped
        bool fail_begin = false, fail_write = false, fail_finish = false;
        int writes_allowed = -1;          // < 0: no gate; else writes pass while > 0, each taking one

        void open_gate(int writes) {
            std::lock_guard lock(mutex);
            writes_allowed = writes;
            changed.notify_all();
        }
        std::size_t frames() {
            std::lock_guard lock(mutex);
            return samples.size() / 2;
        }
        std::vector<std::string> take_calls() {
            std::lock_guard lock(mutex);
            return std::exchange(calls, {});
        }
    };

    explicit RecordingSink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void begin() override {
        std::lock_guard lock(shared_->mutex);
        shared_->calls.push_back("begin");
        if (shared_->fail_begin) throw playback::SinkError(playback::SinkError::Kind::NotConnected, "refused by test");
        if (shared_->running) shared_->order_broken = true;
        shared_->running = true;
        shared_->changed.notify_all();
    }
    void finish() override {
        std::lock_guard lock(shared_->mutex);
        shared_->calls.push_back("finish");
        if (shared_->fail_finish) throw playback::SinkError(playback::SinkError::Kind::ChangingState, "stuck");
        if (!shared_->running) shared_->order_broken = true;
        shared_->running = false;
        shared_->changed.notify_all();
    }
    void write_packet(playback::DecodedPacket packet, playback::Converter&) override {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [&] { return shared_->writes_allowed != 0; });
        if (shared_->writes_allowed > 0) --shared_->writes_allowed;
        if (shared_->fail_write) throw playback::SinkError(playback::SinkError::Kind::OnWrite, "Broken pipe (os error 32)");
        if (!shared_->running) shared_->order_broken = true;
        const auto& samples = std::get<playback::DecodedPacket::Samples>(packet.data);
        shared_->calls.push_back("write " + std::to_string(samples.size()));
        shared_->samples.insert(shared_->samples.end(), samples.begin(), samples.end());
        shared_->changed.notify_all();
    }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvex::test
