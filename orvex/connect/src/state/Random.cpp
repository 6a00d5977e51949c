/*
 * Supplies random numbers from a Mersenne Twister engine that each thread creates on first use and
 * seeds from the kernel. One shared source object serves every caller, because it holds no state
 * and reaches the calling thread's engine on each draw.
 */
#include "orvex/connect/src/state/Random.h"

#include <sys/random.h>

#include <random>
#include <stdexcept>

namespace orvex::connect {
namespace {

std::mt19937_64& generator() {
    thread_local std::mt19937_64 engine = [] {
        std::uint64_t seed = 0;
        std::size_t got = 0;
        // getrandom may return fewer bytes than asked, so the loop continues behind those already
        // filled.
        while (got < sizeof seed) {
            const ssize_t n = getrandom(reinterpret_cast<char*>(&seed) + got, sizeof seed - got, 0);
            if (n < 0) throw std::runtime_error("getrandom failed");
            got += static_cast<std::size_t>(n);
        }
        return std::mt19937_64(seed);
    }();
    return engine;
}

class ThreadRandom final : public RandomSource {
public:
    std::uint64_t uniform(std::uint64_t low, std::uint64_t high) override {
        // The distribution includes both ends, hence high - 1; low == high would break its
        // precondition.
        return std::uniform_int_distribution<std::uint64_t>(low, high - 1)(generator());
    }
    std::array<std::uint8_t, 16> bytes16() override {
        std::array<std::uint8_t, 16> out{};
        for (std::size_t i = 0; i < out.size(); i += 8) {
            const std::uint64_t v = generator()();
            for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        return out;
    }
};

}  // namespace

std::shared_ptr<RandomSource> thread_random() {
    static const auto source = std::make_shared<ThreadRandom>();  // stateless: the engine is per thread
    return source;
}

}  // namespace orvex::connect
