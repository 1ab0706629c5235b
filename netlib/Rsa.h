#pragma once
// RSA (RFC 8017 arithmetic, PKCS#1 v1.5 blocks) on the library's big numbers, run in slices:
// RsaRun takes a budget of exponentiation steps and is called again until the result is ready.

#include "netlib/CryptBigNum.h"

#include <cstdint>

struct RsaWork {
    // Public key: 0 modulus, 1 exponent, 2 input, 3 accumulator. Private key (CRT): 0 p, 1 q,
    // 2 dP, 3 dQ, 4 qInv, 5 input mod p, 6 input mod q, 7 result mod p, 8 result mod q.
    CryptBigNum numbers[9];
    std::int32_t half;
    CryptBigNum* table; // odd powers of the input; the inline slot for a window of 1
    CryptBigNum inlineSlot;
    std::int32_t groupId;
    void* groupUser;
    std::int32_t keySize;
    std::uint8_t block[1024];
    std::int16_t bitPosition;
    std::uint8_t first;
    std::uint8_t isPrivate;
    std::uint32_t elapsedMs;
    std::uint32_t elapsedMicro;
    std::uint32_t calls;
    std::uint8_t width;
    std::uint8_t running; // an exponentiation is under way
    std::uint8_t done;    // the block holds the result
    std::uint8_t failed;  // a window table could not be allocated
};

// -1 for a modulus below 64 or above 516 bytes, -2 for an exponent of no bytes or above 516; 0.
std::int32_t RsaSetPublicKey(RsaWork* work, const std::uint8_t* modulus, std::int32_t modulusLength,
                             const std::uint8_t* exponent, std::int32_t exponentLength);
// The CRT parts, big-endian; -1 for a key size outside 64 to 516 bytes or a part above 516 bytes.
std::int32_t RsaSetPrivateKey(RsaWork* work, std::int32_t keySize, const std::uint8_t* p, std::int32_t pLength,
                              const std::uint8_t* q, std::int32_t qLength, const std::uint8_t* dP, std::int32_t dPLength,
                              const std::uint8_t* dQ, std::int32_t dQLength, const std::uint8_t* qInv,
                              std::int32_t qInvLength);
// Block type 2 with random non-zero padding; -1 when the data exceeds k - 11 bytes or no random
// bytes can be had.
std::int32_t RsaLoadEncryptBlock(RsaWork* work, const std::uint8_t* data, std::int32_t length);
// Block type 1; -1 when the data exceeds k - 11 bytes.
std::int32_t RsaLoadSignBlock(RsaWork* work, const std::uint8_t* data, std::int32_t length);
// The bytes as they stand (k for a whole block); -1 above k bytes.
std::int32_t RsaLoadRawBlock(RsaWork* work, const std::uint8_t* data, std::int32_t length);
std::int32_t RsaLoadBlock(RsaWork* work);
// At most `steps` steps (0: no limit): 1 while steps remain, 0 when the k-byte result is in the
// block, -1 when it never will be (no memory for a window table).
std::int32_t RsaRun(RsaWork* work, std::int32_t steps);
