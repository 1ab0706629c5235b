// X.509 subset: DER reading, certificate parsing, host names and signature checks.
#include "netlib/WexoSSLCert.h"

#include "netlib/Base64.h"
#include "netlib/CryptNist.h"
#include "netlib/HashType.h"
#include "netlib/Rsa.h"
#include "netlib/SocketAddrText.h"
#include "netlib/WexoLibPrintf.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexoLibTime.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct OidRow {
    const char* text;
    std::int32_t type;
};

const OidRow kOids[] = {
    { "2.5.4.6", kAlgCountry },
    { "2.5.4.8", kAlgState },
    { "2.5.4.7", kAlgCity },
    { "2.5.4.10", kAlgOrganization },
    { "2.5.4.11", kAlgUnit },
    { "2.5.4.3", kAlgCommonName },
    { "2.5.29.17", kAlgSubjectAltName },
    { "2.5.29.19", kAlgBasicConstraints },
    { "1.2.840.113549.2.5", kAlgMd5 },
    { "1.3.14.3.2.26", kAlgSha1 },
    { "2.16.840.1.101.3.4.2.1", kAlgSha256 },
    { "2.16.840.1.101.3.4.2.2", kAlgSha384 },
    { "2.16.840.1.101.3.4.2.3", kAlgSha512 },
    { "1.2.840.113549.1.1.1", kAlgRsa },
    { "1.2.840.10045.2.1", kAlgEcPublicKey },
    { "1.2.840.113549.1.1.4", kAlgMd5WithRsa },
    { "1.2.840.113549.1.1.5", kAlgSha1WithRsa },
    { "1.3.14.3.2.29", kAlgSha1WithRsa },
    { "1.3.36.3.3.1.2", kAlgSha1WithRsa },
    { "1.2.840.113549.1.1.11", kAlgSha256WithRsa },
    { "1.2.840.113549.1.1.12", kAlgSha384WithRsa },
    { "1.2.840.113549.1.1.13", kAlgSha512WithRsa },
    { "1.2.840.113549.1.1.10", kAlgRsaPss },
    { "1.2.840.10045.4.3.2", kAlgEcdsaSha256 },
    { "1.2.840.10045.4.3.3", kAlgEcdsaSha384 },
    { "1.2.840.10045.4.3.4", kAlgEcdsaSha512 },
    { "1.2.840.10045.3.1.7", kAlgP256 },
    { "1.3.132.0.34", kAlgP384 },
    { "1.3.132.0.35", kAlgP521 },
    { "1.2.840.113549.1.1.8", kAlgMgf1 },
};

constexpr std::uint8_t kTagBoolean = 0x01;
constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagUtf8 = 0x0C;
constexpr std::uint8_t kTagPrintable = 0x13;
constexpr std::uint8_t kTagT61 = 0x14;
constexpr std::uint8_t kTagUtcTime = 0x17;
constexpr std::uint8_t kTagGeneralizedTime = 0x18;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagSet = 0x31;

std::int32_t oidType(const SslDer& oid)
{
    if (oid.tag != kTagOid || oid.length < 1)
        return kAlgUnknown;
    char text[96];
    std::int32_t used = 0;
    std::uint64_t value = 0;
    bool first = true;
    for (std::int32_t i = 0; i < oid.length; ++i) {
        value = (value << 7) | (oid.content[i] & 0x7F);
        if (value > 0xFFFFFFFFull)
            return kAlgUnknown;
        if (oid.content[i] & 0x80)
            continue;
        int written;
        if (first) {
            const std::uint64_t top = value < 80 ? value / 40 : 2;
            written = std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "%llu.%llu",
                                    static_cast<unsigned long long>(top),
                                    static_cast<unsigned long long>(value - top * 40));
            first = false;
        } else {
            written = std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), ".%llu",
                                    static_cast<unsigned long long>(value));
        }
        if (written < 0 || used + written >= static_cast<std::int32_t>(sizeof text))
            return kAlgUnknown;
        used += written;
        value = 0;
    }
    if (value != 0 || (oid.content[oid.length - 1] & 0x80))
        return kAlgUnknown;
    for (const OidRow& row : kOids)
        if (std::strcmp(row.text, text) == 0)
            return row.type;
    return kAlgUnknown;
}

void copyText(char* destination, std::int32_t size, const SslDer& value)
{
    const std::int32_t count = value.length < size - 1 ? value.length : size - 1;
    std::memcpy(destination, value.content, static_cast<std::size_t>(count));
    destination[count] = '\0';
}

