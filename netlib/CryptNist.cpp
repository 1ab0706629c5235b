#include "netlib/CryptNist.h"

#include "netlib/CryptField.h"
#include "netlib/CryptRand.h"
#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"

#include <cstring>

namespace {

constexpr std::int32_t kTagNist = WexoLibTag('n', 'i', 's', 't');
constexpr std::int32_t kStepsPerCall = 16;
constexpr std::int32_t kWindow = 5;
constexpr std::int32_t kTableEntries = 16;
enum Phase { kIdle = 0, kRunning = 1, kDone = 2 };
enum Operation { kGenerate = 1, kCompute = 2 };

struct CurveRow {
    std::int32_t group;
    std::int32_t size;
    const char* p;
    const char* a;
    const char* b;
    const char* g; // uncompressed: 04, x, y
    const char* n;
};

// SEC 2 (a = p - 3).
const CurveRow kCurves[] = {
    { kCryptGroupP256, 32, "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
      "ffffffff00000001000000000000000000000000fffffffffffffffffffffffc",
      "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
      "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
      "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551" },
    { kCryptGroupP384, 48,
      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000fffffffc",
      "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef",
      "04aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7"
      "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f",
      "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973" },
};

std::int32_t hexBytes(const char* hex, std::uint8_t* out)
{
    std::int32_t n = 0;
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (; hex[0] && hex[1]; hex += 2)
        out[n++] = static_cast<std::uint8_t>(value(hex[0]) * 16 + value(hex[1]));
    return n;
}

void fromHex(CryptBigNum* number, const char* hex)
{
    std::uint8_t bytes[128];
    BigNumFromBytes(number, -1, bytes, hexBytes(hex, bytes));
}

bool isInfinity(const CryptNistPoint& point)
{
    return BigNumBitLength(&point.x) == 0 && BigNumBitLength(&point.y) == 0;
}

void setInfinity(CryptNistPoint* point)
{
    BigNumZero(&point->x, 1);
    BigNumZero(&point->y, 1);
}

template <int N>
CryptField<N> fieldOf(const char* primeHex)
{
    CryptBigNum prime;
    fromHex(&prime, primeHex);
    return CryptField<N>(prime);
}

// The point arithmetic runs in Jacobian coordinates (x = X/Z², y = Y/Z³, Z = 0 the point at
// infinity) on the field's limbs, so a step needs no inversion; the one inversion comes at the end.
template <int N>
const CryptField<N>& field()
{
    static_assert(N == 4 || N == 6, "P-256 or P-384");
    static const CryptField<N> f = fieldOf<N>(kCurves[N == 4 ? 0 : 1].p);
    return f;
}

template <int N>
void jacobianInfinity(const CryptField<N>& f, std::uint64_t* out)
{
    std::memcpy(out, f.one, N * sizeof(std::uint64_t));
    std::memcpy(out + N, f.one, N * sizeof(std::uint64_t));
    std::memset(out + 2 * N, 0, N * sizeof(std::uint64_t));
}

template <int N>
void jacobianFrom(const CryptField<N>& f, const CryptNistPoint& point, std::uint64_t* out)
{
    if (isInfinity(point)) {
        jacobianInfinity(f, out);
        return;
    }
    f.enter(out, point.x);
    f.enter(out + N, point.y);
    std::memcpy(out + 2 * N, f.one, N * sizeof(std::uint64_t));
}

template <int N>
void jacobianToAffine(const CryptField<N>& f, const std::uint64_t* point, CryptNistPoint* out)
{
    if (CryptField<N>::isZero(point + 2 * N)) {
        setInfinity(out);
        return;
    }
    std::uint64_t inverse[N], inverse2[N], x[N], y[N];
    f.invert(inverse, point + 2 * N);
    f.sqr(inverse2, inverse);
    f.mul(x, point, inverse2);
    f.mul(inverse2, inverse2, inverse);
    f.mul(y, point + N, inverse2);
    f.leave(&out->x, x);
    f.leave(&out->y, y);
}

// a = -3: M = 3(X - Z²)(X + Z²). A point with y = 0 or at infinity gives Z = 2YZ = 0.
template <int N>
void pointDouble(const CryptField<N>& f, const std::uint64_t* in, std::uint64_t* out)
{
    const std::uint64_t* x = in;
    const std::uint64_t* y = in + N;
    const std::uint64_t* z = in + 2 * N;
    std::uint64_t delta[N], gamma[N], beta[N], alpha[N], t[N], u[N], x3[N], y3[N], z3[N];
    f.sqr(delta, z);
    f.sqr(gamma, y);
    f.mul(beta, x, gamma);
    f.sub(t, x, delta);
    f.add(u, x, delta);
    f.mul(alpha, t, u);
    f.add(t, alpha, alpha);
    f.add(alpha, t, alpha);
    f.add(z3, y, z);
    f.sqr(z3, z3);
    f.sub(z3, z3, gamma);
    f.sub(z3, z3, delta);
    f.sqr(x3, alpha);
    f.add(beta, beta, beta);
    f.add(beta, beta, beta); // 4β
    f.add(t, beta, beta);
    f.sub(x3, x3, t);
    f.sub(t, beta, x3);
    f.mul(y3, alpha, t);
    f.sqr(gamma, gamma);
    f.add(gamma, gamma, gamma);
    f.add(gamma, gamma, gamma);
    f.add(gamma, gamma, gamma); // 8γ²
    f.sub(y3, y3, gamma);
    if (CryptField<N>::isZero(z3)) {
        jacobianInfinity(f, out);
        return;
    }
    std::memcpy(out, x3, sizeof x3);
    std::memcpy(out + N, y3, sizeof y3);
    std::memcpy(out + 2 * N, z3, sizeof z3);
}

template <int N>
void pointAdd(const CryptField<N>& f, const std::uint64_t* p1, const std::uint64_t* p2, std::uint64_t* out)
{
    if (CryptField<N>::isZero(p1 + 2 * N)) {
        std::memmove(out, p2, 3 * N * sizeof(std::uint64_t));
        return;
    }
    if (CryptField<N>::isZero(p2 + 2 * N)) {
        std::memmove(out, p1, 3 * N * sizeof(std::uint64_t));
        return;
    }
    std::uint64_t z1z1[N], z2z2[N], u1[N], u2[N], s1[N], s2[N], h[N], r[N];
    f.sqr(z1z1, p1 + 2 * N);
    f.sqr(z2z2, p2 + 2 * N);
    f.mul(u1, p1, z2z2);
    f.mul(u2, p2, z1z1);
    f.mul(s1, p1 + N, p2 + 2 * N);
    f.mul(s1, s1, z2z2);
    f.mul(s2, p2 + N, p1 + 2 * N);
    f.mul(s2, s2, z1z1);
    f.sub(h, u2, u1);
    f.sub(r, s2, s1);
    if (CryptField<N>::isZero(h)) {
        // Equal x: P + P doubles, P + (-P) is infinity.
        if (CryptField<N>::isZero(r))
            pointDouble(f, p1, out);
        else
            jacobianInfinity(f, out);
        return;
    }
    std::uint64_t hh[N], hhh[N], v[N], x3[N], y3[N], z3[N], t[N];
    f.sqr(hh, h);
    f.mul(hhh, hh, h);
    f.mul(v, u1, hh);
    f.sqr(x3, r);
    f.sub(x3, x3, hhh);
    f.sub(x3, x3, v);
    f.sub(x3, x3, v);
    f.sub(t, v, x3);
    f.mul(y3, r, t);
    f.mul(t, s1, hhh);
    f.sub(y3, y3, t);
    f.mul(z3, p1 + 2 * N, p2 + 2 * N);
    f.mul(z3, z3, h);
    std::memcpy(out, x3, sizeof x3);
    std::memcpy(out + N, y3, sizeof y3);
    std::memcpy(out + 2 * N, z3, sizeof z3);
}

struct Field {
    const CryptBigNum* p;

