#include "netlib/CryptMont.h"

#include "netlib/CryptField.h"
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

// A curve's field and its ladder constant, built once per process.
template <int N>
struct Curve {
    CryptField<N> f;
    std::uint64_t a24[N];

    Curve(const CryptBigNum& p, std::uint32_t a24Value)
        : f(p)
    {
        CryptBigNum value;
        BigNumSetInt(&value, a24Value);
        f.enter(a24, value);
    }
};

CryptBigNum primeOf(bool x25519)
{
    CryptBigNum p;
    prime(&p, x25519);
    return p;
}

template <int N>
const Curve<N>& curve();

template <>
const Curve<4>& curve<4>()
{
    static const Curve<4> c(primeOf(true), 121665);
    return c;
}

template <>
const Curve<7>& curve<7>()
{
    static const Curve<7> c(primeOf(false), 39081);
    return c;
}

// Swaps a and b when `swap` is 1, without a branch on it.
template <int N>
void conditionalSwap(std::uint64_t* a, std::uint64_t* b, std::int32_t swap)
{
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(swap & 1);
    for (int i = 0; i < N; ++i) {
        const std::uint64_t t = mask & (a[i] ^ b[i]);
        a[i] ^= t;
        b[i] ^= t;
    }
}

template <int N>
void ladderStep(CryptMontState* s, const Curve<N>& c)
{
    const CryptField<N>& f = c.f;
    std::uint64_t a[N], aa[N], b[N], bb[N], e[N], cc[N], d[N], da[N], cb[N], t[N];
    f.add(a, s->x2, s->z2);
    f.sqr(aa, a);
    f.sub(b, s->x2, s->z2);
    f.sqr(bb, b);
    f.sub(e, aa, bb);
    f.add(cc, s->x3, s->z3);
    f.sub(d, s->x3, s->z3);
    f.mul(da, d, a);
    f.mul(cb, cc, b);
    f.add(t, da, cb);
    f.sqr(s->x3, t);
    f.sub(t, da, cb);
    f.sqr(t, t);
    f.mul(s->z3, s->x1, t);
    f.mul(s->x2, aa, bb);
    f.mul(t, c.a24, e);
    f.add(t, aa, t);
    f.mul(s->z2, e, t);
}

void freeTable(CryptMontState* s)
{
    if (s->table)
        WexonetMemFree(s->table, kTagMont, s->memGroupId, s->memGroupUser);
    s->table = nullptr;
}

template <int N>
bool beginInversion(CryptMontState* s, const Curve<N>& c)
{
    const CryptField<N>& f = c.f;
    WexoLibGetMemGroup(&s->memGroupId, &s->memGroupUser);
    s->table = static_cast<std::uint64_t*>(
        WexonetMemAlloc(static_cast<std::int32_t>(kTableEntries * N * sizeof(std::uint64_t)), kTagMont, s->memGroupId, s->memGroupUser));
    if (!s->table)
        return false;
    std::uint64_t square[N];
    f.sqr(square, s->z2);
    std::memcpy(s->table, s->z2, sizeof square);
    for (std::int32_t i = 1; i < kTableEntries; ++i)
        f.mul(s->table + i * N, s->table + (i - 1) * N, square);
    s->windowBit = BigNumBitLength(&f.exponent) - 1;
    s->phase = kInversion;
    return true;
}

// Up to 16 window steps of z2^(p-2); true when the power is complete (in power).
template <int N>
bool inversionSteps(CryptMontState* s, const Curve<N>& c)
{
    const CryptField<N>& f = c.f;
    const CryptBigNum& exponent = f.exponent;
    bool first = s->windowBit == BigNumBitLength(&exponent) - 1;
    for (std::int32_t step = 0; step < kStepsPerCall && s->windowBit >= 0; ++step) {
        const std::int32_t position = s->windowBit;
        if (!BigNumTestBit(&exponent, position)) {
            f.sqr(s->power, s->power);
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
        const std::uint64_t* entry = s->table + (value - 1) / 2 * N;
        if (first) {
            std::memcpy(s->power, entry, N * sizeof(std::uint64_t));
            first = false;
        } else {
            for (std::int32_t k = 0; k < length; ++k)
                f.sqr(s->power, s->power);
            f.mul(s->power, s->power, entry);
        }
        s->windowBit = position - length;
    }
    return s->windowBit < 0;
}

template <int N>
void startLadder(CryptMontState* s, const CryptBigNum* u, std::int32_t operation, const Curve<N>& c)
{
    freeTable(s);
    std::memset(s->x1, 0, sizeof s->x1);
    c.f.enter(s->x1, *u);
    std::memcpy(s->x3, s->x1, sizeof s->x3);
    std::memset(s->x2, 0, sizeof s->x2);
    std::memcpy(s->x2, c.f.one, N * sizeof(std::uint64_t));
    std::memset(s->z2, 0, sizeof s->z2);
    std::memset(s->z3, 0, sizeof s->z3);
    std::memcpy(s->z3, c.f.one, N * sizeof(std::uint64_t));
    s->swap = 0;
    s->bitPosition = fieldBits(isX25519(s)) - 1;
    s->phase = kLadder;
    s->operation = operation;
    s->elapsedMicro = 0;
}

template <int N>
std::int32_t runOn(CryptMontState* s, const CryptBigNum* u, std::int32_t operation, const Curve<N>& c)
{
    // Each operation runs from its first call to the one that reports it done; a call after that
    // starts the next operation.
    if (s->phase == kIdle || s->phase == kDone || s->operation != operation) {
        s->failed = 0;
        startLadder(s, u, operation, c);
    }
    std::int32_t outcome = 1;
    if (s->phase == kLadder) {
        for (std::int32_t step = 0; step < kStepsPerCall && s->bitPosition >= 0; ++step, --s->bitPosition) {
            const std::int32_t bit = BigNumTestBit(&s->scalar, s->bitPosition);
            s->swap ^= bit;
            conditionalSwap<N>(s->x2, s->x3, s->swap);
            conditionalSwap<N>(s->z2, s->z3, s->swap);
            s->swap = bit;
            ladderStep(s, c);
        }
        if (s->bitPosition < 0) {
            conditionalSwap<N>(s->x2, s->x3, s->swap);
            conditionalSwap<N>(s->z2, s->z3, s->swap);
            if (!beginInversion(s, c)) {
                s->failed = 1;
                s->phase = kDone;
                outcome = -1;
            }
        }
    } else if (s->phase == kInversion && inversionSteps(s, c)) {
        freeTable(s);
        std::uint64_t u2[N];
        c.f.mul(u2, s->x2, s->power);
        c.f.leave(&s->result, u2);
        s->phase = kDone;
        // An all-zero shared secret means a peer point of small order: refused.
        s->failed = operation == kCompute && BigNumBitLength(&s->result) == 0;
        outcome = s->failed ? -1 : 0;
    }
    return outcome;
}

std::int32_t run(CryptMontState* s, const CryptBigNum* u, std::int32_t operation, std::uint32_t* timeOut)
{
    if (s->group != kCryptGroupX25519 && s->group != kCryptGroupX448)
        return -1;
    const std::int64_t start = WexoLibTickMicro();
    const std::int32_t outcome = isX25519(s) ? runOn(s, u, operation, curve<4>()) : runOn(s, u, operation, curve<7>());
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
