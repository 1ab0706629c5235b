// The trusted CA list, certificates added at run time, and the check of a server's chain.
#include "netlib/WexoSSL.h"
#include "netlib/WexoSSLBuiltinCas.h"
#include "netlib/WexoSSLCert.h"

#include "netlib/WexoCrit.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibString.h"
#include "netlib/WexonetMem.h"

#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr std::int32_t kTag = WexoLibTag('p', 's', 's', 'l');
constexpr std::int32_t kMaxDecoded = 4096;

// Alerts of chain failures.
constexpr std::int32_t kAlertHandshakeFailure = 40;
constexpr std::int32_t kAlertBadCertificate = 42;
constexpr std::int32_t kAlertCertificateExpired = 45;
constexpr std::int32_t kAlertCertificateUnknown = 46;
constexpr std::int32_t kAlertUnknownCa = 48;

struct CaRecord {
    SslIdentity subject;
    std::uint32_t flags;
    std::int32_t keyType;
    std::int32_t curve;
    std::int32_t keyLength;
    std::uint8_t key[512];
    std::int32_t exponentLength;
    std::uint8_t exponent[16];
    std::int32_t groupId; // 0 for the built-in records
    void* groupUser;
    SslCert* pending;
    CaRecord* next;
};

// The list and everything hanging from it are guarded by the library's global lock: chain checks
// on callers' threads walk it while the CA-certificate client's idle thread appends to it.
CaRecord* gList = nullptr;
bool gBuiltinLoaded = false;

SslMakerNames gMakerNames = {
    { "*.velmar.com", "*.dravenholt.com" },
    "cacerts.velmar.com",
    "https://cacerts.velmar.com/ca",
};

SslPublicKey keyOf(const CaRecord& record)
{
    return { record.keyType, record.curve, record.key, record.keyLength, record.exponent, record.exponentLength };
}

SslPublicKey keyOf(const SslCert& cert)
{
    return { cert.keyType == kAlgEcPublicKey ? kAlgEcPublicKey : kAlgRsa, cert.curve, cert.key, cert.keyLength,
             cert.exponent, cert.exponentLength };
}

void fillRecord(CaRecord* record, const SslCert& cert, std::uint32_t flags)
{
    std::memset(record, 0, sizeof *record);
    record->subject = cert.subject;
    record->flags = flags;
    record->keyType = cert.keyType == kAlgEcPublicKey ? kAlgEcPublicKey : kAlgRsa;
    record->curve = cert.curve;
    record->keyLength = cert.keyLength;
    std::memcpy(record->key, cert.key, sizeof record->key);
    record->exponentLength = cert.exponentLength;
    std::memcpy(record->exponent, cert.exponent, sizeof record->exponent);
}

void appendRecord(CaRecord* record)
{
    CaRecord** at = &gList;
    while (*at)
        at = &(*at)->next;
    *at = record;
}

// The built-in records, parsed once from their PEM texts (caller holds the global lock).
void loadBuiltins()
{
    if (gBuiltinLoaded)
        return;
    gBuiltinLoaded = true;
    static CaRecord records[8];
    std::int32_t used = 0;
    const char* texts[] = { kSslBuiltinMakerRoots, kSslBuiltinPublicCas };
    for (std::int32_t list = 0; list < 2; ++list) {
        const char* text = texts[list];
        std::int32_t makerIndex = 0;
        while (text && *text && used < 8) {
            std::uint8_t der[kMaxDecoded];
            std::int32_t keyType = 0;
            const char* next = nullptr;
            const std::int32_t length = SslPemDecode(text, static_cast<std::int32_t>(std::strlen(text)), der,
                                                     sizeof der, &keyType, &next);
            if (length <= 0 || !next)
                break;
            std::unique_ptr<SslCert> cert(new SslCert());
            if (SslParseCertificate(der, length, cert.get()) == 0) {
                const std::uint32_t flags
                    = list == 0 ? (makerIndex++ == 0 ? kCaMakerRestricted : kCaMakerRestricted | kCaServiceHostIssuer)
                                : 0;
                fillRecord(&records[used], *cert, flags);
                appendRecord(&records[used++]);
            }
            text = next;
        }
    }
}

