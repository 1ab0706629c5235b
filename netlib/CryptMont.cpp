#include "netlib/CryptMont.h"

#include "netlib/CryptRand.h"
#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"

#include <cstring>

namespace {

constexpr std::int32_t kTagMont = WexoLibTag('m', 'o', 'n', 't');
constexpr std::int32_t kStepsPerCall = 16;
constexpr std::int32_t kWindow = 5;
constexpr std::int32_t kTableEntries = 16;

enum Phase { kIdle = 0, kLadder = 1, kInversion = 2, kDone = 3 };
enum Operation { kGenerate = 1, kCompute = 2 };

bool isX25519(const CryptMontState* state)
{
    return state->group == kCryptGroupX25519;
}

std::int32_t fieldBits(bool x25519)
{
    return x25519 ? 255 : 448;
}

void prime(CryptBigNum* p, bool x25519)
{
    BigNumZero(p, 1);
    BigNumSetBit(p, fieldBits(x25519));
    CryptBigNum low;
    if (x25519) {
        BigNumSetInt(&low, 19);
    } else {
        BigNumZero(&low, 1);
        BigNumSetBit(&low, 224);
        BigNumIncrement(&low);
    }
    BigNumSubtract(p, p, &low);
}

// n mod p for n below 2^(2 × field bits + a few): fold the high part with 2^255 = 19 or
// 2^448 = 2^224 + 1, then subtract p while n >= p.
void reduce(CryptBigNum* n, const CryptBigNum* p, bool x25519)
{
    const std::int32_t bits = fieldBits(x25519);
    while (BigNumBitLength(n) > bits) {
        CryptBigNum high = *n;
        BigNumShiftRight(&high, bits);
        CryptBigNum mask;
        BigNumZero(&mask, 1);
        BigNumSetBit(&mask, bits);
        BigNumDecrement(&mask);
        BigNumAnd(n, n, &mask);
        if (x25519) {
            CryptBigNum nineteen, folded;
            BigNumSetInt(&nineteen, 19);
            BigNumMultiply(&folded, &high, &nineteen);
            BigNumAdd(n, &folded);
        } else {
            BigNumAdd(n, &high);
            BigNumShiftLeft(&high, 224);
            BigNumAdd(n, &high);
        }
    }
    while (BigNumCompare(n, p) >= 0)
        BigNumSubMagnitude(n, n, p);
}

struct Field {
    const CryptBigNum* p;
    bool x25519;

