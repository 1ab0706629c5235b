#pragma once
// AES (FIPS 197) with 128- and 256-bit keys: single blocks, ECB and CBC, and GCM (SP 800-38D).
// Every state lives in a caller-owned record; nothing allocates.

#include <cstdint>

struct AesKeySchedule {
    std::uint16_t rounds;   // 10 or 14; 0 for an unsupported key length
    std::uint16_t keyWords; // 4 or 8
    std::uint32_t keys[60];
};

constexpr std::int32_t kAesEncrypt = 0;
constexpr std::int32_t kAesDecrypt = 1;

// Key lengths 16 and 32 only; any other leaves round count 0 (the schedule must not be used).
// Direction 1 prepares the equivalent inverse cipher's schedule.
void AesKeySetup(AesKeySchedule* schedule, const std::uint8_t* key, std::int32_t keyLength, std::int32_t direction);
void AesEncryptBlock(const AesKeySchedule* schedule, std::uint8_t block[16]);
void AesDecryptBlock(const AesKeySchedule* schedule, std::uint8_t block[16]);
void AesEcbEncrypt(const AesKeySchedule* schedule, const std::uint8_t input[16], std::uint8_t output[16]);

struct AesCbcState {
    AesKeySchedule schedule;
    std::uint8_t iv[16];
};

void AesCbcInit(AesCbcState* state, const std::uint8_t* key, std::int32_t keyLength, std::int32_t direction,
                const std::uint8_t iv[16]);
// Whole 16-byte blocks of `length` in place (a remainder stays untouched); the chaining value
// carries over to the next call.
void AesCbcEncrypt(AesCbcState* state, std::uint8_t* buffer, std::int32_t length);
void AesCbcDecrypt(AesCbcState* state, std::uint8_t* buffer, std::int32_t length);

struct AesGcmState {
    std::uint64_t table[16][2]; // multiples of H for 4-bit steps, high and low halves
    std::uint64_t dataLength;
    std::uint64_t additionalLength;
    std::uint8_t encryptedJ0[16];
    std::uint8_t counter[16];
    std::uint8_t accumulator[16];
    std::int32_t direction;
    AesKeySchedule schedule;
};

void AesGcmInit(AesGcmState* state, const std::uint8_t* key, std::int32_t keyLength);
// The IV must be 12 bytes (-1 otherwise); GHASHes the additional data; 0.
std::int32_t AesGcmStart(AesGcmState* state, std::int32_t direction, const std::uint8_t* iv, std::int32_t ivLength,
                         const std::uint8_t* additional, std::int32_t additionalLength);
// Output and input may be the same buffer.
void AesGcmUpdate(AesGcmState* state, std::uint8_t* output, const std::uint8_t* input, std::int32_t length);
// -1 for a tag length above 16, else 0.
std::int32_t AesGcmFinish(AesGcmState* state, std::uint8_t* tag, std::int32_t tagLength);
// In place; the length, or 0 on any failure.
std::int32_t AesGcmEncrypt(AesGcmState* state, std::uint8_t* buffer, std::int32_t length, const std::uint8_t* iv,
                           std::int32_t ivLength, const std::uint8_t* additional, std::int32_t additionalLength,
                           std::uint8_t* tag, std::int32_t tagLength);
// In place; the length, or -1 when the tag does not match (the buffer is then zero-filled) or
// the input is refused.
std::int32_t AesGcmDecrypt(AesGcmState* state, std::uint8_t* buffer, std::int32_t length, const std::uint8_t* iv,
                           std::int32_t ivLength, const std::uint8_t* additional, std::int32_t additionalLength,
                           const std::uint8_t* tag, std::int32_t tagLength);

// The standard's S-box and its inverse.
extern const std::uint8_t kAesSbox[256];
extern const std::uint8_t kAesInverseSbox[256];

// Whether the `length` bytes of a and b are equal; its time does not depend on where they differ.
bool CryptEqualConstantTime(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length);
