#pragma once
// AES rounds by the processor's AES instructions and GHASH by its carry-less multiply, for the
// CBC and GCM calls of Aes.h: the same results as the portable code, which stays in use where
// the instructions are missing.

#include "netlib/Aes.h"

#include <cstdint>

// Whether the instructions are there and allowed.
bool AesHardwareOn();
// false makes every call take the portable code (tests check both); the previous setting.
bool AesHardwareAllow(bool allow);

// The whole 16-byte blocks of `length`, the chaining value in `iv` carried over, as AesCbcEncrypt
// and AesCbcDecrypt.
void AesHardwareCbcEncrypt(const AesKeySchedule* schedule, std::uint8_t iv[16], std::uint8_t* buffer,
                           std::int32_t length);
void AesHardwareCbcDecrypt(const AesKeySchedule* schedule, std::uint8_t iv[16], std::uint8_t* buffer,
                           std::int32_t length);
// The accumulator of the state over `data` (its last block zero-padded), as the table method.
void AesHardwareGhash(AesGcmState* state, const std::uint8_t* data, std::int32_t length);
// AesGcmUpdate's counter, keystream and GHASH of the ciphertext.
void AesHardwareGcmUpdate(AesGcmState* state, std::uint8_t* output, const std::uint8_t* input, std::int32_t length);
