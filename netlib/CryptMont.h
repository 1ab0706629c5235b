#pragma once
// Key agreement on the Montgomery curves of RFC 7748: X25519 (TLS group 0x001D) and X448
// (0x001E). Long operations run in slices: they return 1 while unfinished and 0 when done.

#include "netlib/CryptBigNum.h"

#include <cstdint>

constexpr std::int32_t kCryptGroupX25519 = 0x001D;
constexpr std::int32_t kCryptGroupX448 = 0x001E;

struct CryptMontState {
    CryptBigNum scalar; // clamped
    // The ladder's coordinates on the field's limbs (Montgomery form), and z2's inverse as it grows.
    std::uint64_t x1[7], x2[7], z2[7], x3[7], z3[7], power[7];
    CryptBigNum result; // the u-coordinate once done
    std::uint64_t* table; // odd powers of z2 for the inversion ("mont"), while it runs
    std::int32_t swap;
    std::int32_t bitPosition; // -1 when idle
    std::int32_t phase;       // 0 idle, 1 ladder, 2 inversion, 3 done
    std::int32_t operation;   // 1 generate, 2 compute
    std::int32_t windowBit;   // the inversion's position in the exponent p - 2
    std::uint32_t elapsedMicro;
    std::int32_t group;
    std::int32_t size; // 32 or 56
    std::int32_t memGroupId;
    void* memGroupUser;
    std::int32_t failed;
};

// Draws and clamps the private scalar; -1 for another group or when no random bytes can be had.
std::int32_t CryptMontInit(CryptMontState* state, std::int32_t group);
// The public key: the ladder with the base point. 1 unfinished, 0 done, -1 failed.
std::int32_t CryptMontGenerate(CryptMontState* state, const void* unused, std::uint32_t* timeOut);
// The shared secret with the peer's u (as imported). 1 unfinished, 0 done, -1 failed or a zero
// secret (a peer point of small order).
std::int32_t CryptMontCompute(CryptMontState* state, const CryptBigNum* peer, std::uint32_t* timeOut);
// The peer's u: exactly 32 (X25519, top bit masked, reduced) or 56 bytes little-endian; else -1.
std::int32_t CryptMontImport(CryptBigNum* point, const std::uint8_t* bytes, std::int32_t length);
// The result's u little-endian at 32 or 56 bytes; -1 when the buffer is too small or nothing is done.
std::int32_t CryptMontExport(const CryptMontState* state, const CryptBigNum* point, std::int32_t xOnly, std::uint8_t* buffer,
                             std::int32_t size);
