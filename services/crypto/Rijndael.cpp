#include "services/crypto/Rijndael.h"

#include "services/crypto/RijndaelTables.h"

#include <cstring>

namespace Velmar {
namespace Services {

using namespace RijndaelTables;

namespace {

std::uint32_t loadWord(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
           | std::uint32_t(p[3]);
}

void storeWord(std::uint32_t w, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(w >> 24);
    p[1] = static_cast<unsigned char>(w >> 16);
    p[2] = static_cast<unsigned char>(w >> 8);
    p[3] = static_cast<unsigned char>(w);
}

std::uint32_t subWord(std::uint32_t w)
{
    return (std::uint32_t(Sbox[w >> 24]) << 24) | (std::uint32_t(Sbox[(w >> 16) & 0xFF]) << 16)
           | (std::uint32_t(Sbox[(w >> 8) & 0xFF]) << 8) | std::uint32_t(Sbox[w & 0xFF]);
}

std::uint32_t rotWord(std::uint32_t w) { return (w << 8) | (w >> 24); }

void xorBlock(unsigned char* target, const unsigned char* with)
{
    for (int i = 0; i < Rijndael::kBlockSize; ++i)
        target[i] ^= with[i];
}

// The last block of a padded encryption: the 0 to 15 bytes left over, then `p` bytes of value p.
void buildPaddedBlock(const unsigned char* rest, int restLength, unsigned char* block)
{
    const int pad = Rijndael::kBlockSize - restLength;
    std::memcpy(block, rest, static_cast<size_t>(restLength));
    std::memset(block + restLength, pad, static_cast<size_t>(pad));
}

// The pad count of a decrypted last block, or -1 when the padding does not check. A count of 0
// is accepted only where stored data relies on it (ECB).
int checkedPadCount(const unsigned char* block, bool allowZero)
{
    const int pad = block[Rijndael::kBlockSize - 1];
    if (pad > Rijndael::kBlockSize || (pad == 0 && !allowZero))
        return -1;
    for (int i = Rijndael::kBlockSize - pad; i < Rijndael::kBlockSize; ++i)
        if (block[i] != pad)
            return -1;
    return pad;
}

} // namespace

Rijndael::Rijndael() = default;

int Rijndael::setup(int mode, int direction, const unsigned char* key, int keySize,
                    const unsigned char* initVector)
{
    // 1.
    mState = Invalid;
    // 2.
    if (mode != ECB && mode != CBC && mode != CFB1)
        return RE_UNSUPPORTED_MODE;
    mMode = static_cast<Mode>(mode);
    // 3.
    if (direction != Encrypt && direction != Decrypt)
        return RE_UNSUPPORTED_DIRECTION;
    mDirection = static_cast<Direction>(direction);
    // 4.
    if (initVector)
        std::memcpy(mInitVector, initVector, kBlockSize);
    else
        std::memset(mInitVector, 0, kBlockSize);
    // 5.
    switch (keySize) {
    case Key16Bytes: mRounds = 10; mKeyWords = 4; break;
    case Key24Bytes: mRounds = 12; mKeyWords = 6; break;
    case Key32Bytes: mRounds = 14; mKeyWords = 8; break;
    default: return RE_UNSUPPORTED_KEY_LENGTH;
    }
    // 6.
    if (!key)
        return RE_BAD_KEY;
    // 7.
    expandKey(key);
    if (mDirection == Decrypt)
        convertKeyForDecryption();
    // 8.
    mState = Valid;
    return RE_SUCCESS;
}

int Rijndael::encryptPadded(const unsigned char* input, int length, unsigned char* output) const
{
    // 1.
    if (mState != Valid || mDirection != Encrypt)
        return RE_NOT_INITIALIZED;
    // 2.
    if (!input || length <= 0)
        return 0;
    // 3.
    const int blocks = length / kBlockSize;
    const int rest = length - blocks * kBlockSize;
    unsigned char block[kBlockSize];
    switch (mMode) {
    case ECB: // 4.
        for (int i = 0; i < blocks; ++i)
            encryptOne(input + i * kBlockSize, output + i * kBlockSize);
        buildPaddedBlock(input + blocks * kBlockSize, rest, block);
        encryptOne(block, output + blocks * kBlockSize);
        break;
    case CBC: { // 5.
        const unsigned char* chain = mInitVector;
        for (int i = 0; i < blocks; ++i) {
            std::memcpy(block, input + i * kBlockSize, kBlockSize);
            xorBlock(block, chain);
            encryptOne(block, output + i * kBlockSize);
            chain = output + i * kBlockSize;
        }
        buildPaddedBlock(input + blocks * kBlockSize, rest, block);
        xorBlock(block, chain);
        encryptOne(block, output + blocks * kBlockSize);
        break;
    }
    default: // 6.
        return RE_UNSUPPORTED_MODE;
    }
    // 7.
    return kBlockSize * (blocks + 1);
}

int Rijndael::decryptPadded(const unsigned char* input, int length, unsigned char* output) const
{
    // 1.
    if (mState != Valid)
        return RE_NOT_INITIALIZED;
    if (mDirection != Decrypt)
        return RE_BAD_DIRECTION;
    // 2.
    if (!input || length <= 0)
        return 0;
    // 3.
    if (length % kBlockSize != 0)
        return RE_CORRUPTED_DATA;
    // 4.
    const int blocks = length / kBlockSize;
    const int last = (blocks - 1) * kBlockSize;
    unsigned char block[kBlockSize];
    int pad = 0;
    switch (mMode) {
    case ECB: // 5.
        for (int i = 0; i < blocks - 1; ++i)
            decryptOne(input + i * kBlockSize, output + i * kBlockSize);
        decryptOne(input + last, block);
        pad = checkedPadCount(block, true);
        break;
    case CBC: { // 6.
        unsigned char chain[kBlockSize];
        std::memcpy(chain, mInitVector, kBlockSize);
        for (int i = 0; i < blocks - 1; ++i) {
            decryptOne(input + i * kBlockSize, output + i * kBlockSize);
            xorBlock(output + i * kBlockSize, chain);
            std::memcpy(chain, input + i * kBlockSize, kBlockSize);
        }
        decryptOne(input + last, block);
        xorBlock(block, chain);
        pad = checkedPadCount(block, false);
        break;
    }
    default: // 7.
        return RE_UNSUPPORTED_MODE;
    }
    if (pad < 0)
        return RE_CORRUPTED_DATA;
    std::memcpy(output + last, block, static_cast<size_t>(kBlockSize - pad));
    // 8.
    return kBlockSize * blocks - pad;
}

void Rijndael::expandKey(const unsigned char* key)
{
    const int total = 4 * (mRounds + 1);
    for (int i = 0; i < mKeyWords; ++i)
        mRoundKeys[i] = loadWord(key + 4 * i);
    for (int i = mKeyWords; i < total; ++i) {
        std::uint32_t temp = mRoundKeys[i - 1];
        if (i % mKeyWords == 0)
            temp = subWord(rotWord(temp)) ^ Rcon[i / mKeyWords - 1];
        else if (mKeyWords > 6 && i % mKeyWords == 4)
            temp = subWord(temp);
        mRoundKeys[i] = mRoundKeys[i - mKeyWords] ^ temp;
    }
}

// The equivalent inverse cipher runs the round keys backwards, with InvMixColumns applied to
// every round key but the first and the last.
void Rijndael::convertKeyForDecryption()
{
    for (int i = 0, j = 4 * mRounds; i < j; i += 4, j -= 4)
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t t = mRoundKeys[i + k];
            mRoundKeys[i + k] = mRoundKeys[j + k];
            mRoundKeys[j + k] = t;
        }
    for (int i = 4; i < 4 * mRounds; ++i) {
        const std::uint32_t w = mRoundKeys[i];
        mRoundKeys[i] = U0[w >> 24] ^ U1[(w >> 16) & 0xFF] ^ U2[(w >> 8) & 0xFF] ^ U3[w & 0xFF];
    }
}

void Rijndael::encryptOne(const unsigned char* in, unsigned char* out) const
{
    const std::uint32_t* rk = mRoundKeys;
    std::uint32_t s0 = loadWord(in) ^ rk[0];
    std::uint32_t s1 = loadWord(in + 4) ^ rk[1];
    std::uint32_t s2 = loadWord(in + 8) ^ rk[2];
    std::uint32_t s3 = loadWord(in + 12) ^ rk[3];
    for (int round = 1; round < mRounds; ++round) {
        rk += 4;
        const std::uint32_t t0 = Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xFF] ^ Te2[(s2 >> 8) & 0xFF] ^ Te3[s3 & 0xFF] ^ rk[0];
        const std::uint32_t t1 = Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xFF] ^ Te2[(s3 >> 8) & 0xFF] ^ Te3[s0 & 0xFF] ^ rk[1];
        const std::uint32_t t2 = Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xFF] ^ Te2[(s0 >> 8) & 0xFF] ^ Te3[s1 & 0xFF] ^ rk[2];
        const std::uint32_t t3 = Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xFF] ^ Te2[(s1 >> 8) & 0xFF] ^ Te3[s2 & 0xFF] ^ rk[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk += 4;
    const std::uint32_t s[4] = {s0, s1, s2, s3};
    for (int c = 0; c < 4; ++c) {
        const std::uint32_t w = (std::uint32_t(Sbox[s[c] >> 24]) << 24)
                                ^ (std::uint32_t(Sbox[(s[(c + 1) & 3] >> 16) & 0xFF]) << 16)
                                ^ (std::uint32_t(Sbox[(s[(c + 2) & 3] >> 8) & 0xFF]) << 8)
                                ^ std::uint32_t(Sbox[s[(c + 3) & 3] & 0xFF]);
        storeWord(w ^ rk[c], out + 4 * c);
    }
}

