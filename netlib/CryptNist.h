#pragma once
// ECDH key agreement on the NIST prime curves P-256 (TLS group 0x0017) and P-384 (0x0018), in
// slices: long operations return 1 while unfinished and 0 when done.

#include "netlib/CryptBigNum.h"

#include <cstdint>

constexpr std::int32_t kCryptGroupP256 = 0x0017;
constexpr std::int32_t kCryptGroupP384 = 0x0018;

// The point at infinity has both coordinates zero.
struct CryptNistPoint {
    CryptBigNum x;
    CryptBigNum y;
};

struct CryptNistState {
    std::int32_t group;
    std::int32_t size; // coordinate bytes: 32 or 48
    CryptBigNum p, a, b, n;
    CryptNistPoint g;
    CryptBigNum d;          // the private scalar
    CryptNistPoint result;  // the public key or the shared point once done
    // The running sum and the table of odd multiples of the base ("nist", while a multiplication
    // runs): Jacobian X, Y, Z on the field's limbs.
    std::uint64_t sum[3 * 6];
    std::uint64_t* table;
    std::int32_t bitPosition;
    std::int32_t operation; // 1 generate, 2 compute, 3 sign, 4 verify
    std::int32_t phase;     // 0 idle, 1 running, 2 done
    std::int32_t failed;
    std::uint32_t elapsedMicro;
    std::int32_t memGroupId;
    void* memGroupUser;
    // ECDSA
    CryptBigNum k;          // the nonce, zero until drawn
    CryptBigNum u1, u2;     // verification scalars
    std::uint64_t peerMultiples[15][3 * 6]; // 1·Q … 15·Q for the verification's single pass
};

// Loads the curve and draws d in [1, n - 1]; -1 for another group or without random bytes.
std::int32_t CryptNistInit(CryptNistState* state, std::int32_t group);
// Q = d·G. 1 unfinished, 0 done, -1 failed.
std::int32_t CryptNistGenerate(CryptNistState* state, const void* unused, std::uint32_t* timeOut);
// S = d·P for a peer point P (as imported); -1 also when S is the point at infinity.
std::int32_t CryptNistCompute(CryptNistState* state, const CryptNistPoint* peer, std::uint32_t* timeOut);
// 4, x, y of 32 or 48 bytes each (65 or 97 bytes in all); -1 unless the point lies on its curve
// with coordinates below p.
std::int32_t CryptNistImport(CryptNistPoint* point, const std::uint8_t* bytes, std::int32_t length);
// x alone (the shared secret) or 4, x, y, big-endian at the coordinate size; the length written,
// or -1 when the buffer is too small or nothing usable is done.
std::int32_t CryptNistExport(const CryptNistState* state, const CryptNistPoint* point, std::int32_t xOnly,
                             std::uint8_t* buffer, std::int32_t size);

// ECDSA: signs the digest (cut to the byte length of n) with the private scalar. 1 unfinished, 0
// done (r and s written), -1 when no nonce can be drawn or no table allocated.
std::int32_t CryptNistSign(CryptNistState* state, const CryptBigNum* privateScalar, const std::uint8_t* digest,
                           std::int32_t length, CryptBigNum signature[2], std::uint32_t* timeOut);
// 1 unfinished, 0 valid, -1 invalid (r or s outside [1, n - 1], a point not on the curve, or no match).
std::int32_t CryptNistVerify(CryptNistState* state, const CryptNistPoint* publicPoint, const std::uint8_t* digest,
                             std::int32_t length, const CryptBigNum signature[2], std::uint32_t* timeOut);
