#include "netlib/Rsa.h"

#include "netlib/CryptRand.h"
#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"

#include <cstring>
#include <new>

namespace {

constexpr std::int32_t kTagRsa = WexoLibTag('c', 'r', 's', 'a');
constexpr std::int32_t kMinimumKey = 64;
constexpr std::int32_t kTableEntries = 32;

enum Number { kModulus = 0, kExponent = 1, kInput = 2, kAccumulator = 3 };
enum CrtNumber { kP = 0, kQ = 1, kDP = 2, kDQ = 3, kQInv = 4, kInputP = 5, kInputQ = 6, kResultP = 7, kResultQ = 8 };

struct Exponentiation {
    CryptBigNum* accumulator;
    const CryptBigNum* input;
    const CryptBigNum* exponent;
    const CryptBigNum* modulus;
};

Exponentiation current(RsaWork* work)
{
    CryptBigNum* n = work->numbers;
    if (!work->isPrivate)
        return { &n[kAccumulator], &n[kInput], &n[kExponent], &n[kModulus] };
    if (work->half == 0)
        return { &n[kResultP], &n[kInputP], &n[kDP], &n[kP] };
    return { &n[kResultQ], &n[kInputQ], &n[kDQ], &n[kQ] };
}

void freeTable(RsaWork* work)
{
    if (work->table && work->table != &work->inlineSlot)
        WexonetMemFree(work->table, kTagRsa, work->groupId, work->groupUser);
    work->table = nullptr;
}

// 1. The window and its table of odd powers x, x^3, ..., x^63 (or x alone).
bool beginExponentiation(RsaWork* work, const Exponentiation& e)
{
    const std::int32_t bits = BigNumBitLength(e.exponent);
    work->width = bits <= 512 ? 1 : 6;
    CryptBigNum x;
    BigNumDivide(e.input, e.modulus, &x, nullptr);
    if (work->width == 1) {
        work->inlineSlot = x;
        work->table = &work->inlineSlot;
    } else {
        WexoLibGetMemGroup(&work->groupId, &work->groupUser);
        void* block = WexonetMemAlloc(static_cast<std::int32_t>(kTableEntries * sizeof(CryptBigNum)), kTagRsa,
                                      work->groupId, work->groupUser);
        if (!block)
            return false;
        work->table = static_cast<CryptBigNum*>(block);
        CryptBigNum square;
        BigNumModMultiply(&square, &x, &x, e.modulus);
        work->table[0] = x;
        for (std::int32_t i = 1; i < kTableEntries; ++i)
            BigNumModMultiply(&work->table[i], &work->table[i - 1], &square, e.modulus);
    }
    work->bitPosition = static_cast<std::int16_t>(bits - 1);
    work->first = 1;
    work->running = 1;
    if (bits == 0)
        BigNumSetInt(e.accumulator, 1); // x^0
    return true;
}

// One step: 1 more to come, 0 done, -1 failed.
std::int32_t windowStep(RsaWork* work)
{
    const std::int64_t start = WexoLibTickMicro();
    const Exponentiation e = current(work);
    if (!work->running && !beginExponentiation(work, e)) {
        work->failed = 1;
        return -1;
    }
    const std::int32_t position = work->bitPosition;
    if (position >= 0) {
        if (!BigNumTestBit(e.exponent, position)) {
            // 2. A zero bit: square.
            if (!work->first)
                BigNumModMultiply(e.accumulator, e.accumulator, e.accumulator, e.modulus);
            work->bitPosition = static_cast<std::int16_t>(position - 1);
        } else {
            // 3. A window ending at its lowest set bit.
            std::int32_t length = 1;
            for (std::int32_t k = 1; k < work->width && position - k >= 0; ++k)
                if (BigNumTestBit(e.exponent, position - k))
                    length = k + 1;
            std::uint32_t value = 0;
            for (std::int32_t k = 0; k < length; ++k)
                value = (value << 1) | static_cast<std::uint32_t>(BigNumTestBit(e.exponent, position - k));
            if (!work->first)
                for (std::int32_t k = 0; k < length; ++k)
                    BigNumModMultiply(e.accumulator, e.accumulator, e.accumulator, e.modulus);
            const CryptBigNum& power = work->table[(value - 1) / 2];
            if (work->first)
                *e.accumulator = power;
            else
                BigNumModMultiply(e.accumulator, e.accumulator, &power, e.modulus);
            work->first = 0;
            work->bitPosition = static_cast<std::int16_t>(position - length);
        }
    }
    work->elapsedMicro += static_cast<std::uint32_t>(WexoLibTickMicro() - start);
    ++work->calls;
    // 4. Done below bit 0.
    if (work->bitPosition >= 0)
        return 1;
    work->elapsedMs = (work->elapsedMicro + 500) / 1000;
    freeTable(work);
    work->running = 0;
    return 0;
}

void combineCrt(RsaWork* work)
{
    CryptBigNum* n = work->numbers;
    CryptBigNum difference, h, result;
    BigNumSubtract(&difference, &n[kResultP], &n[kResultQ]);
    BigNumModMultiply(&h, &difference, &n[kQInv], &n[kP]);
    BigNumMultiply(&result, &h, &n[kQ]);
    BigNumAdd(&result, &n[kResultQ]);
    BigNumToBytes(&result, work->block, work->keySize);
}

bool importPart(CryptBigNum* n, const std::uint8_t* bytes, std::int32_t length)
{
    return BigNumFromBytes(n, -1, bytes, length) >= 0;
}

} // namespace