// Name → identity; false when malformed.
bool readName(const SslDer& name, SslIdentity* identity)
{
    std::memset(identity, 0, sizeof *identity);
    const std::uint8_t* at = name.content;
    const std::uint8_t* end = name.content + name.length;
    while (at < end) {
        SslDer set;
        at = SslDerRead(at, end, &set);
        if (!at || set.tag != kTagSet)
            return false;
        const std::uint8_t* inner = set.content;
        const std::uint8_t* innerEnd = set.content + set.length;
        while (inner < innerEnd) {
            SslDer attribute, oid, value;
            inner = SslDerRead(inner, innerEnd, &attribute);
            if (!inner || attribute.tag != kTagSequence)
                return false;
            const std::uint8_t* a = SslDerRead(attribute.content, attribute.content + attribute.length, &oid);
            if (!a || !SslDerRead(a, attribute.content + attribute.length, &value))
                return false;
            if (value.tag != kTagUtf8 && value.tag != kTagPrintable && value.tag != kTagT61)
                continue;
            switch (oidType(oid)) {
            case kAlgCountry:
                copyText(identity->country, sizeof identity->country, value);
                break;
            case kAlgState:
                copyText(identity->state, sizeof identity->state, value);
                break;
            case kAlgCity:
                copyText(identity->city, sizeof identity->city, value);
                break;
            case kAlgOrganization:
                copyText(identity->organization, sizeof identity->organization, value);
                break;
            case kAlgCommonName:
                copyText(identity->commonName, sizeof identity->commonName, value);
                break;
            case kAlgUnit: {
                char part[256];
                copyText(part, sizeof part, value);
                if (identity->unit[0])
                    WexoLibStrCat(identity->unit, ", ", sizeof identity->unit);
                WexoLibStrCat(identity->unit, part, sizeof identity->unit);
                break;
            }
            default:
                break;
            }
        }
    }
    return true;
}

bool readTime(const SslDer& value, char* text, std::int64_t* seconds)
{
    if (value.tag != kTagUtcTime && value.tag != kTagGeneralizedTime)
        return false;
    copyText(text, 32, value);
    *seconds = WexoLibStringToTime(text, value.tag == kTagUtcTime ? kWexoTimeUtcTime : kWexoTimeGeneralized);
    return true;
}

// An unsigned INTEGER's bytes without its sign byte.
bool readUnsigned(const SslDer& value, std::uint8_t* output, std::int32_t size, std::int32_t* length)
{
    if (value.tag != kTagInteger || value.length < 1)
        return false;
    const std::uint8_t* bytes = value.content;
    std::int32_t count = value.length;
    if (count > 1 && bytes[0] == 0) {
        ++bytes;
        --count;
    }
    if (count > size)
        return false;
    std::memcpy(output, bytes, static_cast<std::size_t>(count));
    *length = count;
    return true;
}

// AlgorithmIdentifier's hash (for PSS parameters): a digest algorithm type.
std::int32_t hashAlgorithmOf(const SslDer& identifier)
{
    SslDer oid;
    if (identifier.tag != kTagSequence || !SslDerRead(identifier.content, identifier.content + identifier.length, &oid))
        return kAlgUnknown;
    return oidType(oid);
}

// RSASSA-PSS-params into the certificate; false when malformed.
bool readPssParameters(const std::uint8_t* at, const std::uint8_t* end, SslCert* cert)
{
    cert->digestAlgorithm = kAlgSha1;
    cert->pssMaskHash = kAlgSha1;
    cert->pssSaltLength = 20;
    if (at >= end)
        return true;
    SslDer parameters;
    if (!SslDerRead(at, end, &parameters))
        return false;
    if (parameters.tag != kTagSequence)
        return parameters.tag == 0x05; // NULL: the defaults
    const std::uint8_t* p = parameters.content;
    const std::uint8_t* pEnd = parameters.content + parameters.length;
    while (p < pEnd) {
        SslDer field, inner;
        p = SslDerRead(p, pEnd, &field);
        if (!p || !SslDerRead(field.content, field.content + field.length, &inner))
            return false;
        switch (field.tag) {
        case 0xA0:
            cert->digestAlgorithm = hashAlgorithmOf(inner);
            if (cert->digestAlgorithm < kAlgMd5 || cert->digestAlgorithm > kAlgSha512)
                return false;
            break;
        case 0xA1: {
            SslDer oid, hash;
            if (inner.tag != kTagSequence)
                return false;
            const std::uint8_t* m = SslDerRead(inner.content, inner.content + inner.length, &oid);
            if (!m || oidType(oid) != kAlgMgf1)
                return false;
            if (m < inner.content + inner.length) {
                if (!SslDerRead(m, inner.content + inner.length, &hash))
                    return false;
                cert->pssMaskHash = hashAlgorithmOf(hash);
                if (cert->pssMaskHash < kAlgMd5 || cert->pssMaskHash > kAlgSha512)
                    return false;
            }
            break;
        }
        case 0xA2:
            if (inner.tag != kTagInteger || inner.length != 1)
                return false;
            cert->pssSaltLength = inner.content[0];
            break;
        default:
            break; // trailerField
        }
    }
    return true;
}

