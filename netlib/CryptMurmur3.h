#pragma once
// A streaming MurmurHash3 (the x64 128-bit variant): hash type 1 of the library's hash table,
// started from fixed words in place of a seed. Not a cryptographic digest.

#include <cstdint>

struct CryptMurmur3State {
    std::uint64_t h1;
    std::uint64_t h2;
    std::uint64_t length;
    std::uint8_t tail[16];
    std::uint32_t tailLength;
};

void CryptMurmur3Init(CryptMurmur3State* state);
// The algorithm's own seeded start (h1 = h2 = seed), for checks against its published values.
void CryptMurmur3InitSeeded(CryptMurmur3State* state, std::uint32_t seed);
void CryptMurmur3Update(CryptMurmur3State* state, const void* data, std::uint32_t length);
// The first min(outputLength, 16) bytes: h1 then h2, each little-endian.
void CryptMurmur3Final(CryptMurmur3State* state, void* output, std::uint32_t outputLength);