    // The product's remainder by word-wise long division: the same number the fold below gives,
    // without its passes over whole numbers.
    void mul(CryptBigNum* out, const CryptBigNum* a, const CryptBigNum* b) const { BigNumModMultiply(out, a, b, p); }
    void add(CryptBigNum* out, const CryptBigNum* a, const CryptBigNum* b) const
    {
        BigNumAddMagnitude(out, a, b);
        reduce(out, p, x25519);
    }
    void sub(CryptBigNum* out, const CryptBigNum* a, const CryptBigNum* b) const
    {
        CryptBigNum t;
        BigNumAddMagnitude(&t, a, p);
        BigNumSubMagnitude(out, &t, b);
        reduce(out, p, x25519);
    }
};

// Swaps a and b when `swap` is 1, without a branch on it.
void conditionalSwap(CryptBigNum* a, CryptBigNum* b, std::int32_t swap)
{
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(swap & 1);
    for (std::int32_t i = 0; i < kBigNumWords; ++i) {
        const std::uint32_t t = mask & (a->words[i] ^ b->words[i]);
        a->words[i] ^= t;
        b->words[i] ^= t;
    }
    const std::int32_t t = static_cast<std::int32_t>(mask) & (a->used ^ b->used);
    a->used ^= t;
    b->used ^= t;
}

void ladderStep(CryptMontState* s, const Field& f)
{
    CryptBigNum a, aa, b, bb, e, c, d, da, cb, t;
    f.add(&a, &s->x2, &s->z2);
    f.mul(&aa, &a, &a);
    f.sub(&b, &s->x2, &s->z2);
    f.mul(&bb, &b, &b);
    f.sub(&e, &aa, &bb);
    f.add(&c, &s->x3, &s->z3);
    f.sub(&d, &s->x3, &s->z3);
    f.mul(&da, &d, &a);
    f.mul(&cb, &c, &b);
    f.add(&t, &da, &cb);
    f.mul(&s->x3, &t, &t);
    f.sub(&t, &da, &cb);
    f.mul(&t, &t, &t);
    f.mul(&s->z3, &s->x1, &t);
    f.mul(&s->x2, &aa, &bb);
    f.mul(&t, &s->a24, &e);
    f.add(&t, &aa, &t);
    f.mul(&s->z2, &e, &t);
}

void freeTable(CryptMontState* s)
{
    if (s->table)
        WexonetMemFree(s->table, kTagMont, s->memGroupId, s->memGroupUser);
    s->table = nullptr;
}

bool beginInversion(CryptMontState* s, const Field& f)
{
    WexoLibGetMemGroup(&s->memGroupId, &s->memGroupUser);
    s->table = static_cast<CryptBigNum*>(
        WexonetMemAlloc(static_cast<std::int32_t>(kTableEntries * sizeof(CryptBigNum)), kTagMont, s->memGroupId, s->memGroupUser));
    if (!s->table)
        return false;
    CryptBigNum square;
    f.mul(&square, &s->z2, &s->z2);
    s->table[0] = s->z2;
    for (std::int32_t i = 1; i < kTableEntries; ++i)
        f.mul(&s->table[i], &s->table[i - 1], &square);
    CryptBigNum exponent;
    CryptBigNum two;
    BigNumSetInt(&two, 2);
    BigNumSubtract(&exponent, &s->p, &two);
    s->windowBit = BigNumBitLength(&exponent) - 1;
    BigNumZero(&s->result, 1);
    s->phase = kInversion;
    return true;
}

// Up to 16 window steps of z2^(p-2); true when the power is complete (in result).
bool inversionSteps(CryptMontState* s, const Field& f)
{
    CryptBigNum exponent, two;
    BigNumSetInt(&two, 2);
    BigNumSubtract(&exponent, &s->p, &two);
    bool first = BigNumBitLength(&s->result) == 0;
    for (std::int32_t step = 0; step < kStepsPerCall && s->windowBit >= 0; ++step) {
        const std::int32_t position = s->windowBit;
        if (!BigNumTestBit(&exponent, position)) {
            f.mul(&s->result, &s->result, &s->result);
            s->windowBit = position - 1;
            continue;
        }
        std::int32_t length = 1;
        for (std::int32_t k = 1; k < kWindow && position - k >= 0; ++k)
            if (BigNumTestBit(&exponent, position - k))
                length = k + 1;
        std::uint32_t value = 0;
        for (std::int32_t k = 0; k < length; ++k)
            value = (value << 1) | static_cast<std::uint32_t>(BigNumTestBit(&exponent, position - k));
        if (first) {
            s->result = s->table[(value - 1) / 2];
            first = false;
        } else {
            for (std::int32_t k = 0; k < length; ++k)
                f.mul(&s->result, &s->result, &s->result);
            f.mul(&s->result, &s->result, &s->table[(value - 1) / 2]);
        }
        s->windowBit = position - length;
    }
    return s->windowBit < 0;
}

void startLadder(CryptMontState* s, const CryptBigNum* u, std::int32_t operation)
{
    freeTable(s);
    s->x1 = *u;
    BigNumSetInt(&s->x2, 1);
    BigNumZero(&s->z2, 1);
    s->x3 = *u;
    BigNumSetInt(&s->z3, 1);
    s->swap = 0;
    s->bitPosition = fieldBits(isX25519(s)) - 1;
    s->phase = kLadder;
    s->operation = operation;
    s->elapsedMicro = 0;
}

std::int32_t run(CryptMontState* s, const CryptBigNum* u, std::int32_t operation, std::uint32_t* timeOut)
{
    if (s->group != kCryptGroupX25519 && s->group != kCryptGroupX448)
        return -1;
    // Each operation runs from its first call to the one that reports it done; a call after that
    // starts the next operation.
    if (s->phase == kIdle || s->phase == kDone || s->operation != operation) {
        s->failed = 0;
        startLadder(s, u, operation);
    }
    const std::int64_t start = WexoLibTickMicro();
    const Field f { &s->p, isX25519(s) };
    std::int32_t outcome = 1;
    if (s->phase == kLadder) {
        for (std::int32_t step = 0; step < kStepsPerCall && s->bitPosition >= 0; ++step, --s->bitPosition) {
            const std::int32_t bit = BigNumTestBit(&s->scalar, s->bitPosition);
            s->swap ^= bit;
            conditionalSwap(&s->x2, &s->x3, s->swap);
            conditionalSwap(&s->z2, &s->z3, s->swap);
            s->swap = bit;
            ladderStep(s, f);
        }
        if (s->bitPosition < 0) {
            conditionalSwap(&s->x2, &s->x3, s->swap);
            conditionalSwap(&s->z2, &s->z3, s->swap);
            if (!beginInversion(s, f)) {
                s->failed = 1;
                s->phase = kDone;
                outcome = -1;
            }
        }
    } else if (s->phase == kInversion && inversionSteps(s, f)) {
        freeTable(s);
        f.mul(&s->result, &s->x2, &s->result);
        s->phase = kDone;
        // An all-zero shared secret means a peer point of small order: refused.
        s->failed = operation == kCompute && BigNumBitLength(&s->result) == 0;
        outcome = s->failed ? -1 : 0;
    }
    s->elapsedMicro += static_cast<std::uint32_t>(WexoLibTickMicro() - start);
    if (timeOut)
        *timeOut = s->elapsedMicro;
    return outcome;
}

} // namespace