    void mul(CryptBigNum* out, const CryptBigNum* x, const CryptBigNum* y) const { BigNumModMultiply(out, x, y, p); }
    void add(CryptBigNum* out, const CryptBigNum* x, const CryptBigNum* y) const { BigNumModAdd(out, x, y, p); }
};

bool onCurve(const CryptNistPoint& point, const CryptBigNum& p, const CryptBigNum& a, const CryptBigNum& b)
{
    if (isInfinity(point) || BigNumCompare(&point.x, &p) >= 0 || BigNumCompare(&point.y, &p) >= 0)
        return false;
    const Field f { &p };
    CryptBigNum left, right, t;
    f.mul(&left, &point.y, &point.y);
    f.mul(&right, &point.x, &point.x);
    f.mul(&right, &right, &point.x);
    f.mul(&t, &a, &point.x);
    f.add(&right, &right, &t);
    f.add(&right, &right, &b);
    return BigNumCompare(&left, &right) == 0;
}

void freeTable(CryptNistState* s)
{
    if (s->table)
        WexonetMemFree(s->table, kTagNist, s->memGroupId, s->memGroupUser);
    s->table = nullptr;
}

template <int N>
bool beginOn(CryptNistState* s, const CryptNistPoint& base)
{
    const CryptField<N>& f = field<N>();
    WexoLibGetMemGroup(&s->memGroupId, &s->memGroupUser);
    s->table = static_cast<std::uint64_t*>(WexonetMemAlloc(static_cast<std::int32_t>(kTableEntries * 3 * N * sizeof(std::uint64_t)),
                                                           kTagNist, s->memGroupId, s->memGroupUser));
    if (!s->table)
        return false;
    std::uint64_t twice[3 * N];
    jacobianFrom(f, base, s->table);
    pointDouble(f, s->table, twice);
    for (std::int32_t i = 1; i < kTableEntries; ++i)
        pointAdd(f, s->table + (i - 1) * 3 * N, twice, s->table + i * 3 * N);
    jacobianInfinity(f, s->sum);
    return true;
}

bool begin(CryptNistState* s, const CryptNistPoint& base, std::int32_t operation)
{
    freeTable(s);
    s->operation = operation;
    s->elapsedMicro = 0;
    s->failed = 0;
    setInfinity(&s->result);
    if (!(s->size == 32 ? beginOn<4>(s, base) : beginOn<6>(s, base)))
        return false;
    s->bitPosition = BigNumBitLength(&s->d) - 1;
    s->phase = kRunning;
    return true;
}

template <int N>
void windowSteps(CryptNistState* s)
{
    const CryptField<N>& f = field<N>();
    for (std::int32_t step = 0; step < kStepsPerCall && s->bitPosition >= 0; ++step) {
        const std::int32_t position = s->bitPosition;
        if (!BigNumTestBit(&s->d, position)) {
            pointDouble(f, s->sum, s->sum);
            s->bitPosition = position - 1;
            continue;
        }
        std::int32_t length = 1;
        for (std::int32_t k = 1; k < kWindow && position - k >= 0; ++k)
            if (BigNumTestBit(&s->d, position - k))
                length = k + 1;
        std::uint32_t value = 0;
        for (std::int32_t k = 0; k < length; ++k)
            value = (value << 1) | static_cast<std::uint32_t>(BigNumTestBit(&s->d, position - k));
        for (std::int32_t k = 0; k < length; ++k)
            pointDouble(f, s->sum, s->sum);
        pointAdd(f, s->sum, s->table + (value - 1) / 2 * 3 * N, s->sum);
        s->bitPosition = position - length;
    }
    if (s->bitPosition < 0)
        jacobianToAffine(f, s->sum, &s->result);
}

std::int32_t run(CryptNistState* s, const CryptNistPoint& base, std::int32_t operation, std::uint32_t* timeOut)
{
    if (s->size == 0)
        return -1;
    // Each operation runs from its first call to the one that reports it done; a call after that
    // starts the next operation.
    const std::int64_t start = WexoLibTickMicro();
    if ((s->phase != kRunning || s->operation != operation) && !begin(s, base, operation)) {
        s->phase = kDone;
        s->failed = 1;
        return -1;
    }
    if (s->size == 32)
        windowSteps<4>(s);
    else
        windowSteps<6>(s);
    s->elapsedMicro += static_cast<std::uint32_t>(WexoLibTickMicro() - start);
    if (timeOut)
        *timeOut = s->elapsedMicro;
    if (s->bitPosition >= 0)
        return 1;
    freeTable(s);
    s->phase = kDone;
    s->failed = isInfinity(s->result) ? 1 : 0;
    return s->failed ? -1 : 0;
}

// u1·G + u2·Q in one pass over the bits of both, one doubling a bit: u2 is added in 4-bit windows
// ending on multiples of 4 (1·Q … 15·Q drawn up per verification), u1 in 6-bit windows ending on
// multiples of 6 from a table of G's multiples made once. The windows end at fixed positions, so the
// pass can stop after any bit and the slices stay one bit each.
constexpr std::int32_t kPeerWindow = 4;
constexpr std::int32_t kBaseWindow = 6;

template <int N>
const std::uint64_t* baseMultiples()
{
    struct Table {
        std::uint64_t entries[(1 << kBaseWindow) - 1][3 * N];
    };
    static const Table table = [] {
        const CryptField<N>& f = field<N>();
        CryptNistPoint g;
        std::uint8_t bytes[97];
        hexBytes(kCurves[N == 4 ? 0 : 1].g, bytes);
        BigNumFromBytes(&g.x, -1, bytes + 1, 8 * N);
        BigNumFromBytes(&g.y, -1, bytes + 1 + 8 * N, 8 * N);
        Table t;
        jacobianFrom(f, g, t.entries[0]);
        for (int i = 1; i < (1 << kBaseWindow) - 1; ++i)
            pointAdd(f, t.entries[i - 1], t.entries[0], t.entries[i]);
        return t;
    }();
    return table.entries[0];
}

template <int N>
void beginVerify(CryptNistState* s, const CryptNistPoint& q)
{
    const CryptField<N>& f = field<N>();
    baseMultiples<N>();
    jacobianFrom(f, q, s->peerMultiples[0]);
    pointDouble(f, s->peerMultiples[0], s->peerMultiples[1]);
    for (int i = 2; i < (1 << kPeerWindow) - 1; ++i)
        pointAdd(f, s->peerMultiples[i - 1], s->peerMultiples[0], s->peerMultiples[i]);
    jacobianInfinity(f, s->sum);
}

// The bits [position, position + width) of a scalar.
std::uint32_t scalarWindow(const CryptBigNum& scalar, std::int32_t position, std::int32_t width)
{
    std::uint32_t value = 0;
    for (std::int32_t k = width - 1; k >= 0; --k)
        value = (value << 1) | static_cast<std::uint32_t>(BigNumTestBit(&scalar, position + k));
    return value;
}

template <int N>
void verifySteps(CryptNistState* s)
{
    const CryptField<N>& f = field<N>();
    const std::uint64_t* base = baseMultiples<N>();
    for (std::int32_t step = 0; step < kStepsPerCall && s->bitPosition >= 0; ++step, --s->bitPosition) {
        const std::int32_t position = s->bitPosition;
        pointDouble(f, s->sum, s->sum);
        if (position % kBaseWindow == 0) {
            const std::uint32_t value = scalarWindow(s->u1, position, kBaseWindow);
            if (value)
                pointAdd(f, s->sum, base + (value - 1) * 3 * N, s->sum);
        }
        if (position % kPeerWindow == 0) {
            const std::uint32_t value = scalarWindow(s->u2, position, kPeerWindow);
            if (value)
                pointAdd(f, s->sum, s->peerMultiples[value - 1], s->sum);
        }
    }
    if (s->bitPosition < 0)
        jacobianToAffine(f, s->sum, &s->result);
}

} // namespace

