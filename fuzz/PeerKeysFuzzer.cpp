// Peer key material of any bytes for the networking library: an input that starts with "E" is
// a key share for the curves (imported as a NIST point and as a Montgomery u, each run to the
// secret when the import takes it); any other is an RSA public key (modulus and exponent) and a
// raw block of up to 128 bytes each, run to the end of the public operation.
//
// The private scalars and the padding come from this program's own random source, the same
// stream for every input (VelmarFuzz::randomBytes), so that an input takes the same path on every
// run and the fixed-budget check repeats exactly. (The library's calls reach this definition in
// place of its own.)

#include "common/FuzzSupport.h"
#include "netlib/CryptMont.h"
#include "netlib/CryptNist.h"
#include "netlib/CryptRand.h"
#include "netlib/Rsa.h"

#include <algorithm>
#include <memory>

using VelmarFuzz::check;

std::int32_t CryptRandGet(std::uint8_t* buffer, std::int32_t length)
{
    if (buffer && length > 0)
        VelmarFuzz::randomBytes(buffer, static_cast<std::size_t>(length));
    return 1;
}

namespace {

void keyShare(const uint8_t* data, size_t size)
{
    const std::int32_t length = static_cast<std::int32_t>(std::min<size_t>(size, 128));
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[static_cast<std::size_t>(length) + 1]);
    std::copy(data, data + length, bytes.get());
    auto nist = std::make_unique<CryptNistState>();
    CryptNistPoint point;
    if (CryptNistImport(&point, bytes.get(), length) == 0
        && CryptNistInit(nist.get(), length == 65 ? kCryptGroupP256 : kCryptGroupP384) == 0) {
        std::int32_t result = 1;
        for (int calls = 0; result == 1 && calls < 4096; ++calls)
            result = CryptNistCompute(nist.get(), &point, nullptr);
        check(result == 0 || result == -1, "a curve computation that does not finish");
    }
    auto mont = std::make_unique<CryptMontState>();
    CryptBigNum u;
    if (CryptMontImport(&u, bytes.get(), length) == 0
        && CryptMontInit(mont.get(), length == 32 ? kCryptGroupX25519 : kCryptGroupX448) == 0) {
        std::int32_t result = 1;
        for (int calls = 0; result == 1 && calls < 4096; ++calls)
            result = CryptMontCompute(mont.get(), &u, nullptr);
        check(result == 0 || result == -1, "a ladder that does not finish");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmarFuzz::restartRandom();
    if (size > 0 && data[0] == 'E') {
        keyShare(data + 1, size - 1);
        return 0;
    }
    // Three lengths, then the three parts in order; short inputs give short parts.
    if (size < 3)
        return 0;
    std::size_t lengths[3] = { static_cast<std::size_t>(data[0] % 129), static_cast<std::size_t>(data[1] % 129),
                               static_cast<std::size_t>(data[2] % 129) };
    const uint8_t* at = data + 3;
    std::size_t left = size - 3;
    std::unique_ptr<std::uint8_t[]> parts[3];
    for (int i = 0; i < 3; ++i) {
        lengths[i] = std::min(lengths[i], left);
        parts[i].reset(new std::uint8_t[lengths[i] + 1]);
        std::copy(at, at + lengths[i], parts[i].get());
        at += lengths[i];
        left -= lengths[i];
    }
    auto work = std::make_unique<RsaWork>();
    const std::int32_t set = RsaSetPublicKey(work.get(), parts[0].get(), static_cast<std::int32_t>(lengths[0]), parts[1].get(),
                                             static_cast<std::int32_t>(lengths[1]));
    if (set != 0) {
        check(set == -1 || set == -2, "a key result outside the contract");
        return 0;
    }
    if (RsaLoadRawBlock(work.get(), parts[2].get(), static_cast<std::int32_t>(lengths[2])) != 0) {
        check(lengths[2] > lengths[0], "a raw block that fits was refused");
        return 0;
    }
    std::int32_t result = 1;
    for (int calls = 0; result == 1 && calls < 4096; ++calls)
        result = RsaRun(work.get(), 16);
    check(result == 0, "a public operation that does not finish");
    return 0;
}