void Rijndael::decryptOne(const unsigned char* in, unsigned char* out) const
{
    const std::uint32_t* rk = mRoundKeys;
    std::uint32_t s0 = loadWord(in) ^ rk[0];
    std::uint32_t s1 = loadWord(in + 4) ^ rk[1];
    std::uint32_t s2 = loadWord(in + 8) ^ rk[2];
    std::uint32_t s3 = loadWord(in + 12) ^ rk[3];
    for (int round = 1; round < mRounds; ++round) {
        rk += 4;
        const std::uint32_t t0 = Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xFF] ^ Td2[(s2 >> 8) & 0xFF] ^ Td3[s1 & 0xFF] ^ rk[0];
        const std::uint32_t t1 = Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xFF] ^ Td2[(s3 >> 8) & 0xFF] ^ Td3[s2 & 0xFF] ^ rk[1];
        const std::uint32_t t2 = Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xFF] ^ Td2[(s0 >> 8) & 0xFF] ^ Td3[s3 & 0xFF] ^ rk[2];
        const std::uint32_t t3 = Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xFF] ^ Td2[(s1 >> 8) & 0xFF] ^ Td3[s0 & 0xFF] ^ rk[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk += 4;
    const std::uint32_t s[4] = {s0, s1, s2, s3};
    for (int c = 0; c < 4; ++c) {
        const std::uint32_t w = (std::uint32_t(InvSbox[s[c] >> 24]) << 24)
                                ^ (std::uint32_t(InvSbox[(s[(c + 3) & 3] >> 16) & 0xFF]) << 16)
                                ^ (std::uint32_t(InvSbox[(s[(c + 2) & 3] >> 8) & 0xFF]) << 8)
                                ^ std::uint32_t(InvSbox[s[(c + 1) & 3] & 0xFF]);
        storeWord(w ^ rk[c], out + 4 * c);
    }
}

} // namespace Services
} // namespace Velmar
