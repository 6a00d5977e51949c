// This test binary shortens the wait of blocked audio readers, before anything reads the fetch
// parameters, so that a test of a stalled download takes seconds.
#include "orvex/playback/FetchFixture.h"

namespace {

const bool shortened = [] {
    orvex::audio::AudioFetchParams params;
    params.wait_timeout = orvex::test::short_wait;
    return orvex::audio::AudioFetchParams::set_before_first_get(params);
}();

}  // namespace
