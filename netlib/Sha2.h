#pragma once
// SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-4) in one state, chosen by the digest length.
// The byte count is 32 bits: inputs of 4 GiB or more are not supported.

#include <cstdint>

struct Sha2State {
    std::uint32_t count;
    std::uint8_t digestLength; // 28, 32, 48 or 64
    std::uint8_t blockSize;    // 64 below 48, else 128
    std::uint8_t fill;
    union {
        std::uint32_t h32[8];
        std::uint64_t h64[8];
    } chain;
    std::uint8_t block[128];
};

// Another digest length leaves the chaining value unset.
void Sha2Init(Sha2State* state, std::int32_t digestLength);
void Sha2Update(Sha2State* state, const void* data, std::uint32_t length);
// The first min(outputLength, digest length) bytes.
void Sha2Final(Sha2State* state, void* output, std::uint32_t outputLength);

// The round constants of the standard, for tests that recompute them.
extern const std::uint32_t kSha256Rounds[64];
extern const std::uint64_t kSha512Rounds[80];