// The signature AlgorithmIdentifier: true and the algorithm (and its digest) when accepted.
bool readSignatureAlgorithm(const SslDer& identifier, SslCert* cert)
{
    SslDer oid;
    if (identifier.tag != kTagSequence)
        return false;
    const std::uint8_t* end = identifier.content + identifier.length;
    const std::uint8_t* at = SslDerRead(identifier.content, end, &oid);
    if (!at)
        return false;
    cert->signatureAlgorithm = oidType(oid);
    switch (cert->signatureAlgorithm) {
    case kAlgMd5WithRsa:
        cert->digestAlgorithm = kAlgMd5;
        return true;
    case kAlgSha1WithRsa:
        cert->digestAlgorithm = kAlgSha1;
        return true;
    case kAlgSha256WithRsa:
    case kAlgEcdsaSha256:
        cert->digestAlgorithm = kAlgSha256;
        return true;
    case kAlgSha384WithRsa:
    case kAlgEcdsaSha384:
        cert->digestAlgorithm = kAlgSha384;
        return true;
    case kAlgSha512WithRsa:
        cert->digestAlgorithm = kAlgSha512;
        return true;
    case kAlgRsaPss:
        return readPssParameters(at, end, cert);
    default:
        return false;
    }
}

bool readExtensions(const SslDer& wrapper, SslCert* cert)
{
    SslDer list;
    if (!SslDerRead(wrapper.content, wrapper.content + wrapper.length, &list) || list.tag != kTagSequence)
        return false;
    const std::uint8_t* at = list.content;
    const std::uint8_t* end = list.content + list.length;
    while (at < end) {
        SslDer extension, oid, field;
        at = SslDerRead(at, end, &extension);
        if (!at || extension.tag != kTagSequence)
            return false;
        const std::uint8_t* e = extension.content;
        const std::uint8_t* eEnd = extension.content + extension.length;
        e = SslDerRead(e, eEnd, &oid);
        if (!e || !(e = SslDerRead(e, eEnd, &field)))
            return false;
        const std::int32_t type = oidType(oid);
        bool critical = false;
        bool explicitCritical = false;
        if (field.tag == kTagBoolean) {
            explicitCritical = true;
            critical = field.length == 1 && field.content[0] != 0;
            if (!SslDerRead(e, eEnd, &field))
                return false;
        }
        if (field.tag != kTagOctetString)
            return false;
        if (type == kAlgSubjectAltName) {
            cert->altNames = field.content;
            cert->altNamesLength = field.length;
        } else if (type == kAlgBasicConstraints) {
            if (explicitCritical && !critical)
                return false;
            SslDer constraints;
            if (!SslDerRead(field.content, field.content + field.length, &constraints)
                || constraints.tag != kTagSequence)
                return false;
            const std::uint8_t* c = constraints.content;
            const std::uint8_t* cEnd = constraints.content + constraints.length;
            while (c < cEnd) {
                SslDer item;
                c = SslDerRead(c, cEnd, &item);
                if (!c)
                    return false;
                if (item.tag == kTagBoolean) {
                    cert->isCa = item.length == 1 && item.content[0] != 0;
                } else if (item.tag == kTagInteger) {
                    if (item.length > 4 || (item.content[0] & 0x80))
                        return false;
                    std::int32_t value = 0;
                    for (std::int32_t i = 0; i < item.length; ++i)
                        value = (value << 8) | item.content[i];
                    if (value < 0 || value == 0x7FFFFFFF)
                        return false;
                    cert->pathLength = value + 1;
                }
            }
        }
    }
    return true;
}

bool readRsaKey(const std::uint8_t* bytes, std::int32_t length, SslCert* cert)
{
    SslDer sequence, modulus, exponent;
    if (!SslDerRead(bytes, bytes + length, &sequence) || sequence.tag != kTagSequence)
        return false;
    const std::uint8_t* at = SslDerRead(sequence.content, sequence.content + sequence.length, &modulus);
    if (!at || !SslDerRead(at, sequence.content + sequence.length, &exponent))
        return false;
    return readUnsigned(modulus, cert->key, sizeof cert->key, &cert->keyLength)
           && readUnsigned(exponent, cert->exponent, sizeof cert->exponent, &cert->exponentLength);
}

