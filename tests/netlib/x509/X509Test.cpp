#include "netlib/WexoSSL.h"
#include "netlib/WexoSSLBuiltinCas.h"
#include "netlib/WexoSSLCert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixtures made by openssl in a fresh folder: once per ctest run by its set-up step, which names
// the folder, or by the program itself when it runs alone.
const std::string& fixtures()
{
    static const std::string dir = [] {
        if (const char* shared = std::getenv("NETLIB_X509_FIXTURES"))
            return std::string(shared);
        char pattern[] = "/tmp/netlib_x509.XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string folder = made ? made : "";
        const std::string command = std::string("bash ") + X509_FIXTURES_SCRIPT + " " + folder;
        if (folder.empty() || std::system(command.c_str()) != 0)
            folder.clear();
        return folder;
    }();
    return dir;
}

Bytes readFile(const std::string& name)
{
    std::ifstream file(fixtures() + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::string readText(const std::string& name)
{
    const Bytes bytes = readFile(name);
    return std::string(bytes.begin(), bytes.end());
}

// A TLS 1.2 Certificate message body holding the named certificates in order.
Bytes certificateMessage(const std::vector<std::string>& names)
{
    Bytes list;
    for (const std::string& name : names) {
        const Bytes der = readFile(name + ".der");
        list.push_back(static_cast<std::uint8_t>(der.size() >> 16));
        list.push_back(static_cast<std::uint8_t>(der.size() >> 8));
        list.push_back(static_cast<std::uint8_t>(der.size()));
        list.insert(list.end(), der.begin(), der.end());
    }
    Bytes body { static_cast<std::uint8_t>(list.size() >> 16), static_cast<std::uint8_t>(list.size() >> 8),
                 static_cast<std::uint8_t>(list.size()) };
    body.insert(body.end(), list.begin(), list.end());
    return body;
}

struct Verdict {
    SslChainResult result;
    SslCertInfo info;
    std::uint8_t infoValid;
};

Verdict check(const std::string& host, const std::vector<std::string>& chain, SslChainCacheEntry* cache = nullptr)
{
    Verdict verdict {};
    auto leaf = std::make_unique<SslCert>();
    auto top = std::make_unique<SslCert>();
    SslChainCheck context {};
    context.host = host.c_str();
    context.cache = cache;
    context.info = &verdict.info;
    context.infoValid = &verdict.infoValid;
    context.leaf = leaf.get();
    context.top = top.get();
    const Bytes body = certificateMessage(chain);
    verdict.result = SslCheckChain(&context, body.data(), static_cast<std::int32_t>(body.size()));
    return verdict;
}

// The fail code a connection reports for a chain verdict (no CA-certificate client here).
int failCode(const SslChainResult& result)
{
    switch (result.verdict) {
    case kChainTrusted:
        return 0;
    case kChainNeedsIssuer:
        return -22;
    default:
        switch (result.state) {
        case 4104:
            return -23;
        case 4105:
            return -20;
        case 4106:
            return -21;
        case 4107:
            return -22;
        case 4108:
            return -24;
        default:
            return -32;
        }
    }
}

bool opensslAccepts(const std::string& root, const std::string& intermediate, const std::string& host,
                    const std::string& leaf)
{
    std::string command = "cd " + fixtures() + " && openssl verify -CAfile " + root + ".pem";
    if (!intermediate.empty())
        command += " -untrusted " + intermediate + ".pem";
    command += " -verify_hostname " + host + " " + leaf + ".pem >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class X509 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        savedNames() = *SslMakerNamesGet();
        trustTestRoots();
    }
    // Leaves the CA list and the maker's names as the suite found them.
    static void TearDownTestSuite()
    {
        SslClearRuntimeCas();
        *SslMakerNamesGet() = savedNames();
    }

    static void trustTestRoots(std::uint32_t makerFlags = kCaMakerRestricted)
    {
        ASSERT_FALSE(fixtures().empty()) << "openssl could not make the fixtures";
        // The test roots join the list as the program's own additions (checked on first use).
        for (const char* root : { "rsaroot", "p256root", "p384root" }) {
            const std::string pem = readText(std::string(root) + ".pem");
            ASSERT_EQ(SslAddCaCertificates(pem.c_str(), static_cast<std::int32_t>(pem.size()), 0, 0), 1) << root;
        }
        const std::string maker = readText("makerroot.pem");
        ASSERT_EQ(SslAddCaCertificates(maker.c_str(), -1, 0, makerFlags), 1);
        SslMakerNamesGet()->domainPatterns[0] = "*.maker.test";
        SslMakerNamesGet()->domainPatterns[1] = "*.maker-two.test";
    }

private:
    static SslMakerNames& savedNames()
    {
        static SslMakerNames names {};
        return names;
    }
};

TEST_F(X509, ParsesTheFieldsTheChecksUse)
{
    SslCert cert;
    Bytes der = readFile("valid.der");
    ASSERT_EQ(SslParseCertificate(der.data(), static_cast<std::int32_t>(der.size()), &cert), 0);
    EXPECT_STREQ(cert.subject.commonName, "host.test");
    EXPECT_STREQ(cert.subject.country, "NO");
    EXPECT_STREQ(cert.issuer.commonName, "Velmar Intermediate");
    EXPECT_STREQ(cert.issuer.organization, "Velmar Test");
    EXPECT_EQ(cert.keyType, kAlgRsa);
    EXPECT_EQ(cert.keyLength, 256);
    EXPECT_EQ(cert.exponentLength, 3);
    EXPECT_EQ(cert.signatureAlgorithm, kAlgSha256WithRsa);
    EXPECT_EQ(cert.signatureLength, 256);
    EXPECT_EQ(cert.digestLength, 32);
    EXPECT_LT(cert.notBefore, cert.notAfter);
    EXPECT_EQ(cert.isCa, 0);

    der = readFile("inter.der");
    ASSERT_EQ(SslParseCertificate(der.data(), static_cast<std::int32_t>(der.size()), &cert), 0);
    EXPECT_EQ(cert.isCa, 1);
    EXPECT_EQ(cert.pathLength, 1) << "pathlen 0 is kept as 1";

    der = readFile("p384root.der");
    ASSERT_EQ(SslParseCertificate(der.data(), static_cast<std::int32_t>(der.size()), &cert), 0);
    EXPECT_EQ(cert.keyType, kAlgEcPublicKey);
    EXPECT_EQ(cert.curve, kAlgP384);
    EXPECT_EQ(cert.keyLength, 97);

    der = readFile("pss.der");
    ASSERT_EQ(SslParseCertificate(der.data(), static_cast<std::int32_t>(der.size()), &cert), 0);
    EXPECT_EQ(cert.signatureAlgorithm, kAlgRsaPss);
    EXPECT_EQ(cert.digestAlgorithm, kAlgSha256);
    EXPECT_EQ(cert.pssMaskHash, kAlgSha256);
    EXPECT_EQ(cert.pssSaltLength, 32);
}

TEST_F(X509, RefusesWhatItCannotRead)
{
    SslCert cert;
    for (const char* name : { "sha512leaf", "bcfalse" }) {
        const Bytes der = readFile(std::string(name) + ".der");
        EXPECT_LT(SslParseCertificate(der.data(), static_cast<std::int32_t>(der.size()), &cert), 0) << name;
    }
    Bytes der = readFile("valid.der");
    for (std::size_t cut : { std::size_t(0), std::size_t(1), std::size_t(40), der.size() / 2, der.size() - 1 })
        EXPECT_LT(SslParseCertificate(der.data(), static_cast<std::int32_t>(cut), &cert), 0) << cut;
    der[1] = 0x85; // five length bytes
    EXPECT_LT(SslParseCertificate(der.data(), static_cast<std::int32_t>(der.size()), &cert), 0);
}

TEST_F(X509, VerdictsAgreeWithOpensslVerify)
{
    struct Row {
        const char* leaf;
        const char* intermediate;
        const char* root; // for openssl verify
        const char* host;
        int fail;
        bool differs; // deliberate difference from openssl verify
    } rows[] = {
        { "valid", "inter", "rsaroot", "host.test", 0, false },
        { "direct", "", "rsaroot", "direct.test", 0, false },
        { "p256leaf", "", "p256root", "ec.test", 0, false },
        { "p384leaf", "", "p384root", "ec.test", 0, false },
        { "pss", "", "rsaroot", "host.test", 0, false },
        { "wild", "", "rsaroot", "a.wild.test", 0, false },
        { "expired", "", "rsaroot", "host.test", -24, false },
        { "notyet", "", "rsaroot", "host.test", -24, false },
        { "wronghost", "", "rsaroot", "host.test", -21, false },
        // The common name counts only where no DNS name is listed.
        { "cnonly", "", "rsaroot", "host.test", 0, false },
        { "cnbesideother", "", "rsaroot", "host.test", -21, false },
        { "cnbesideother", "", "rsaroot", "other.test", 0, false },
        { "cnbesideaddress", "", "rsaroot", "host.test", 0, false },
        { "wrongca", "", "rsaroot", "host.test", -22, false },
        { "badsig", "inter", "rsaroot", "host.test", -22, false },
        // MD5 signatures below the anchor are refused here; openssl verify takes them.
        { "md5", "", "rsaroot", "host.test", -22, true },
        { "nointer", "", "rsaroot", "host.test", -22, false },
        // Unreadable to this parser, which knows no ecdsa-with-SHA512 signatures.
        { "sha512leaf", "", "p256root", "ec.test", -20, true },
        { "bcfalse", "", "rsaroot", "host.test", -20, false },
    };
    for (const Row& row : rows) {
        std::vector<std::string> chain { row.leaf };
        if (*row.intermediate)
            chain.push_back(row.intermediate);
        const Verdict verdict = check(row.host, chain);
        EXPECT_EQ(failCode(verdict.result), row.fail) << row.leaf;
        const bool accepted = opensslAccepts(row.root, row.intermediate, row.host, row.leaf);
        EXPECT_EQ(accepted == (row.fail == 0), !row.differs) << row.leaf << ": openssl verify disagrees";
    }
}

TEST_F(X509, RejectionsNameTheCertificateConcerned)
{
    Verdict verdict = check("host.test", { "wrongca" });
    ASSERT_EQ(verdict.result.verdict, kChainNeedsIssuer);
    EXPECT_EQ(verdict.infoValid, 1);
    EXPECT_STREQ(verdict.info.identity.commonName, "Unlisted Root");
    EXPECT_EQ(verdict.info.keySize, 256);

    verdict = check("host.test", { "wronghost" });
    EXPECT_EQ(verdict.result.alert, 46);
    EXPECT_STREQ(verdict.info.identity.commonName, "other.test");

    verdict = check("host.test", { "nointer" });
    EXPECT_STREQ(verdict.info.identity.commonName, "Velmar Intermediate") << "the missing issuer";
}

TEST_F(X509, MakerRestrictedCaOnlyVouchesForTheMakersDomains)
{
    EXPECT_EQ(failCode(check("api.maker.test", { "maker" }).result), 0);
    // Its certificates' dates are not held against them.
    EXPECT_EQ(failCode(check("api.maker.test", { "makerold" }).result), 0);
    const Verdict outside = check("host.test", { "makerout" });
    EXPECT_EQ(outside.result.verdict, kChainFailed);
    EXPECT_EQ(outside.result.state, 4107);
    EXPECT_EQ(outside.result.alert, 48);
}

// The built-in list holds the maker's roots only when a PEM file named them at configure time
// (VELMAR_MAKER_ROOTS_PEM), then DigiCert Global Root CA. A build without them, the default, has
// no maker-restricted CA: the maker's domains are checked as any other against the public CAs,
// their dates included, and no CA may vouch for the certificate-service host, which only a maker
// root with the issuer mark may.
TEST_F(X509, BuiltInListAndTheMakerRestrictionOfADefaultBuild)
{
    int makerRoots = 0;
    for (const char* at = kSslBuiltinMakerRoots; (at = std::strstr(at, "-----BEGIN CERTIFICATE-----")); ++at)
        ++makerRoots;
    SslClearRuntimeCas();
    EXPECT_EQ(SslCaCount(), makerRoots + 1);
    EXPECT_EQ(SslAddCaCertificates(kSslBuiltinPublicCas, -1, 0, 0), 0) << "DigiCert Global Root CA is built in";
    EXPECT_EQ(SslCaCount(), makerRoots + 1);
    trustTestRoots();
    if (HasFatalFailure())
        return;

    SslMakerNames& names = *SslMakerNamesGet();
    const SslMakerNames saved = names;
    // A public CA's certificate for a maker domain: held to its dates as any other.
    names.domainPatterns[0] = "host.test";
    EXPECT_EQ(failCode(check("host.test", { "expired" }).result), -24);
    EXPECT_EQ(failCode(check("host.test", { "valid", "inter" }).result), 0);
    // The certificate-service host: refused from a public CA and from a maker root without the
    // issuer mark, taken from one with it.
    EXPECT_EQ(failCode(check("direct.test", { "direct" }).result), 0);
    names.certificateServiceHost = "direct.test";
    EXPECT_EQ(failCode(check("direct.test", { "direct" }).result), -22);
    names.certificateServiceHost = "api.maker.test";
    EXPECT_EQ(failCode(check("api.maker.test", { "maker" }).result), -22);
    SslClearRuntimeCas();
    trustTestRoots(kCaMakerRestricted | kCaServiceHostIssuer);
    EXPECT_EQ(failCode(check("api.maker.test", { "maker" }).result), 0);
    SslClearRuntimeCas();
    trustTestRoots();
    names = saved;
}

TEST_F(X509, MessageFraming)
{
    SslCertInfo info {};
    std::uint8_t valid = 0;
    SslCert leaf;
    SslChainCheck context {};
    context.host = "host.test";
    context.info = &info;
    context.infoValid = &valid;
    context.leaf = &leaf;
    const Bytes empty { 0, 0, 0 };
    SslChainResult result = SslCheckChain(&context, empty.data(), 3);
    EXPECT_EQ(result.state, 4104);
    EXPECT_EQ(result.alert, 40);
    Bytes body = certificateMessage({ "valid" });
    body.push_back(0);
    result = SslCheckChain(&context, body.data(), static_cast<std::int32_t>(body.size()));
    EXPECT_EQ(result.state, 4105);
    EXPECT_EQ(result.alert, 42);
    body = certificateMessage({ "valid" });
    body[5] ^= 0x01; // the entry claims more than the list holds
    body.resize(body.size());
    result = SslCheckChain(&context, body.data(), static_cast<std::int32_t>(body.size()));
    EXPECT_EQ(result.state, 4105);
}

TEST_F(X509, ValidatedChainsAreCachedButTheirDatesStillCount)
{
    SslChainCacheEntry cache[kSslChainCacheSize] = {};
    EXPECT_EQ(failCode(check("host.test", { "valid", "inter" }, cache).result), 0);
    int used = 0;
    for (const SslChainCacheEntry& entry : cache)
        used += entry.length != 0;
    EXPECT_EQ(used, 1);
    EXPECT_EQ(failCode(check("host.test", { "valid", "inter" }, cache).result), 0);
    // A hit still checks the host ...
    EXPECT_EQ(failCode(check("other.test", { "valid", "inter" }, cache).result), -21);
    // ... and the dates: an expired chain planted in the cache is not let through.
    const Bytes body = certificateMessage({ "expired" });
    SslHash(3, cache[5].digest, body.data(), static_cast<std::int32_t>(body.size()));
    cache[5].length = static_cast<std::int32_t>(body.size()) - 3;
    cache[5].stored = cache[0].stored;
    EXPECT_EQ(failCode(check("host.test", { "expired" }, cache).result), -24);
}

TEST(X509HostMatch, Table)
{
    struct Row {
        const char* host;
        const char* name;
        bool match;
    } rows[] = {
        { "host.test", "host.test", true },
        { "HOST.Test", "host.TEST", true },
        { "a.wild.test", "*.wild.test", true },
        { "A.WILD.TEST", "*.wild.test", true },
        { "a.b.wild.test", "*.wild.test", false },
        { "wild.test", "*.wild.test", false },
        { ".wild.test", "*.wild.test", false },
        { "api-1.test", "api*.test", true },
        { "api.test", "api*.test", false },
        { "host.test.", "host.test", false },
        { "host.tes", "host.test", false },
        { "", "host.test", false },
    };
    for (const Row& row : rows)
        EXPECT_EQ(SslHostMatch(row.host, row.name) == 0, row.match) << row.host << " against " << row.name;
}

TEST_F(X509, AddingCaCertificates)
{
    const std::string inter = readText("inter.pem");
    const std::int32_t before = SslCaCount();
    EXPECT_EQ(WexoSSLSetCACert(inter.c_str(), -1), 1);
    EXPECT_EQ(WexoSSLSetCACert(inter.c_str(), -1), 0) << "the same CA twice is kept once";
    EXPECT_EQ(SslCaCount(), before + 1);
    // A leaf issued by it is now trusted without the intermediate in the message.
    EXPECT_EQ(failCode(check("host.test", { "nointer" }).result), 0);

    // Nothing vouches for a foreign root, however well it signs itself.
    const std::string other = readText("otherroot.pem");
    EXPECT_EQ(WexoSSLSetCACert(other.c_str(), -1), -1);
    // Bare Base64 without markers, and two blocks in one text.
    const std::string both = readText("p256leaf.pem") + readText("inter.pem");
    EXPECT_EQ(WexoSSLSetCACert(both.c_str(), -1), 1) << "the leaf is added, the known CA is not";
    EXPECT_EQ(WexoSSLSetCACert("not base64 at all", -1), -1);
    std::string huge = "-----BEGIN CERTIFICATE-----\n" + std::string(6000, 'A') + "\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(WexoSSLSetCACert(huge.c_str(), -1), -111);

    SslClearRuntimeCas();
    EXPECT_LT(SslCaCount(), before) << "run-time records are gone";
    EXPECT_GE(SslCaCount(), 1) << "the built-in ones stay";
    trustTestRoots();
}

} // namespace
