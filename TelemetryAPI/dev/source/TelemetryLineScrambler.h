#pragma once
// The scrambling of error-log lines, so that the file does not read as plain text. It hides
// nothing from anyone who has the program: the key stream comes from a fixed seed.
//
// A line's nibbles are rotated right by one, each byte is masked with the next key byte, and the
// bytes 0x00, 0x0A, 0xFF, "D" and "R" are written as "DN", "DL", "DE", "DD" and "DR". A scrambled
// line therefore never holds a line feed, and "R" only as the second byte of "DR", which leaves a
// bare "R" free to mark the start of a run. The key stream runs on from line to line and restarts
// from the seed with each run.

#include "support/allocator/YarroSTL.h"

#include <cstdint>

namespace VelmarTelemetry {

class TelemetryLineScrambler {
public:
    // Every reader of these logs must use the same value.
    static constexpr std::uint32_t kSeed = 0x5EC0DE17u;
    static constexpr char kRunMarker = 'R';

    // One step of the C library's sample rand generator: the key byte is bits 40 to 47 of the
    // unreduced 64-bit product, the new state its low 32 bits.
    static std::uint8_t nextKeyByte(std::uint32_t& state);

    YarroSTL::string8 scramble(const YarroSTL::string8& line);

private:
    std::uint32_t m_state = kSeed;
};

} // namespace VelmarTelemetry
