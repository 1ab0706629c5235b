#pragma once
// The curve operations by TLS group id, as the TLS code finds them: key agreement on 0x0017
// (P-256), 0x0018 (P-384), 0x001D (X25519) and 0x001E (X448); signatures on 0x0017 and 0x0018.
// States and points are the curve's own records (CryptNistState/CryptNistPoint or
// CryptMontState/CryptBigNum), passed as untyped pointers.

#include "netlib/CryptBigNum.h"

#include <cstdint>

struct CryptKeyAgreementOps {
    std::int32_t group;
    std::int32_t (*init)(void* state, std::int32_t group);
    std::int32_t (*generate)(void* state, const void* unused, std::uint32_t* timeOut);
    std::int32_t (*compute)(void* state, const void* peerPoint, std::uint32_t* timeOut);
    std::int32_t (*importPoint)(void* point, const std::uint8_t* bytes, std::int32_t length);
    std::int32_t (*exportPoint)(const void* state, const void* point, std::int32_t xOnly, std::uint8_t* buffer,
                                std::int32_t size);
};

struct CryptSignatureOps {
    std::int32_t group;
    std::int32_t (*init)(void* state, std::int32_t group);
    std::int32_t (*sign)(void* state, const CryptBigNum* privateScalar, const std::uint8_t* digest, std::int32_t length,
                         CryptBigNum signature[2], std::uint32_t* timeOut);
    std::int32_t (*verify)(void* state, const void* publicPoint, const std::uint8_t* digest, std::int32_t length,
                           const CryptBigNum signature[2], std::uint32_t* timeOut);
    std::int32_t (*importPoint)(void* point, const std::uint8_t* bytes, std::int32_t length);
};

// The row of a group, or null for a group without one.
const CryptKeyAgreementOps* CryptKeyAgreementFind(std::int32_t group);
const CryptSignatureOps* CryptSignatureFind(std::int32_t group);