struct RsaDeleter {
    void operator()(RsaWork* work) const { delete work; }
};

// The RSA public operation on a signature: the k-byte encoded message, or false.
bool rsaPublic(const SslPublicKey* key, const std::uint8_t* signature, std::int32_t length, std::uint8_t* output)
{
    if (length != key->keyLength || length > 512)
        return false;
    std::unique_ptr<RsaWork> work(new RsaWork());
    if (RsaSetPublicKey(work.get(), key->key, key->keyLength, key->exponent, key->exponentLength) != 0)
        return false;
    if (RsaLoadRawBlock(work.get(), signature, length) < 0 || RsaLoadBlock(work.get()) < 0)
        return false;
    std::int32_t result;
    while ((result = RsaRun(work.get(), 0)) == 1) {
    }
    if (result != 0)
        return false;
    std::memcpy(output, work->block, static_cast<std::size_t>(length));
    return true;
}

bool mgf1(std::int32_t hashType, const std::uint8_t* seed, std::int32_t seedLength, std::uint8_t* mask,
          std::int32_t length)
{
    const std::int32_t digestLength = HashTypeSize(hashType);
    if (digestLength <= 0)
        return false;
    std::uint8_t block[64];
    for (std::int32_t done = 0, counter = 0; done < length; ++counter) {
        const std::uint8_t c[4] = { static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
                                    static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter) };
        SslHash(hashType, block, seed, seedLength, c, 4);
        for (std::int32_t i = 0; i < digestLength && done < length; ++i)
            mask[done++] ^= block[i];
    }
    return true;
}

} // namespace

std::int32_t SslCheckPss(const std::uint8_t* encoded, std::int32_t keyLength, std::int32_t modulusBits,
                       const std::uint8_t* digest, std::int32_t digestLength, std::int32_t hashType, std::int32_t maskHash)
{
    const std::int32_t emBits = modulusBits - 1;
    const std::int32_t emLength = (emBits + 7) / 8;
    const std::uint8_t* em = encoded + (keyLength - emLength);
    if (keyLength > emLength && encoded[0] != 0)
        return -1;
    const std::int32_t hLength = HashTypeSize(hashType);
    if (hLength <= 0 || digestLength != hLength || emLength < hLength + 2 || em[emLength - 1] != 0xBC)
        return -1;
    const std::int32_t dbLength = emLength - hLength - 1;
    const std::int32_t topBits = 8 * emLength - emBits;
    if (topBits && (em[0] >> (8 - topBits)) != 0)
        return -1;
    std::uint8_t db[512];
    std::memcpy(db, em, static_cast<std::size_t>(dbLength));
    const std::uint8_t* h = em + dbLength;
    if (!mgf1(maskHash, h, hLength, db, dbLength))
        return -1;
    if (topBits)
        db[0] &= static_cast<std::uint8_t>(0xFF >> topBits);
    std::int32_t i = 0;
    while (i < dbLength && db[i] == 0)
        ++i;
    if (i >= dbLength || db[i] != 0x01)
        return -1;
    const std::int32_t saltLength = dbLength - i - 1;
    if (saltLength > 128)
        return -1;
    static const std::uint8_t kZeros[8] = {};
    std::uint8_t expected[64];
    SslHash(hashType, expected, kZeros, 8, digest, digestLength, db + i + 1, saltLength);
    return std::memcmp(expected, h, static_cast<std::size_t>(hLength)) == 0 ? 0 : -1;
}

std::int32_t SslCheckPkcs1(const std::uint8_t* encoded, std::int32_t keyLength, const std::uint8_t* digest,
                         std::int32_t digestLength, std::int32_t digestInfoHash)
{
    std::int32_t prefixLength = 0;
    const std::uint8_t* prefix = nullptr;
    if (digestInfoHash) {
        prefix = SslDigestInfoPrefix(digestInfoHash, &prefixLength);
        if (!prefix || digestLength != HashTypeSize(digestInfoHash))
            return -1;
    }
    const std::int32_t tLength = prefixLength + digestLength;
    if (keyLength < tLength + 11)
        return -1;
    std::uint8_t expected[512];
    expected[0] = 0;
    expected[1] = 1;
    std::memset(expected + 2, 0xFF, static_cast<std::size_t>(keyLength - tLength - 3));
    expected[keyLength - tLength - 1] = 0;
    if (prefixLength)
        std::memcpy(expected + keyLength - tLength, prefix, static_cast<std::size_t>(prefixLength));
    std::memcpy(expected + keyLength - digestLength, digest, static_cast<std::size_t>(digestLength));
    return std::memcmp(expected, encoded, static_cast<std::size_t>(keyLength)) == 0 ? 0 : -1;
}