void freePending(CaRecord* record)
{
    if (record->pending) {
        WexonetMemFree(record->pending, kTag, record->groupId, record->groupUser);
        record->pending = nullptr;
    }
}

std::int32_t checkAgainstList(SslCaCheck* check, const SslCert* cert, std::int32_t mode);

// Mode 0: a chain certificate; 1: a CA certificate on its way in from outside, which must be
// vouched for by a listed CA; 2: a pending certificate that was put in the list by the program
// itself, where a valid self-signature suffices.
std::int32_t checkAgainstList(SslCaCheck* check, const SslCert* cert, std::int32_t mode)
{
    const bool adding = mode != 0;
    if (adding && SslIdentityEqual(cert->subject, cert->issuer, true)) {
        const SslPublicKey own = keyOf(*cert);
        if (SslVerifyCertificate(cert, &own) != 0)
            return kCaBadSelfSignature;
        if (mode == 2)
            return kCaTrusted;
    }
    for (CaRecord* record = gList; record; record = record->next) {
        if (!SslIdentityEqual(record->subject, cert->issuer, cert->isCa || adding))
            continue;
        if (record->keyType != kAlgEcPublicKey && record->keyLength != cert->signatureLength)
            continue;
        const SslPublicKey key = keyOf(*record);
        if (SslVerifyCertificate(cert, &key) != 0)
            continue;
        if (record->flags & kCaMakerRestricted) {
            const SslMakerNames* names = SslMakerNamesGet();
            if (WexoLibWildcardCompareNoCase(cert->subject.commonName, names->domainPatterns[0]) != 0
                && WexoLibWildcardCompareNoCase(cert->subject.commonName, names->domainPatterns[1]) != 0)
                return kCaMakerOutsideDomains;
            if (check && check->dateFailed)
                *check->dateFailed = 0;
        }
        const char* serviceHost = SslMakerNamesGet()->certificateServiceHost;
        if (serviceHost && WexoLibStrICmp(cert->subject.commonName, serviceHost) == 0
            && !(record->flags & kCaServiceHostIssuer))
            return kCaServiceHostRefused;
        if (record->pending) {
            // Taken out while it is checked, so that its own record cannot vouch for it twice.
            SslCert* pending = record->pending;
            record->pending = nullptr;
            if (checkAgainstList(nullptr, pending, 2) == kCaTrusted) {
                WexonetMemFree(pending, kTag, record->groupId, record->groupUser);
                return kCaTrusted;
            }
            record->pending = pending;
            if (check && check->info) {
                check->info->identity = pending->issuer;
                check->info->keySize = pending->signatureLength;
                if (check->infoValid)
                    *check->infoValid = 1;
            }
            continue;
        }
        return kCaTrusted;
    }
    if (check && check->info && check->infoValid && !*check->infoValid) {
        check->info->identity = cert->issuer;
        check->info->keySize = cert->signatureLength;
        *check->infoValid = 1;
    }
    return kCaNoVoucher;
}

bool sameRecord(const CaRecord& record, const SslCert& cert)
{
    return SslIdentityEqual(record.subject, cert.subject, true) && record.keyLength == cert.keyLength
           && std::memcmp(record.key, cert.key, static_cast<std::size_t>(cert.keyLength)) == 0;
}

struct CertHolder {
    SslCert* cert;
    CertHolder()
        : cert(new SslCert())
    {
    }
    ~CertHolder() { delete cert; }
};

std::uint32_t cacheAge(std::uint32_t now, std::uint32_t stored)
{
    return now - stored;
}

} // namespace

SslMakerNames* SslMakerNamesGet()
{
    return &gMakerNames;
}

std::int32_t SslCheckAgainstCaList(SslCaCheck* check, const SslCert* cert, std::int32_t adding)
{
    WexoCritGuard guard(nullptr);
    loadBuiltins();
    return checkAgainstList(check, cert, adding ? 1 : 0);
}

std::int32_t SslCaCount()
{
    WexoCritGuard guard(nullptr);
    loadBuiltins();
    std::int32_t count = 0;
    for (CaRecord* record = gList; record; record = record->next)
        ++count;
    return count;
}