std::int32_t RsaSetPublicKey(RsaWork* work, const std::uint8_t* modulus, std::int32_t modulusLength,
                             const std::uint8_t* exponent, std::int32_t exponentLength)
{
    std::memset(work, 0, sizeof *work);
    if (modulusLength < kMinimumKey || modulusLength > kBigNumMaxBytes)
        return -1;
    if (exponentLength <= 0 || exponentLength > kBigNumMaxBytes)
        return -2;
    work->keySize = modulusLength;
    importPart(&work->numbers[kModulus], modulus, modulusLength);
    importPart(&work->numbers[kExponent], exponent, exponentLength);
    return 0;
}

std::int32_t RsaSetPrivateKey(RsaWork* work, std::int32_t keySize, const std::uint8_t* p, std::int32_t pLength,
                              const std::uint8_t* q, std::int32_t qLength, const std::uint8_t* dP, std::int32_t dPLength,
                              const std::uint8_t* dQ, std::int32_t dQLength, const std::uint8_t* qInv,
                              std::int32_t qInvLength)
{
    std::memset(work, 0, sizeof *work);
    if (keySize < kMinimumKey || keySize > kBigNumMaxBytes)
        return -1;
    if (!importPart(&work->numbers[kP], p, pLength) || !importPart(&work->numbers[kQ], q, qLength)
        || !importPart(&work->numbers[kDP], dP, dPLength) || !importPart(&work->numbers[kDQ], dQ, dQLength)
        || !importPart(&work->numbers[kQInv], qInv, qInvLength))
        return -1;
    work->keySize = keySize;
    work->isPrivate = 1;
    return 0;
}

std::int32_t RsaLoadEncryptBlock(RsaWork* work, const std::uint8_t* data, std::int32_t length)
{
    const std::int32_t k = work->keySize;
    if (length < 0 || length > k - 11)
        return -1;
    // 1. Random bytes and a seed; 2. every zero replaced from the seed's sequence.
    std::uint8_t seedBytes[4];
    if (!CryptRandGet(work->block, k) || !CryptRandGet(seedBytes, 4))
        return -1;
    std::uint32_t seed = static_cast<std::uint32_t>(seedBytes[0]) | (static_cast<std::uint32_t>(seedBytes[1]) << 8)
        | (static_cast<std::uint32_t>(seedBytes[2]) << 16) | (static_cast<std::uint32_t>(seedBytes[3]) << 24);
    for (std::int32_t i = 0; i < k; ++i) {
        while (work->block[i] == 0) {
            seed = seed * 69069u + 69069u;
            work->block[i] = static_cast<std::uint8_t>(seed);
        }
    }
    // 3. The frame.
    work->block[0] = 0x00;
    work->block[1] = 0x02;
    work->block[k - length - 1] = 0x00;
    if (length > 0)
        std::memcpy(work->block + k - length, data, static_cast<std::size_t>(length));
    return RsaLoadBlock(work);
}

std::int32_t RsaLoadSignBlock(RsaWork* work, const std::uint8_t* data, std::int32_t length)
{
    const std::int32_t k = work->keySize;
    if (length < 0 || length > k - 11)
        return -1;
    work->block[0] = 0x00;
    work->block[1] = 0x01;
    std::memset(work->block + 2, 0xFF, static_cast<std::size_t>(k - length - 3));
    work->block[k - length - 1] = 0x00;
    if (length > 0)
        std::memcpy(work->block + k - length, data, static_cast<std::size_t>(length));
    return RsaLoadBlock(work);
}

std::int32_t RsaLoadRawBlock(RsaWork* work, const std::uint8_t* data, std::int32_t length)
{
    if (length < 0 || length > work->keySize)
        return -1;
    std::memset(work->block, 0, sizeof work->block);
    if (length > 0)
        std::memcpy(work->block, data, static_cast<std::size_t>(length));
    return RsaLoadBlock(work);
}

std::int32_t RsaLoadBlock(RsaWork* work)
{
    freeTable(work);
    work->first = 1;
    work->running = 0;
    work->done = 0;
    work->failed = 0;
    work->half = 0;
    work->bitPosition = -1;
    work->elapsedMicro = 0;
    work->elapsedMs = 0;
    work->calls = 0;
    CryptBigNum* n = work->numbers;
    if (!work->isPrivate) {
        BigNumFromBytes(&n[kInput], -1, work->block, work->keySize);
        return 0;
    }
    CryptBigNum input;
    BigNumFromBytes(&input, -1, work->block, work->keySize);
    BigNumDivide(&input, &n[kP], &n[kInputP], nullptr);
    BigNumDivide(&input, &n[kQ], &n[kInputQ], nullptr);
    return 0;
}

std::int32_t RsaRun(RsaWork* work, std::int32_t steps)
{
    if (work->failed)
        return -1;
    if (work->done)
        return 0;
    for (std::int32_t taken = 0; steps <= 0 || taken < steps; ++taken) {
        const std::int32_t result = windowStep(work);
        if (result < 0)
            return -1;
        if (result > 0)
            continue;
        if (!work->isPrivate) {
            BigNumToBytes(&work->numbers[kAccumulator], work->block, work->keySize);
        } else if (work->half == 0) {
            // The second half continues within the same budget.
            work->half = 1;
            work->first = 1;
            work->bitPosition = -1;
            continue;
        } else {
            combineCrt(work);
        }
        work->done = 1;
        return 0;
    }
    return 1;
}
