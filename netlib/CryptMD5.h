#pragma once
// MD5 (RFC 1321). The byte count is 32 bits: inputs of 4 GiB or more are not supported.

#include <cstdint>

struct CryptMD5State {
    std::uint8_t block[64];
    std::uint32_t count;
    std::uint32_t state[4];
};

void CryptMD5Init(CryptMD5State* state);
// A negative length hashes a terminated text.
void CryptMD5Update(CryptMD5State* state, const void* bytes, std::int32_t length);
// With an output length above 32: 32 lower-case hexadecimal characters and a terminator;
// otherwise the first min(outputLength, 16) digest bytes.
void CryptMD5Final(CryptMD5State* state, void* output, std::int32_t outputLength);

// The sine table of the standard, for tests that recompute it.
extern const std::uint32_t kCryptMD5Sines[64];
