#pragma once
// The ARC4 stream cipher.

#include <cstdint>

struct CryptArc4State {
    std::uint8_t permutation[256];
    std::uint8_t i;
    std::uint8_t j;
};

// The key schedule; from a drop count of 2 on, drop count × 256 keystream bytes are discarded (a
// drop count below 2 discards none). A key length of 0 or less leaves the identity permutation.
void CryptArc4KeySetup(CryptArc4State* state, const std::uint8_t* key, std::int32_t keyLength, std::int32_t dropCount);
// Combines the buffer in place with the keystream; the position carries over to the next call.
void CryptArc4Crypt(CryptArc4State* state, std::uint8_t* buffer, std::int32_t length);
// A fresh state with drop count 3072 (786,432 bytes discarded), applied in place; returns 0.
std::int32_t CryptArc4Decode(std::uint8_t* buffer, std::int32_t length, const std::uint8_t* key, std::int32_t keyLength);
