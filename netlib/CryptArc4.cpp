#include "netlib/CryptArc4.h"

#include <utility>

namespace {

std::uint8_t nextByte(CryptArc4State* state)
{
    state->i = static_cast<std::uint8_t>(state->i + 1);
    state->j = static_cast<std::uint8_t>(state->j + state->permutation[state->i]);
    std::swap(state->permutation[state->i], state->permutation[state->j]);
    return state->permutation[static_cast<std::uint8_t>(state->permutation[state->i] + state->permutation[state->j])];
}

} // namespace

void CryptArc4KeySetup(CryptArc4State* state, const std::uint8_t* key, std::int32_t keyLength, std::int32_t dropCount)
{
    for (int k = 0; k < 256; ++k)
        state->permutation[k] = static_cast<std::uint8_t>(k);
    state->i = 0;
    state->j = 0;
    if (keyLength > 0) {
        std::uint8_t j = 0;
        for (int k = 0; k < 256; ++k) {
            j = static_cast<std::uint8_t>(j + state->permutation[k] + key[k % keyLength]);
            std::swap(state->permutation[k], state->permutation[j]);
        }
    }
    if (dropCount >= 2) {
        for (std::int64_t n = 0; n < static_cast<std::int64_t>(dropCount) * 256; ++n)
            nextByte(state);
    }
}

void CryptArc4Crypt(CryptArc4State* state, std::uint8_t* buffer, std::int32_t length)
{
    for (std::int32_t n = 0; n < length; ++n)
        buffer[n] ^= nextByte(state);
}

std::int32_t CryptArc4Decode(std::uint8_t* buffer, std::int32_t length, const std::uint8_t* key, std::int32_t keyLength)
{
    CryptArc4State state;
    CryptArc4KeySetup(&state, key, keyLength, 3072);
    CryptArc4Crypt(&state, buffer, length);
    return 0;
}