std::int32_t CryptNistInit(CryptNistState* state, std::int32_t group)
{
    std::memset(state, 0, sizeof *state);
    const CurveRow* row = nullptr;
    for (const CurveRow& r : kCurves)
        if (r.group == group)
            row = &r;
    if (!row || row->g[0] != '0' || row->g[1] != '4')
        return -1;
    state->group = group;
    state->size = row->size;
    fromHex(&state->p, row->p);
    fromHex(&state->a, row->a);
    fromHex(&state->b, row->b);
    fromHex(&state->n, row->n);
    std::uint8_t g[97];
    hexBytes(row->g, g);
    BigNumFromBytes(&state->g.x, -1, g + 1, row->size);
    BigNumFromBytes(&state->g.y, -1, g + 1 + row->size, row->size);
    // d = (random mod (n - 1)) + 1.
    std::uint8_t random[48];
    if (!CryptRandGet(random, row->size)) {
        state->size = 0;
        return -1;
    }
    CryptBigNum value, limit;
    BigNumFromBytes(&value, -1, random, row->size);
    std::memset(random, 0, sizeof random);
    limit = state->n;
    BigNumDecrement(&limit);
    BigNumDivide(&value, &limit, &state->d, nullptr);
    BigNumIncrement(&state->d);
    return 0;
}

