#include "netlib/ChaChaPoly.h"

#include "netlib/Aes.h"

#include <cstring>
#include <initializer_list>

namespace {

std::uint32_t load32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void store32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void quarterRound(std::uint32_t* x, int a, int b, int c, int d)
{
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

void block(const ChaChaState* state, std::uint8_t out[64])
{
    std::uint32_t x[16];
    std::memcpy(x, state->words, sizeof x);
    for (int i = 0; i < 10; ++i) {
        quarterRound(x, 0, 4, 8, 12);
        quarterRound(x, 1, 5, 9, 13);
        quarterRound(x, 2, 6, 10, 14);
        quarterRound(x, 3, 7, 11, 15);
        quarterRound(x, 0, 5, 10, 15);
        quarterRound(x, 1, 6, 11, 12);
        quarterRound(x, 2, 7, 8, 13);
        quarterRound(x, 3, 4, 9, 14);
    }
    for (int i = 0; i < 16; ++i)
        store32(out + 4 * i, x[i] + state->words[i]);
}

// Poly1305 over 2^130 - 5 in five 26-bit limbs (2^130 = 5 modulo p).
class Poly1305 {
public:
    explicit Poly1305(const std::uint8_t key[32])
    {
        std::uint8_t clamped[16];
        std::memcpy(clamped, key, 16);
        for (int i : { 3, 7, 11, 15 })
            clamped[i] &= 0x0F;
        for (int i : { 4, 8, 12 })
            clamped[i] &= 0xFC;
        toLimbs(clamped, mR, 0);
        std::memcpy(mS, key + 16, 16);
    }

    // Pieces of 16 bytes, a shorter last one zero-padded.
    void padded(const std::uint8_t* data, std::int32_t length)
    {
        for (std::int32_t at = 0; at < length; at += 16) {
            std::uint8_t piece[16] = {};
            std::memcpy(piece, data + at, static_cast<std::size_t>(length - at < 16 ? length - at : 16));
            add(piece);
        }
    }

    void add(const std::uint8_t piece[16])
    {
        std::uint32_t m[5];
        toLimbs(piece, m, 1u << 24);
        for (int i = 0; i < 5; ++i)
            mH[i] += m[i];
        multiply();
    }

    void tag(std::uint8_t out[16])
    {
        // Full carry, then h - p when h >= p.
        std::uint32_t carry = 0;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 5; ++i) {
                mH[i] += carry;
                carry = mH[i] >> 26;
                mH[i] &= kMask;
            }
            mH[0] += carry * 5;
            carry = 0;
        }
        std::uint32_t g[5];
        carry = 5;
        for (int i = 0; i < 5; ++i) {
            g[i] = mH[i] + carry;
            carry = g[i] >> 26;
            g[i] &= kMask;
        }
        // carry is 1 exactly when h + 5 >= 2^130, that is h >= p.
        const std::uint32_t select = 0u - carry;
        for (int i = 0; i < 5; ++i)
            mH[i] = (mH[i] & ~select) | (g[i] & select);
        // To 128 bits and add s.
        const std::uint64_t h0 = mH[0] | (static_cast<std::uint64_t>(mH[1]) << 26) | (static_cast<std::uint64_t>(mH[2]) << 52);
        const std::uint64_t h1 = (mH[2] >> 12) | (static_cast<std::uint64_t>(mH[3]) << 14) | (static_cast<std::uint64_t>(mH[4]) << 40);
        std::uint64_t s0 = 0, s1 = 0;
        for (int i = 7; i >= 0; --i) {
            s0 = (s0 << 8) | mS[i];
            s1 = (s1 << 8) | mS[8 + i];
        }
        const unsigned __int128 sum = (static_cast<unsigned __int128>(h1) << 64 | h0) + (static_cast<unsigned __int128>(s1) << 64 | s0);
        for (int i = 0; i < 16; ++i)
            out[i] = static_cast<std::uint8_t>(sum >> (8 * i));
    }

private:
    static constexpr std::uint32_t kMask = (1u << 26) - 1;

    static void toLimbs(const std::uint8_t bytes[16], std::uint32_t limbs[5], std::uint32_t top)
    {
        const std::uint32_t w0 = load32(bytes), w1 = load32(bytes + 4), w2 = load32(bytes + 8), w3 = load32(bytes + 12);
        limbs[0] = w0 & kMask;
        limbs[1] = ((w0 >> 26) | (w1 << 6)) & kMask;
        limbs[2] = ((w1 >> 20) | (w2 << 12)) & kMask;
        limbs[3] = ((w2 >> 14) | (w3 << 18)) & kMask;
        limbs[4] = (w3 >> 8) | top;
    }