std::int32_t SslAddCaCertificates(const char* text, std::int32_t length, std::int32_t verify, std::uint32_t flags)
{
    if (!text)
        return -1;
    if (length < 0)
        length = static_cast<std::int32_t>(std::strlen(text));
    std::int32_t added = 0;
    bool first = true;
    const char* at = text;
    const char* end = text + length;
    while (at && at < end) {
        std::uint8_t der[kMaxDecoded];
        std::int32_t keyType = 0;
        const char* next = nullptr;
        const std::int32_t decoded
            = SslPemDecode(at, static_cast<std::int32_t>(end - at), der, sizeof der, &keyType, &next);
        if (decoded == -111)
            return -111;
        CertHolder holder;
        if (decoded <= 0 || SslParseCertificate(der, decoded, holder.cert) != 0)
            return first ? -1 : added;
        std::int32_t groupId = 0;
        void* groupUser = nullptr;
        WexoLibGetMemGroup(&groupId, &groupUser);
        {
            WexoCritGuard guard(nullptr);
            loadBuiltins();
            if (verify && checkAgainstList(nullptr, holder.cert, 1) != kCaTrusted)
                return first ? -1 : added;
            bool known = false;
            for (CaRecord* record = gList; record && !known; record = record->next)
                known = sameRecord(*record, *holder.cert);
            if (!known) {
                auto* record = static_cast<CaRecord*>(
                    WexonetMemAlloc(static_cast<std::int32_t>(sizeof(CaRecord)), kTag, groupId, groupUser));
                if (!record)
                    return -112;
                fillRecord(record, *holder.cert, flags);
                record->groupId = groupId ? groupId : kWexoLibDefaultGroup;
                record->groupUser = groupUser;
                if (!verify) {
                    record->pending = static_cast<SslCert*>(
                        WexonetMemAlloc(static_cast<std::int32_t>(sizeof(SslCert)), kTag, groupId, groupUser));
                    if (!record->pending) {
                        WexonetMemFree(record, kTag, groupId, groupUser);
                        return -113;
                    }
                    *record->pending = *holder.cert;
                    record->pending->altNames = nullptr;
                    record->pending->altNamesLength = 0;
                }
                appendRecord(record);
                ++added;
            }
        }
        first = false;
        at = next;
    }
    return added;
}

std::int32_t WexoSSLSetCACert(const char* text, std::int32_t length)
{
    return SslAddCaCertificates(text, length, 1, 0);
}

void SslClearRuntimeCas()
{
    WexoCritGuard guard(nullptr);
    CaRecord** at = &gList;
    while (*at && (*at)->groupId == 0)
        at = &(*at)->next;
    CaRecord* record = *at;
    *at = nullptr;
    while (record) {
        CaRecord* next = record->next;
        freePending(record);
        WexonetMemFree(record, kTag, record->groupId, record->groupUser);
        record = next;
    }
}