std::int32_t CryptNistGenerate(CryptNistState* state, const void*, std::uint32_t* timeOut)
{
    return run(state, state->g, kGenerate, timeOut);
}

std::int32_t CryptNistCompute(CryptNistState* state, const CryptNistPoint* peer, std::uint32_t* timeOut)
{
    if (!onCurve(*peer, state->p, state->a, state->b))
        return -1;
    return run(state, *peer, kCompute, timeOut);
}

std::int32_t CryptNistImport(CryptNistPoint* point, const std::uint8_t* bytes, std::int32_t length)
{
    setInfinity(point);
    if ((length != 65 && length != 97) || bytes[0] != 4)
        return -1;
    const std::int32_t size = (length - 1) / 2;
    const CurveRow& row = kCurves[size == 32 ? 0 : 1];
    CryptNistPoint imported;
    BigNumFromBytes(&imported.x, -1, bytes + 1, size);
    BigNumFromBytes(&imported.y, -1, bytes + 1 + size, size);
    CryptBigNum p, a, b;
    fromHex(&p, row.p);
    fromHex(&a, row.a);
    fromHex(&b, row.b);
    if (!onCurve(imported, p, a, b))
        return -1;
    *point = imported;
    return 0;
}

std::int32_t CryptNistExport(const CryptNistState* state, const CryptNistPoint* point, std::int32_t xOnly,
                             std::uint8_t* buffer, std::int32_t size)
{
    const CryptNistPoint* p = point;
    if (!p) {
        if (state->phase != kDone || state->failed)
            return -1;
        p = &state->result;
    }
    const std::int32_t c = state->size;
    const std::int32_t needed = xOnly ? c : 1 + 2 * c;
    if (c == 0 || size < needed)
        return -1;
    if (xOnly) {
        BigNumToBytes(&p->x, buffer, c);
    } else {
        buffer[0] = 4;
        BigNumToBytes(&p->x, buffer + 1, c);
        BigNumToBytes(&p->y, buffer + 1 + c, c);
    }
    return needed;
}