std::int32_t SslEcdsaSignature(const std::uint8_t* signature, std::int32_t length, CryptBigNum pair[2])
{
    SslDer sequence, r, s;
    if (!SslDerRead(signature, signature + length, &sequence) || sequence.tag != kTagSequence)
        return -1;
    const std::uint8_t* at = SslDerRead(sequence.content, sequence.content + sequence.length, &r);
    if (!at || !SslDerRead(at, sequence.content + sequence.length, &s) || r.tag != kTagInteger
        || s.tag != kTagInteger || r.length > 128 || s.length > 128 || r.length < 1 || s.length < 1)
        return -1;
    BigNumFromBytes(&pair[0], -1, r.content, r.length);
    BigNumFromBytes(&pair[1], -1, s.content, s.length);
    return 0;
}

std::int32_t SslCurveGroup(std::int32_t curve)
{
    return curve == kAlgP256 ? kCryptGroupP256 : curve == kAlgP384 ? kCryptGroupP384 : 0;
}

namespace {

std::int32_t verifyEcdsa(const SslPublicKey* key, const std::uint8_t* signature, std::int32_t length,
                         const std::uint8_t* digest, std::int32_t digestLength)
{
    const std::int32_t group = SslCurveGroup(key->curve);
    CryptBigNum pair[2];
    if (!group || SslEcdsaSignature(signature, length, pair) != 0)
        return -1;
    std::unique_ptr<CryptNistState> state(new CryptNistState());
    std::unique_ptr<CryptNistPoint> point(new CryptNistPoint());
    if (CryptNistInit(state.get(), group) != 0 || CryptNistImport(point.get(), key->key, key->keyLength) != 0)
        return -1;
    std::int32_t result;
    while ((result = CryptNistVerify(state.get(), point.get(), digest, digestLength, pair, nullptr)) == 1) {
    }
    return result == 0 ? 0 : -1;
}

// `pattern` inside the first `length` bytes of `text`.
const char* findIn(const char* text, std::int32_t length, const char* pattern)
{
    const std::int32_t patternLength = static_cast<std::int32_t>(std::strlen(pattern));
    for (std::int32_t i = 0; i + patternLength <= length; ++i)
        if (std::memcmp(text + i, pattern, static_cast<std::size_t>(patternLength)) == 0)
            return text + i;
    return nullptr;
}

bool identityEqual(const SslIdentity& a, const SslIdentity& b, bool withUnit)
{
    return std::strcmp(a.country, b.country) == 0 && std::strcmp(a.state, b.state) == 0
           && std::strcmp(a.city, b.city) == 0 && std::strcmp(a.organization, b.organization) == 0
           && std::strcmp(a.commonName, b.commonName) == 0 && (!withUnit || std::strcmp(a.unit, b.unit) == 0);
}

} // namespace

bool SslIdentityEqual(const SslIdentity& a, const SslIdentity& b, bool withUnit)
{
    return identityEqual(a, b, withUnit);
}

const std::uint8_t* SslDerRead(const std::uint8_t* at, const std::uint8_t* end, SslDer* element)
{
    if (!at || at >= end || end - at < 2)
        return nullptr;
    element->encoding = at;
    element->tag = *at++;
    if ((element->tag & 0x1F) == 0x1F)
        return nullptr;
    std::uint32_t length = *at++;
    if (length & 0x80) {
        const std::int32_t count = static_cast<std::int32_t>(length & 0x7F);
        if (count < 1 || count > 4 || end - at < count)
            return nullptr;
        length = 0;
        for (std::int32_t i = 0; i < count; ++i)
            length = (length << 8) | *at++;
        if (length > 0x7FFFFFFFu)
            return nullptr;
    }
    if (static_cast<std::uint64_t>(end - at) < length)
        return nullptr;
    element->content = at;
    element->length = static_cast<std::int32_t>(length);
    element->encodingLength = static_cast<std::int32_t>(at + length - element->encoding);
    return at + length;
}

std::int32_t SslHashOfAlgorithm(std::int32_t algorithm)
{
    switch (algorithm) {
    case kAlgMd5:
        return 2;
    case kAlgSha1:
        return 3;
    case kAlgSha256:
        return 5;
    case kAlgSha384:
        return 6;
    case kAlgSha512:
        return 7;
    default:
        return 0;
    }
}

