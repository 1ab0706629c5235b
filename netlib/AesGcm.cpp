#include "netlib/Aes.h"

#include "netlib/AesHardware.h"

#include <cstring>

namespace {

constexpr std::int32_t kIvLength = 12;

// What the four bits shifted out of the low end on a multiplication by x^4 add at the top
// (the reduction polynomial of GCM, bit-reflected: 0xE1 followed by zeros).
struct Reduction {
    std::uint16_t values[16] = {};
    constexpr Reduction()
    {
        for (int v = 0; v < 16; ++v)
            for (int k = 0; k < 4; ++k)
                if (v & (1 << k))
                    values[v] = static_cast<std::uint16_t>(values[v] ^ (0xE100 >> (3 - k)));
    }
};
constexpr Reduction kReduction;

std::uint64_t loadBig(const std::uint8_t* bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

void storeBig(std::uint8_t* bytes, std::uint64_t value)
{
    for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[i] = static_cast<std::uint8_t>(value);
}

// X := X · H, the nibbles taken from the last to the first, four bits a step.
void multiplyByH(const AesGcmState* state, std::uint8_t x[16])
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool first = true;
    for (int i = 15; i >= 0; --i) {
        for (int half = 0; half < 2; ++half) {
            const int nibble = half == 0 ? (x[i] & 0x0F) : (x[i] >> 4);
            if (!first) {
                const int out = static_cast<int>(low & 0x0F);
                low = (low >> 4) | (high << 60);
                high = (high >> 4) ^ (static_cast<std::uint64_t>(kReduction.values[out]) << 48);
            }
            first = false;
            high ^= state->table[nibble][0];
            low ^= state->table[nibble][1];
        }
    }
    storeBig(x, high);
    storeBig(x + 8, low);
}

void ghash(AesGcmState* state, const std::uint8_t* data, std::int32_t length)
{
    if (AesHardwareOn()) {
        AesHardwareGhash(state, data, length);
        return;
    }
    for (std::int32_t at = 0; at < length; at += 16) {
        const std::int32_t n = length - at < 16 ? length - at : 16;
        for (std::int32_t i = 0; i < n; ++i)
            state->accumulator[i] ^= data[at + i];
        multiplyByH(state, state->accumulator);
    }
}

void incrementCounter(std::uint8_t counter[16])
{
    for (int i = 15; i >= 12; --i)
        if (++counter[i] != 0)
            break;
}

} // namespace

void AesGcmInit(AesGcmState* state, const std::uint8_t* key, std::int32_t keyLength)
{
    std::memset(state, 0, sizeof *state);
    AesKeySetup(&state->schedule, key, keyLength, kAesEncrypt);
    std::uint8_t h[16] = {};
    AesEncryptBlock(&state->schedule, h);
    // table[8] = H, table[4] = H·x, table[2] = H·x², table[1] = H·x³, the rest their sums.
    state->table[8][0] = loadBig(h);
    state->table[8][1] = loadBig(h + 8);
    for (int i = 4; i > 0; i >>= 1) {
        const std::uint64_t high = state->table[2 * i][0];
        const std::uint64_t low = state->table[2 * i][1];
        const std::uint64_t carry = (low & 1) ? 0xE100000000000000ull : 0;
        state->table[i][0] = (high >> 1) ^ carry;
        state->table[i][1] = (low >> 1) | (high << 63);
    }
    for (int i = 2; i < 16; i <<= 1)
        for (int j = 1; j < i; ++j) {
            state->table[i + j][0] = state->table[i][0] ^ state->table[j][0];
            state->table[i + j][1] = state->table[i][1] ^ state->table[j][1];
        }
}

std::int32_t AesGcmStart(AesGcmState* state, std::int32_t direction, const std::uint8_t* iv, std::int32_t ivLength,
                         const std::uint8_t* additional, std::int32_t additionalLength)
{
    if (ivLength != kIvLength || additionalLength < 0)
        return -1;
    state->direction = direction;
    std::memcpy(state->counter, iv, kIvLength);
    state->counter[12] = 0;
    state->counter[13] = 0;
    state->counter[14] = 0;
    state->counter[15] = 1;
    std::memcpy(state->encryptedJ0, state->counter, 16);
    AesEncryptBlock(&state->schedule, state->encryptedJ0);
    std::memset(state->accumulator, 0, 16);
    state->dataLength = 0;
    state->additionalLength = static_cast<std::uint64_t>(additionalLength);
    ghash(state, additional, additionalLength);
    return 0;
}

void AesGcmUpdate(AesGcmState* state, std::uint8_t* output, const std::uint8_t* input, std::int32_t length)
{
    if (AesHardwareOn() && length > 0) {
        AesHardwareGcmUpdate(state, output, input, length);
        state->dataLength += static_cast<std::uint64_t>(length);
        return;
    }
    for (std::int32_t at = 0; at < length; at += 16) {
        const std::int32_t n = length - at < 16 ? length - at : 16;
        incrementCounter(state->counter);
        std::uint8_t keystream[16];
        std::memcpy(keystream, state->counter, 16);
        AesEncryptBlock(&state->schedule, keystream);
        std::uint8_t cipher[16];
        for (std::int32_t i = 0; i < n; ++i) {
            const std::uint8_t in = input[at + i];
            output[at + i] = in ^ keystream[i];
            cipher[i] = state->direction == kAesEncrypt ? output[at + i] : in;
        }
        ghash(state, cipher, n);
    }
    state->dataLength += static_cast<std::uint64_t>(length > 0 ? length : 0);
}

std::int32_t AesGcmFinish(AesGcmState* state, std::uint8_t* tag, std::int32_t tagLength)
{
    if (tagLength > 16)
        return -1;
    std::uint8_t lengths[16];
    storeBig(lengths, state->additionalLength * 8);
    storeBig(lengths + 8, state->dataLength * 8);
    ghash(state, lengths, 16);
    for (std::int32_t i = 0; i < tagLength; ++i)
        tag[i] = state->encryptedJ0[i] ^ state->accumulator[i];
    return 0;
}

std::int32_t AesGcmEncrypt(AesGcmState* state, std::uint8_t* buffer, std::int32_t length, const std::uint8_t* iv,
                           std::int32_t ivLength, const std::uint8_t* additional, std::int32_t additionalLength,
                           std::uint8_t* tag, std::int32_t tagLength)
{
    if (length < 0 || tagLength > 16 || AesGcmStart(state, kAesEncrypt, iv, ivLength, additional, additionalLength) != 0)
        return 0;
    AesGcmUpdate(state, buffer, buffer, length);
    return AesGcmFinish(state, tag, tagLength) == 0 ? length : 0;
}

std::int32_t AesGcmDecrypt(AesGcmState* state, std::uint8_t* buffer, std::int32_t length, const std::uint8_t* iv,
                           std::int32_t ivLength, const std::uint8_t* additional, std::int32_t additionalLength,
                           const std::uint8_t* tag, std::int32_t tagLength)
{
    // A tag of no bytes would accept any text.
    if (length < 0 || tagLength < 1 || tagLength > 16
        || AesGcmStart(state, kAesDecrypt, iv, ivLength, additional, additionalLength) != 0)
        return -1;
    AesGcmUpdate(state, buffer, buffer, length);
    std::uint8_t computed[16];
    AesGcmFinish(state, computed, tagLength);
    if (!CryptEqualConstantTime(computed, tag, tagLength)) {
        std::memset(buffer, 0, static_cast<std::size_t>(length));
        return -1;
    }
    return length;
}
