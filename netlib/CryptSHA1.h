#pragma once
// SHA-1 (FIPS 180-4). The byte count is 32 bits: inputs of 4 GiB or more are not supported.

#include <cstdint>

struct CryptSHA1State {
    std::uint32_t count;   // bytes in completed blocks
    std::uint32_t pending; // bytes waiting in the block buffer
    std::uint32_t state[5];
    std::uint8_t block[64];
};

void CryptSHA1Init(CryptSHA1State* state);
void CryptSHA1Update(CryptSHA1State* state, const void* bytes, std::uint32_t length);
// The first min(outputLength, 20) digest bytes.
void CryptSHA1Final(CryptSHA1State* state, void* output, std::uint32_t outputLength);