std::int32_t SslHash(std::int32_t hashType, std::uint8_t* output, const void* data, std::int32_t length,
                     const void* data2, std::int32_t length2, const void* data3, std::int32_t length3)
{
    const HashTypeT* hash = HashTypeFind(hashType);
    if (!hash || hashType == 1)
        return -1;
    alignas(8) std::uint8_t state[kHashStateSize];
    hash->init(state, hash->digestLength);
    if (length > 0)
        hash->update(state, data, static_cast<std::uint32_t>(length));
    if (length2 > 0)
        hash->update(state, data2, static_cast<std::uint32_t>(length2));
    if (length3 > 0)
        hash->update(state, data3, static_cast<std::uint32_t>(length3));
    hash->final(state, output, static_cast<std::uint32_t>(hash->digestLength));
    return hash->digestLength;
}

const std::uint8_t* SslDigestInfoPrefix(std::int32_t hashType, std::int32_t* length)
{
    static const std::uint8_t kMd5[] = { 0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                         0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10 };
    static const std::uint8_t kSha1[] = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                          0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14 };
    static const std::uint8_t kSha256[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
    static const std::uint8_t kSha384[] = { 0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30 };
    static const std::uint8_t kSha512[] = { 0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40 };
    switch (hashType) {
    case 2:
        *length = sizeof kMd5;
        return kMd5;
    case 3:
        *length = sizeof kSha1;
        return kSha1;
    case 5:
        *length = sizeof kSha256;
        return kSha256;
    case 6:
        *length = sizeof kSha384;
        return kSha384;
    case 7:
        *length = sizeof kSha512;
        return kSha512;
    default:
        *length = 0;
        return nullptr;
    }
}

std::int32_t SslParseCertificate(const std::uint8_t* der, std::int32_t length, SslCert* cert)
{
    std::memset(cert, 0, sizeof *cert);
    cert->pssSaltLength = 20;
    cert->pssMaskHash = kAlgSha1;
    if (!der || length <= 0)
        return -1;
    SslDer certificate, tbs, field;
    // 1.
    if (!SslDerRead(der, der + length, &certificate) || certificate.tag != kTagSequence)
        return -1;
    const std::uint8_t* outer = certificate.content;
    const std::uint8_t* outerEnd = certificate.content + certificate.length;
    outer = SslDerRead(outer, outerEnd, &tbs);
    if (!outer || tbs.tag != kTagSequence)
        return -2;
    const std::uint8_t* at = tbs.content;
    const std::uint8_t* end = tbs.content + tbs.length;
    // 2.
    if (!(at = SslDerRead(at, end, &field)))
        return -3;
    if (field.tag != kTagInteger && !(at = SslDerRead(at, end, &field)))
        return -3;
    // 3.
    if (field.tag != kTagInteger || field.length > 32)
        return -4;
    cert->serialLength = field.length;
    std::memcpy(cert->serial, field.content, static_cast<std::size_t>(field.length));
    // 4.
    if (!(at = SslDerRead(at, end, &field)) || field.tag != kTagSequence)
        return -5;
    {
        SslDer oid;
        if (!SslDerRead(field.content, field.content + field.length, &oid) || oidType(oid) == kAlgUnknown)
            return -6;
    }
    // 5.
    if (!(at = SslDerRead(at, end, &field)) || field.tag != kTagSequence || !readName(field, &cert->issuer))
        return -7;
    // 6.
    if (!(at = SslDerRead(at, end, &field)) || field.tag != kTagSequence)
        return -8;
    {
        SslDer notBefore, notAfter;
        const std::uint8_t* v = SslDerRead(field.content, field.content + field.length, &notBefore);
        if (!v || !SslDerRead(v, field.content + field.length, &notAfter))
            return -9;
        if (!readTime(notBefore, cert->notBeforeText, &cert->notBefore)
            || !readTime(notAfter, cert->notAfterText, &cert->notAfter))
            return -10;
    }
    // 7.
    if (!(at = SslDerRead(at, end, &field)) || field.tag != kTagSequence || !readName(field, &cert->subject))
        return -11;
    // 8.
    SslDer keyBits;
    if (!(at = SslDerRead(at, end, &field)) || field.tag != kTagSequence)
        return -12;
    {
        SslDer algorithm, oid, curve;
        const std::uint8_t* k = SslDerRead(field.content, field.content + field.length, &algorithm);
        if (!k || algorithm.tag != kTagSequence)
            return -13;
        const std::uint8_t* a = SslDerRead(algorithm.content, algorithm.content + algorithm.length, &oid);
        if (!a)
            return -14;
        cert->keyType = oidType(oid);
        if (cert->keyType == kAlgEcPublicKey) {
            if (!SslDerRead(a, algorithm.content + algorithm.length, &curve))
                return -14;
            cert->curve = oidType(curve);
        }
        if (!SslDerRead(k, field.content + field.length, &keyBits) || keyBits.tag != kTagBitString
            || keyBits.length < 2)
            return -15;
    }
    // 9.
    if (at < end) {
        SslDer optional;
        const std::uint8_t* o = at;
        while (o && o < end) {
            o = SslDerRead(o, end, &optional);
            if (!o)
                return -16;
            if (optional.tag == 0xA3 && !readExtensions(optional, cert))
                return -17;
        }
    }
    // 10.
    if (!(outer = SslDerRead(outer, outerEnd, &field)) || !readSignatureAlgorithm(field, cert))
        return -18;
    // 11.
    if (!SslDerRead(outer, outerEnd, &field) || field.tag != kTagBitString || field.length < 2)
        return -19;
    cert->signatureLength = field.length - 1;
    if (cert->signatureLength > static_cast<std::int32_t>(sizeof cert->signature))
        return -20;
    std::memcpy(cert->signature, field.content + 1, static_cast<std::size_t>(cert->signatureLength));
    // 12.
    if (cert->keyType == kAlgRsa || cert->keyType == kAlgRsaPss) {
        if (!readRsaKey(keyBits.content + 1, keyBits.length - 1, cert))
            return -21;
    } else if (cert->keyType == kAlgEcPublicKey) {
        cert->keyLength = keyBits.length - 1;
        if (cert->keyLength > static_cast<std::int32_t>(sizeof cert->key))
            return -22;
        std::memcpy(cert->key, keyBits.content + 1, static_cast<std::size_t>(cert->keyLength));
    } else {
        return -23;
    }
    // 13.
    cert->digestType = SslHashOfAlgorithm(cert->digestAlgorithm);
    if (!cert->digestType)
        return -24;
    cert->digestLength = SslHash(cert->digestType, cert->digest, tbs.encoding, tbs.encodingLength);
    return cert->digestLength > 0 ? 0 : -25;
}