    void multiply()
    {
        const std::uint64_t r0 = mR[0], r1 = mR[1], r2 = mR[2], r3 = mR[3], r4 = mR[4];
        const std::uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
        const std::uint64_t h0 = mH[0], h1 = mH[1], h2 = mH[2], h3 = mH[3], h4 = mH[4];
        std::uint64_t d[5] = {
            h0 * r0 + h1 * s4 + h2 * s3 + h3 * s2 + h4 * s1, h0 * r1 + h1 * r0 + h2 * s4 + h3 * s3 + h4 * s2,
            h0 * r2 + h1 * r1 + h2 * r0 + h3 * s4 + h4 * s3, h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + h4 * s4,
            h0 * r4 + h1 * r3 + h2 * r2 + h3 * r1 + h4 * r0,
        };
        std::uint64_t carry = 0;
        for (int i = 0; i < 5; ++i) {
            d[i] += carry;
            carry = d[i] >> 26;
            mH[i] = static_cast<std::uint32_t>(d[i]) & kMask;
        }
        mH[0] += static_cast<std::uint32_t>(carry * 5);
        mH[1] += mH[0] >> 26;
        mH[0] &= kMask;
    }

    std::uint32_t mR[5] = {};
    std::uint32_t mH[5] = {};
    std::uint8_t mS[16] = {};
};

// The one-time key from block 0, then the counter back at 1; the tag over additional data and
// ciphertext.
void computeTag(ChaChaState* state, const std::uint8_t* cipher, std::int32_t length, const std::uint8_t* additional,
                std::int32_t additionalLength, std::uint8_t tag[16])
{
    state->words[12] = 0;
    std::uint8_t keyBlock[64];
    block(state, keyBlock);
    state->words[12] = 1;
    Poly1305 poly(keyBlock);
    poly.padded(additional, additionalLength);
    poly.padded(cipher, length);
    std::uint8_t lengths[16] = {};
    store32(lengths, static_cast<std::uint32_t>(additionalLength));
    store32(lengths + 8, static_cast<std::uint32_t>(length));
    poly.add(lengths);
    poly.tag(tag);
}

} // namespace

void ChaChaKeySetup(ChaChaState* state, const std::uint8_t* key, std::int32_t keyLength)
{
    std::memset(state, 0, sizeof *state);
    const char* constant = keyLength == 32 ? "expand 32-byte k" : "expand 16-byte k";
    for (int i = 0; i < 4; ++i)
        state->words[i] = load32(reinterpret_cast<const std::uint8_t*>(constant) + 4 * i);
    for (int i = 0; i < 8; ++i)
        state->words[4 + i] = load32(key + (keyLength == 32 ? 4 * i : 4 * (i % 4)));
}

void ChaChaSetNonce(ChaChaState* state, const std::uint8_t nonce[12])
{
    state->words[12] = 1;
    for (int i = 0; i < 3; ++i)
        state->words[13 + i] = load32(nonce + 4 * i);
}

void ChaChaCrypt(ChaChaState* state, std::uint8_t* output, const std::uint8_t* input, std::int32_t length)
{
    for (std::int32_t at = 0; at < length; at += 64) {
        std::uint8_t keystream[64];
        block(state, keystream);
        const std::int32_t n = length - at < 64 ? length - at : 64;
        for (std::int32_t i = 0; i < n; ++i)
            output[at + i] = input[at + i] ^ keystream[i];
        if (++state->words[12] == 0)
            ++state->words[13];
    }
}

std::int32_t ChaChaPolyEncrypt(ChaChaState* state, std::uint8_t* buffer, std::int32_t length, const std::uint8_t* nonce,
                               std::int32_t, const std::uint8_t* additional, std::int32_t additionalLength,
                               std::uint8_t* tag, std::int32_t tagLength)
{
    ChaChaSetNonce(state, nonce);
    ChaChaCrypt(state, buffer, buffer, length);
    ChaChaSetNonce(state, nonce);
    std::uint8_t full[16];
    computeTag(state, buffer, length, additional, additionalLength, full);
    std::memcpy(tag, full, static_cast<std::size_t>(tagLength < 16 ? (tagLength > 0 ? tagLength : 0) : 16));
    return length;
}

std::int32_t ChaChaPolyDecrypt(ChaChaState* state, std::uint8_t* buffer, std::int32_t length, const std::uint8_t* nonce,
                               std::int32_t, const std::uint8_t* additional, std::int32_t additionalLength,
                               const std::uint8_t* tag, std::int32_t tagLength)
{
    // A tag of no bytes would accept any text.
    if (length < 0 || tagLength < 1 || tagLength > 16)
        return -1;
    ChaChaSetNonce(state, nonce);
    std::uint8_t computed[16];
    computeTag(state, buffer, length, additional, additionalLength, computed);
    ChaChaCrypt(state, buffer, buffer, length);
    if (!CryptEqualConstantTime(computed, tag, tagLength)) {
        std::memset(buffer, 0, static_cast<std::size_t>(length));
        return -1;
    }
    return length;
}
