#include "netlib/CryptCurveTable.h"

#include "netlib/CryptMont.h"
#include "netlib/CryptNist.h"

namespace {

std::int32_t nistInit(void* state, std::int32_t group)
{
    return CryptNistInit(static_cast<CryptNistState*>(state), group);
}
std::int32_t nistGenerate(void* state, const void* unused, std::uint32_t* timeOut)
{
    return CryptNistGenerate(static_cast<CryptNistState*>(state), unused, timeOut);
}
std::int32_t nistCompute(void* state, const void* peer, std::uint32_t* timeOut)
{
    return CryptNistCompute(static_cast<CryptNistState*>(state), static_cast<const CryptNistPoint*>(peer), timeOut);
}
std::int32_t nistImport(void* point, const std::uint8_t* bytes, std::int32_t length)
{
    return CryptNistImport(static_cast<CryptNistPoint*>(point), bytes, length);
}
std::int32_t nistExport(const void* state, const void* point, std::int32_t xOnly, std::uint8_t* buffer, std::int32_t size)
{
    return CryptNistExport(static_cast<const CryptNistState*>(state), static_cast<const CryptNistPoint*>(point), xOnly,
                           buffer, size);
}
std::int32_t nistSign(void* state, const CryptBigNum* privateScalar, const std::uint8_t* digest, std::int32_t length,
                      CryptBigNum signature[2], std::uint32_t* timeOut)
{
    return CryptNistSign(static_cast<CryptNistState*>(state), privateScalar, digest, length, signature, timeOut);
}
std::int32_t nistVerify(void* state, const void* publicPoint, const std::uint8_t* digest, std::int32_t length,
                        const CryptBigNum signature[2], std::uint32_t* timeOut)
{
    return CryptNistVerify(static_cast<CryptNistState*>(state), static_cast<const CryptNistPoint*>(publicPoint), digest,
                           length, signature, timeOut);
}

std::int32_t montInit(void* state, std::int32_t group)
{
    return CryptMontInit(static_cast<CryptMontState*>(state), group);
}
std::int32_t montGenerate(void* state, const void* unused, std::uint32_t* timeOut)
{
    return CryptMontGenerate(static_cast<CryptMontState*>(state), unused, timeOut);
}
std::int32_t montCompute(void* state, const void* peer, std::uint32_t* timeOut)
{
    return CryptMontCompute(static_cast<CryptMontState*>(state), static_cast<const CryptBigNum*>(peer), timeOut);
}
std::int32_t montImport(void* point, const std::uint8_t* bytes, std::int32_t length)
{
    return CryptMontImport(static_cast<CryptBigNum*>(point), bytes, length);
}
std::int32_t montExport(const void* state, const void* point, std::int32_t xOnly, std::uint8_t* buffer, std::int32_t size)
{
    return CryptMontExport(static_cast<const CryptMontState*>(state), static_cast<const CryptBigNum*>(point), xOnly, buffer,
                           size);
}

const CryptKeyAgreementOps kKeyAgreement[] = {
    { kCryptGroupP256, nistInit, nistGenerate, nistCompute, nistImport, nistExport },
    { kCryptGroupP384, nistInit, nistGenerate, nistCompute, nistImport, nistExport },
    { kCryptGroupX25519, montInit, montGenerate, montCompute, montImport, montExport },
    { kCryptGroupX448, montInit, montGenerate, montCompute, montImport, montExport },
};

const CryptSignatureOps kSignature[] = {
    { kCryptGroupP256, nistInit, nistSign, nistVerify, nistImport },
    { kCryptGroupP384, nistInit, nistSign, nistVerify, nistImport },
};

} // namespace

const CryptKeyAgreementOps* CryptKeyAgreementFind(std::int32_t group)
{
    for (const CryptKeyAgreementOps& row : kKeyAgreement)
        if (row.group == group)
            return &row;
    return nullptr;
}

const CryptSignatureOps* CryptSignatureFind(std::int32_t group)
{
    for (const CryptSignatureOps& row : kSignature)
        if (row.group == group)
            return &row;
    return nullptr;
}