namespace {

constexpr std::int32_t kSign = 3;
constexpr std::int32_t kVerify = 4;

// e: the digest cut to the byte length of n.
void digestNumber(const CryptNistState* s, const std::uint8_t* digest, std::int32_t length, CryptBigNum* e)
{
    const std::int32_t bytes = (BigNumBitLength(&s->n) + 7) / 8;
    BigNumFromBytes(e, -1, digest, length < bytes ? length : bytes);
}

// Arithmetic modulo the group order n on the field's limbs.
template <int N>
const CryptField<N>& orderField()
{
    static const CryptField<N> f = fieldOf<N>(kCurves[N == 4 ? 0 : 1].n);
    return f;
}

// t / k mod n for t, k in [0, n): k^-1 by Fermat over the public exponent n - 2, so the secret
// nonce sets no branch and no loop count, where the generic inverse steps bit by bit through it.
template <int N>
void divideByNonce(const CryptBigNum& k, const CryptBigNum& t, CryptBigNum* out)
{
    const CryptField<N>& f = orderField<N>();
    std::uint64_t nonce[N], value[N];
    f.enter(nonce, k);
    f.invert(nonce, nonce);
    f.enter(value, t);
    f.mul(value, value, nonce);
    f.leave(out, value);
    std::memset(nonce, 0, sizeof nonce);
}

bool inScalarRange(const CryptNistState* s, const CryptBigNum& value)
{
    return !value.sign && BigNumBitLength(&value) > 0 && BigNumCompare(&value, &s->n) < 0;
}

} // namespace

