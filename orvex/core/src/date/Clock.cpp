/*
 * Serves the standard library's steady and system clocks through one shared object.
 */
#include "orvex/core/src/date/Clock.h"

namespace orvex::core {
namespace {

class SystemClocks final : public Clocks {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const Clocks& system_clocks() noexcept {
    // Built on the first call; the language makes that initialisation thread-safe.
    static const SystemClocks clocks;
    return clocks;
}

}  // namespace orvex::core