std::int32_t SslHostMatch(const char* host, const char* name)
{
    if (!host || !name || !*name)
        return -1;
    const unsigned char* h = reinterpret_cast<const unsigned char*>(host);
    const unsigned char* n = reinterpret_cast<const unsigned char*>(name);
    while (*n) {
        if (*n == '*') {
            ++n;
            // One or more characters of this label; the rest of the name must follow.
            if (!*h || *h == '.')
                return -1;
            for (const unsigned char* tail = h + 1;; ++tail) {
                if (SslHostMatch(reinterpret_cast<const char*>(tail), reinterpret_cast<const char*>(n)) == 0)
                    return 0;
                if (!*tail || *tail == '.')
                    return -1;
            }
        }
        if (WexoLibFoldByte(*h) != WexoLibFoldByte(*n))
            return -1;
        ++h;
        ++n;
    }
    return *h ? -1 : 0;
}

namespace {

// The host written as an IPv4 or IPv6 address: its 4 or 16 bytes, or 0 for a host name.
std::int32_t hostAddress(const char* host, std::uint8_t bytes[16])
{
    if (!host)
        return 0;
    std::uint8_t address[28] = {};
    const std::uint16_t families[2] = { kWexoFamilyIpv4, kWexoFamilyIpv6 };
    for (const std::uint16_t family : families) {
        std::memcpy(address, &family, sizeof family);
        if (SocketAddrFromText(address, host) != 0)
            continue;
        const std::int32_t length = family == kWexoFamilyIpv4 ? 4 : 16;
        std::memcpy(bytes, address + (family == kWexoFamilyIpv4 ? 4 : 8), static_cast<std::size_t>(length));
        return length;
    }
    return 0;
}

} // namespace

std::int32_t SslHostMatchesCertificate(const char* host, const SslCert* cert)
{
    if (!cert->altNames)
        return SslHostMatch(host, cert->subject.commonName);
    // An address is matched by the iPAddress names ([7], the address's bytes) and a host name by
    // the dNSNames ([2]), never one by the other.
    std::uint8_t address[16];
    const std::int32_t addressLength = hostAddress(host, address);
    SslDer list;
    if (!SslDerRead(cert->altNames, cert->altNames + cert->altNamesLength, &list) || list.tag != kTagSequence)
        return -1;
    const std::uint8_t* at = list.content;
    const std::uint8_t* end = list.content + list.length;
    bool dnsNames = false;
    while (at < end) {
        SslDer name;
        at = SslDerRead(at, end, &name);
        if (!at)
            return -1;
        dnsNames = dnsNames || name.tag == 0x82;
        if (addressLength > 0) {
            if (name.tag == 0x87 && name.length == addressLength
                && std::memcmp(name.content, address, static_cast<std::size_t>(addressLength)) == 0)
                return 0;
            continue;
        }
        if (name.tag != 0x82)
            continue;
        char text[256];
        std::int32_t skip = 0;
        while (skip < name.length && name.content[skip] >= 1 && name.content[skip] <= 32)
            ++skip;
        const std::int32_t count = name.length - skip > 255 ? 255 : name.length - skip;
        std::memcpy(text, name.content + skip, static_cast<std::size_t>(count));
        text[count] = '\0';
        if (static_cast<std::int32_t>(std::strlen(text)) == count && SslHostMatch(host, text) == 0)
            return 0;
    }
    // The common name stands for the host only in a certificate that names no host otherwise: one
    // issued for other.example with a common name of localhost is not localhost's.
    return dnsNames ? -1 : SslHostMatch(host, cert->subject.commonName);
}