std::int32_t CryptMontInit(CryptMontState* state, std::int32_t group)
{
    std::memset(state, 0, sizeof *state);
    if (group != kCryptGroupX25519 && group != kCryptGroupX448)
        return -1;
    const bool x25519 = group == kCryptGroupX25519;
    state->group = group;
    state->size = x25519 ? 32 : 56;
    prime(&state->p, x25519);
    BigNumSetInt(&state->a24, x25519 ? 121665 : 39081);
    std::uint8_t bytes[56];
    if (!CryptRandGet(bytes, state->size))
        return -1;
    if (x25519) {
        bytes[0] &= 248;
        bytes[31] &= 127;
        bytes[31] |= 64;
    } else {
        bytes[0] &= 252;
        bytes[55] |= 128;
    }
    BigNumFromRaw(&state->scalar, bytes, state->size);
    std::memset(bytes, 0, sizeof bytes);
    return 0;
}

std::int32_t CryptMontGenerate(CryptMontState* state, const void*, std::uint32_t* timeOut)
{
    CryptBigNum base;
    BigNumSetInt(&base, isX25519(state) ? 9 : 5);
    return run(state, &base, kGenerate, timeOut);
}

std::int32_t CryptMontCompute(CryptMontState* state, const CryptBigNum* peer, std::uint32_t* timeOut)
{
    return run(state, peer, kCompute, timeOut);
}

std::int32_t CryptMontImport(CryptBigNum* point, const std::uint8_t* bytes, std::int32_t length)
{
    if (length != 32 && length != 56)
        return -1;
    std::uint8_t copy[56];
    std::memcpy(copy, bytes, static_cast<std::size_t>(length));
    const bool x25519 = length == 32;
    if (x25519)
        copy[31] &= 0x7F;
    BigNumFromRaw(point, copy, length);
    CryptBigNum p;
    prime(&p, x25519);
    reduce(point, &p, x25519);
    return 0;
}

std::int32_t CryptMontExport(const CryptMontState* state, const CryptBigNum* point, std::int32_t, std::uint8_t* buffer,
                             std::int32_t size)
{
    if (size < state->size || (!point && (state->phase != kDone || state->failed)))
        return -1;
    const CryptBigNum* u = point ? point : &state->result;
    std::memset(buffer, 0, static_cast<std::size_t>(state->size));
    BigNumToRaw(u, buffer, state->size);
    return state->size;
}