SslChainResult SslCheckChain(SslChainCheck* check, const std::uint8_t* body, std::int32_t length)
{
    const SslChainResult badCertificate = { kChainFailed, 4105, kAlertBadCertificate };
    const std::uint8_t* at = body;
    const std::uint8_t* end = body + length;
    if (check->tls13) {
        if (end - at < 1 || end - at - 1 < at[0])
            return badCertificate;
        at += 1 + at[0];
    }
    if (end - at < 3)
        return badCertificate;
    const std::int32_t listLength = (at[0] << 16) | (at[1] << 8) | at[2];
    if (listLength <= 3)
        return { kChainFailed, 4104, kAlertHandshakeFailure };
    if (listLength != end - at - 3)
        return badCertificate;

    // The whole list with its length field names the chain in the cache.
    std::uint8_t digest[20];
    SslHash(3, digest, at, listLength + 3);
    bool cached = false;
    if (check->cache) {
        WexoCritGuard guard(nullptr);
        const std::uint32_t now = WexoLibTick();
        for (std::int32_t i = 0; i < kSslChainCacheSize; ++i) {
            SslChainCacheEntry& entry = check->cache[i];
            if (entry.length && cacheAge(now, entry.stored) >= kSslCacheLifeMs)
                std::memset(&entry, 0, sizeof entry);
            if (entry.length == listLength && std::memcmp(entry.digest, digest, sizeof digest) == 0)
                cached = true;
        }
    }

    const std::uint8_t* entry = at + 3;
    auto nextCertificate = [&](SslCert* into) -> std::int32_t {
        // 1 parsed, 0 none left, -1 malformed
        if (entry >= end)
            return 0;
        if (end - entry < 3)
            return -1;
        const std::int32_t size = (entry[0] << 16) | (entry[1] << 8) | entry[2];
        entry += 3;
        if (size > end - entry)
            return -1;
        const std::int32_t parsed = SslParseCertificate(entry, size, into);
        entry += size;
        if (check->tls13) {
            if (end - entry < 2)
                return -1;
            const std::int32_t extensions = (entry[0] << 8) | entry[1];
            if (extensions > end - entry - 2)
                return -1;
            entry += 2 + extensions;
        }
        return parsed == 0 ? 1 : -1;
    };

    SslCert* leaf = check->leaf;
    if (nextCertificate(leaf) != 1)
        return badCertificate;
    if (check->noCertificateCheck)
        return { kChainTrusted, 21, -1 };
    std::uint8_t dateFailed = SslCheckDates(leaf) != 0;
    if (SslHostMatchesCertificate(check->host, leaf) != 0) {
        check->info->identity = leaf->subject;
        check->info->keySize = leaf->keyLength;
        *check->infoValid = 1;
        return { kChainFailed, 4106, kAlertCertificateUnknown };
    }
    SslCaCheck caCheck = { check->info, check->infoValid, &dateFailed };
    std::int32_t verdict = kCaNoVoucher;
    if (cached) {
        // A chain seen recently skips its signatures, never its dates.
        CertHolder other;
        std::int32_t more;
        while ((more = nextCertificate(other.cert)) == 1)
            dateFailed |= SslCheckDates(other.cert) != 0;
        if (more < 0)
            return badCertificate;
        verdict = kCaTrusted;
    } else {
        verdict = SslCheckAgainstCaList(&caCheck, leaf, 0);
        CertHolder previous;
        CertHolder current;
        *previous.cert = *leaf;
        std::int32_t checkedCount = 1;
        while (verdict != kCaTrusted) {
            const std::int32_t more = nextCertificate(current.cert);
            if (more < 0)
                return badCertificate;
            if (more == 0)
                break;
            const SslCert& prev = *previous.cert;
            const SslCert& cur = *current.cert;
            const SslPublicKey key = keyOf(cur);
            if (!SslIdentityEqual(cur.subject, prev.issuer, prev.isCa != 0)
                || (cur.keyLength != prev.signatureLength && cur.keyType != kAlgEcPublicKey) || !cur.isCa
                || (cur.pathLength != 0 && cur.pathLength < checkedCount) || SslVerifyCertificate(&prev, &key) != 0)
                continue;
            dateFailed |= SslCheckDates(&cur) != 0;
            verdict = SslCheckAgainstCaList(&caCheck, &cur, 0);
            std::swap(previous.cert, current.cert);
            ++checkedCount;
        }
        if (check->top)
            *check->top = *previous.cert;
    }
    if (verdict != kCaTrusted) {
        if (verdict == kCaMakerOutsideDomains)
            return { kChainFailed, 4107, kAlertUnknownCa };
        return { kChainNeedsIssuer, 4107, kAlertUnknownCa };
    }
    if (dateFailed)
        return { kChainFailed, 4108, kAlertCertificateExpired };
    if (!cached && check->cache) {
        WexoCritGuard guard(nullptr);
        SslChainCacheEntry* slot = nullptr;
        for (std::int32_t i = 0; i < kSslChainCacheSize && !slot; ++i)
            if (check->cache[i].length == 0)
                slot = &check->cache[i];
        const std::uint32_t now = WexoLibTick();
        if (!slot) {
            slot = &check->cache[0];
            for (std::int32_t i = 1; i < kSslChainCacheSize; ++i)
                if (cacheAge(now, check->cache[i].stored) > cacheAge(now, slot->stored))
                    slot = &check->cache[i];
        }
        slot->stored = now;
        slot->length = listLength;
        std::memcpy(slot->digest, digest, sizeof digest);
    }
    return { kChainTrusted, 21, -1 };
}