std::int32_t SslVerifyDigest(const SslPublicKey* key, const std::uint8_t* signature, std::int32_t signatureLength,
                             const std::uint8_t* digest, std::int32_t digestLength, std::int32_t pss,
                             std::int32_t digestInfoHash, std::int32_t maskHash)
{
    if (!key || !signature || signatureLength <= 0)
        return -1;
    if (key->type == kAlgEcPublicKey)
        return verifyEcdsa(key, signature, signatureLength, digest, digestLength);
    std::uint8_t encoded[512];
    if (!rsaPublic(key, signature, signatureLength, encoded))
        return -1;
    if (!pss)
        return SslCheckPkcs1(encoded, key->keyLength, digest, digestLength, digestInfoHash);
    std::int32_t bits = 8 * key->keyLength;
    for (std::uint8_t top = key->key[0]; !(top & 0x80) && bits > 0; top = static_cast<std::uint8_t>(top << 1))
        --bits;
    return SslCheckPss(encoded, key->keyLength, bits, digest, digestLength, digestInfoHash, maskHash);
}

std::int32_t SslVerifyCertificate(const SslCert* cert, const SslPublicKey* issuerKey)
{
    if (cert->digestAlgorithm == kAlgMd5)
        return -1;
    const bool ecdsa = cert->signatureAlgorithm == kAlgEcdsaSha256 || cert->signatureAlgorithm == kAlgEcdsaSha384;
    if (ecdsa != (issuerKey->type == kAlgEcPublicKey))
        return -1;
    if (cert->signatureAlgorithm == kAlgRsaPss)
        return SslVerifyDigest(issuerKey, cert->signature, cert->signatureLength, cert->digest, cert->digestLength, 1,
                               cert->digestType, SslHashOfAlgorithm(cert->pssMaskHash));
    return SslVerifyDigest(issuerKey, cert->signature, cert->signatureLength, cert->digest, cert->digestLength, 0,
                           cert->digestType, 0);
}

std::int32_t SslCheckDates(const SslCert* cert)
{
    const std::int64_t now = WexoLibTimeInSecs();
    if (now <= 0)
        return 0;
    return cert->notBefore > now || cert->notAfter < now ? -1 : 0;
}

std::int32_t SslPemDecode(const char* text, std::int32_t length, std::uint8_t* output, std::int32_t size,
                          std::int32_t* keyType, const char** next)
{
    struct Label {
        const char* name;
        std::int32_t type;
    };
    static const Label kLabels[] = { { "CERTIFICATE", 14 }, { "X509 CERTIFICATE", 14 }, { "RSA PRIVATE KEY", 14 },
                                     { "PRIVATE KEY", 21 }, { "EC PRIVATE KEY", 15 } };
    *next = nullptr;
    *keyType = 14;
    if (!text || length <= 0)
        return 0;
    const char* body = text;
    std::int32_t bodyLength = length;
    for (const Label& label : kLabels) {
        char begin[48];
        char finish[48];
        std::snprintf(begin, sizeof begin, "-----BEGIN %s-----", label.name);
        std::snprintf(finish, sizeof finish, "-----END %s-----", label.name);
        const char* b = findIn(text, length, begin);
        if (!b)
            continue;
        const std::int32_t beginLength = static_cast<std::int32_t>(std::strlen(begin));
        const char* e = findIn(b + beginLength, length - static_cast<std::int32_t>(b + beginLength - text), finish);
        if (!e)
            continue;
        body = b + beginLength;
        bodyLength = static_cast<std::int32_t>(e - body);
        *keyType = label.type;
        *next = e + std::strlen(finish);
        break;
    }
    const std::int32_t needed = Base64Decode(bodyLength, body, nullptr);
    if (needed <= 0)
        return 0;
    if (needed > size)
        return -111;
    return Base64Decode(bodyLength, body, output);
}
