#pragma once
// A connection layer that the identity tests steer: what its start answers, which MAC address it
// reports, and how often it was asked. Its random source returns fixed bytes, or fails a chosen number of draws.

#include <atomic>
#include <cstdint>

namespace IdentityTest {

struct ConnectionLayerDouble {
    std::int32_t startupResult = 0;
    unsigned char mac[6] = {};
    std::uint8_t random[4] = {};
    // Draws that fail before the source answers again.
    std::atomic<int> failingDraws {0};
    std::atomic<int> startups {0};
    std::atomic<int> macQueries {0};
    std::atomic<int> randomDraws {0};
};

// The one double of the process; tests set it before the identity is built.
ConnectionLayerDouble& layer();

} // namespace IdentityTest