std::int32_t CryptNistSign(CryptNistState* state, const CryptBigNum* privateScalar, const std::uint8_t* digest,
                           std::int32_t length, CryptBigNum signature[2], std::uint32_t* timeOut)
{
    if (state->size == 0)
        return -1;
    if (state->phase != kRunning || state->operation != kSign) {
        // A fresh nonce, as the private scalar is drawn: (random mod (n - 1)) + 1.
        std::uint8_t random[48];
        if (!CryptRandGet(random, state->size))
            return -1;
        CryptBigNum value, limit;
        BigNumFromBytes(&value, -1, random, state->size);
        std::memset(random, 0, sizeof random);
        limit = state->n;
        BigNumDecrement(&limit);
        BigNumDivide(&value, &limit, &state->k, nullptr);
        BigNumIncrement(&state->k);
        const CryptBigNum saved = state->d;
        state->d = state->k;
        const bool started = begin(state, state->g, kSign);
        state->d = saved;
        if (!started) {
            // begin() cleared the outcome of the previous operation: leave nothing an export could take.
            state->phase = kDone;
            state->failed = 1;
            return -1;
        }
    }
    // The multiplication walks the bits of d: run it over k.
    const CryptBigNum saved = state->d;
    state->d = state->k;
    const std::int32_t result = run(state, state->g, kSign, timeOut);
    state->d = saved;
    if (result != 0)
        return result;
    // r = R.x mod n; s = k^-1 (e + r d) mod n; a zero r or s draws a new nonce on the next call.
    CryptBigNum r, sValue, e, t;
    BigNumDivide(&state->result.x, &state->n, &r, nullptr);
    digestNumber(state, digest, length, &e);
    BigNumModMultiply(&t, &r, privateScalar, &state->n);
    BigNumAdd(&t, &e);
    BigNumDivide(&t, &state->n, &t, nullptr);
    if (state->size == 32)
        divideByNonce<4>(state->k, t, &sValue);
    else
        divideByNonce<6>(state->k, t, &sValue);
    BigNumZero(&state->k, 1);
    if (BigNumBitLength(&r) == 0 || BigNumBitLength(&sValue) == 0) {
        state->phase = kIdle;
        return 1;
    }
    signature[0] = r;
    signature[1] = sValue;
    return 0;
}

std::int32_t CryptNistVerify(CryptNistState* state, const CryptNistPoint* publicPoint, const std::uint8_t* digest,
                             std::int32_t length, const CryptBigNum signature[2], std::uint32_t* timeOut)
{
    if (state->size == 0)
        return -1;
    const std::int64_t start = WexoLibTickMicro();
    if (state->phase != kRunning || state->operation != kVerify) {
        if (!inScalarRange(state, signature[0]) || !inScalarRange(state, signature[1])
            || !onCurve(*publicPoint, state->p, state->a, state->b))
            return -1;
        CryptBigNum w = signature[1], e;
        if (BigNumModInverse(&w, &state->n) != 0)
            return -1;
        digestNumber(state, digest, length, &e);
        BigNumDivide(&e, &state->n, &e, nullptr);
        BigNumModMultiply(&state->u1, &e, &w, &state->n);
        BigNumModMultiply(&state->u2, &signature[0], &w, &state->n);
        if (state->size == 32)
            beginVerify<4>(state, *publicPoint);
        else
            beginVerify<6>(state, *publicPoint);
        setInfinity(&state->result);
        const std::int32_t bits1 = BigNumBitLength(&state->u1);
        const std::int32_t bits2 = BigNumBitLength(&state->u2);
        state->bitPosition = (bits1 > bits2 ? bits1 : bits2) - 1;
        state->operation = kVerify;
        state->phase = kRunning;
        state->elapsedMicro = 0;
    }
    if (state->size == 32)
        verifySteps<4>(state);
    else
        verifySteps<6>(state);
    state->elapsedMicro += static_cast<std::uint32_t>(WexoLibTickMicro() - start);
    if (timeOut)
        *timeOut = state->elapsedMicro;
    if (state->bitPosition >= 0)
        return 1;
    state->phase = kDone;
    if (isInfinity(state->result))
        return -1;
    CryptBigNum x;
    BigNumDivide(&state->result.x, &state->n, &x, nullptr);
    return BigNumCompare(&x, &signature[0]) == 0 ? 0 : -1;
}
