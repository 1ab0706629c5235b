// The Authenticode stand-in: WinVerifyTrust's verdict on each kind of signed or damaged file, in
// agreement with the openssl command, and the signer lookup calls.
#include "SigningFixtures.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/EmbeddedSignature.h"
#include "oslayer/Utf.h"
#include "oslayer/WinCrypt.h"
#include "oslayer/WinTrust.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

using namespace oslayer;
using VelmarTest::SignatureCase;

namespace {

// OpenSSL's live allocations, counted through its allocation hooks, which can only be set before
// its first allocation: hence a static initialiser that runs ahead of the others.
std::atomic<long> gCryptoBlocks {0};

void* countedMalloc(size_t size, const char*, int)
{
    void* block = std::malloc(size);
    if (block)
        ++gCryptoBlocks;
    return block;
}

void countedFree(void* block, const char*, int)
{
    if (block)
        --gCryptoBlocks;
    std::free(block);
}

void* countedRealloc(void* block, size_t size, const char* file, int line)
{
    if (!block)
        return countedMalloc(size, file, line);
    if (size == 0) {
        countedFree(block, file, line);
        return nullptr;
    }
    return std::realloc(block, size);
}

struct CryptoCounting {
    bool installed = CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1;
} gCryptoCounting __attribute__((init_priority(102)));

LONG verify(const std::string& path)
{
    const std::u16string wide = Utf8ToUtf16(path);
    WINTRUST_FILE_INFO file;
    file.pcwszFilePath = wide.c_str();
    WINTRUST_DATA data;
    data.pFile = &file;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    return WinVerifyTrust(nullptr, WINTRUST_ACTION_GENERIC_VERIFY_V2, data);
}

std::u16string signerName(const std::string& path, DWORD capacity = 256)
{
    CertStore store;
    CryptMsg msg;
    CMSG_SIGNER_INFO signer;
    if (!CryptQueryObject(Utf8ToUtf16(path), store, msg) || !CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, signer))
        return u"<none>";
    const CertContext cert = CertFindCertificateInStore(store, signer);
    std::u16string buffer(capacity, u'\0');
    const DWORD written = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, buffer.data(), capacity);
    return written == 0 ? u"<none>" : buffer.substr(0, written - 1);
}

class EmbeddedSignature : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sRoot = std::make_unique<VelmarTest::ScopedMachineRoot>();
        sFixtures = VelmarTest::makeSignatureFixtures(VelmarTest::makeTempDir("oslayer_signature"),
                                                      sRoot->path());
    }
    static void TearDownTestSuite() { sRoot.reset(); }

    static std::unique_ptr<VelmarTest::ScopedMachineRoot> sRoot;
    static VelmarTest::SignatureFixtures sFixtures;
};
std::unique_ptr<VelmarTest::ScopedMachineRoot> EmbeddedSignature::sRoot;
VelmarTest::SignatureFixtures EmbeddedSignature::sFixtures;

TEST_F(EmbeddedSignature, TrustVerdictPerCaseAgreesWithOpenssl)
{
    struct Expected {
        LONG trust;
        bool opensslAccepts; // with -purpose any
        std::u16string signer;
    };
    const std::map<SignatureCase, Expected> expected = {
        {SignatureCase::Unsigned, {TRUST_E_NOSIGNATURE, false, u"<none>"}},
        {SignatureCase::DevelopmentSigned, {0, true, u"Yarro Entertainment S.A."}},
        {SignatureCase::OtherTrustedName, {0, true, u"Northwind Software Ltd"}},
        {SignatureCase::UntrustedSigner, {CERT_E_UNTRUSTEDROOT, false, u"Yarro Entertainment S.A."}},
        {SignatureCase::NameDiffersInCase, {0, true, u"yarro entertainment s.a."}},
        {SignatureCase::ChangedByte, {TRUST_E_BAD_DIGEST, false, u"Yarro Entertainment S.A."}},
        {SignatureCase::CutTrailer, {TRUST_E_NOSIGNATURE, false, u"<none>"}},
        // Windows refuses a signer whose certificate may not sign code; openssl's "any" does not ask.
        {SignatureCase::NoCodeSigningUsage, {CERT_E_WRONG_USAGE, true, u"Yarro Entertainment S.A."}},
    };
    ASSERT_EQ(sFixtures.files.size(), expected.size());
    for (const auto& file : sFixtures.files) {
        SCOPED_TRACE(file.label);
        const Expected& want = expected.at(file.kind);
        EXPECT_EQ(verify(file.path), want.trust);
        EXPECT_EQ(VelmarTest::opensslVerifies(file.path, sFixtures.trustedBundle), want.opensslAccepts);
        EXPECT_EQ(signerName(file.path), want.signer);
    }
}

TEST_F(EmbeddedSignature, NothingOutsideTheTrustFolderIsTrusted)
{
    VelmarTest::ScopedMachineRoot emptyRoot;
    EXPECT_EQ(verify(VelmarTest::signedProbe()), CERT_E_UNTRUSTEDROOT);
}

// Only root decides whom the machine trusts: a certificate in the trust folder that another
// account owns, or that others may rewrite, is not believed.
TEST_F(EmbeddedSignature, OnlyRootsCertificatesInTheTrustFolderAreTrusted)
{
    ASSERT_EQ(verify(VelmarTest::signedProbe()), ERROR_SUCCESS);
    const std::string trust = sRoot->at("trust");
    const std::string files = VelmarTest::runShell("ls '" + trust + "'");
    ASSERT_FALSE(files.empty());
    struct Case {
        const char* name;
        const char* change;
        const char* undo;
    };
    const Case cases[] = {
        {"another account's", "chown nobody", "chown root"},
        {"writable by others", "chmod o+w", "chmod o-w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarTest::runShell(std::string(c.change) + " '" + trust + "'/*");
        EXPECT_EQ(verify(VelmarTest::signedProbe()), CERT_E_UNTRUSTEDROOT);
        VelmarTest::runShell(std::string(c.undo) + " '" + trust + "'/*");
        EXPECT_EQ(verify(VelmarTest::signedProbe()), ERROR_SUCCESS);
    }
}

TEST_F(EmbeddedSignature, SignedProgramStillRuns)
{
    int rc = -1;
    EXPECT_EQ(VelmarTest::runShell("'" + VelmarTest::signedProbe() + "'", &rc), "signed probe\n");
    EXPECT_EQ(rc, 0);
}

TEST_F(EmbeddedSignature, UnreadableFileGivesItsWindowsError)
{
    EXPECT_EQ(verify(sRoot->at("missing.exe")), HresultFromWin32(ERROR_FILE_NOT_FOUND));
    CertStore store;
    CryptMsg msg;
    EXPECT_FALSE(CryptQueryObject(Utf8ToUtf16(sRoot->at("missing.exe")), store, msg));
}

TEST_F(EmbeddedSignature, CertNameIsCutToTheBuffer)
{
    EXPECT_EQ(signerName(VelmarTest::signedProbe(), 6), u"Yarro");
    const CertContext none;
    char16_t buffer[8] = {};
    EXPECT_EQ(CertGetNameStringW(none, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, buffer, 8), 0u);
}

// Signatures whose digests are not ones we accept, refused before verification as a signature
// that does not match its body is, and without a leak in OpenSSL's verification (which loses
// what it allocated when the signed data lists a digest it cannot compute).
TEST_F(EmbeddedSignature, UnacceptedDigestsAreRefusedWithoutLeaking)
{
    ASSERT_TRUE(gCryptoCounting.installed) << "OpenSSL allocated before the test could count";
    const std::string dir = VelmarTest::makeTempDir();
    std::string body, signature;
    ASSERT_EQ(ReadEmbeddedSignature(VelmarTest::signedProbe(), body, signature), ERROR_SUCCESS);
    const std::string trailer = "VelmarSignature:" + [&] {
        char size[9];
        std::snprintf(size, sizeof size, "%08zx", signature.size());
        return std::string(size);
    }();
    // SHA-256's identifier, the first time in the list of digests, the second in the signer.
    const std::string sha256("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
    const std::size_t listed = signature.find(sha256);
    const std::size_t signer = signature.find(sha256, listed + 1);
    ASSERT_NE(signer, std::string::npos);
    const auto withOid = [&](std::size_t at, const char* oid, const char* label) {
        std::string changed = signature;
        changed.replace(at, sha256.size(), oid, sha256.size());
        const std::string path = dir + "/" + label;
        EXPECT_EQ(WriteFileAtomically(path, body + changed + trailer), ERROR_SUCCESS);
        return path;
    };
    const char* unknown = "\x06\x09\x60\x86\x48\x7e\x65\x03\x04\x02\x01"; // 2.16.840.126.101.3.4.2.1
    const char* sha3 = "\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x08";    // SHA3-256
    struct Case {
        const char* label;
        std::string path;
    };
    const Case cases[] = {
        {"a damaged digest and certificate, as found by fuzzing",
         std::string(std::getenv("VELMAR_SOURCE_DIR")) + "/fuzz/corpus/embedded_signature/unknown-digest-oid.bin"},
        {"an unknown digest listed, trusted signer", withOid(listed, unknown, "listed-unknown")},
        {"an unknown digest for the signer", withOid(signer, unknown, "signer-unknown")},
        {"a digest the library knows but signatures do not use", withOid(listed, sha3, "listed-sha3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(verify(c.path), TRUST_E_BAD_DIGEST);
    }
    // What OpenSSL keeps for good (its tables, this thread's error state) is made on the first
    // round; from then on, every check gives back all it took.
    for (const Case& c : cases)
        verify(c.path);
    const long before = gCryptoBlocks.load();
    for (int round = 0; round < 25; ++round)
        for (const Case& c : cases)
            verify(c.path);
    EXPECT_EQ(gCryptoBlocks.load(), before) << "blocks OpenSSL kept over 100 checks";
}

TEST(EmbeddedSignatureTrailer, DamagedTrailersCarryNoSignature)
{
    const std::string dir = VelmarTest::makeTempDir();
    struct Case {
        const char* label;
        std::string content;
    };
    const std::string body(100, 'b');
    const Case cases[] = {
        {"too short", "VelmarSignature:"},
        {"size beyond the file", body + "VelmarSignature:ffffffff"},
        {"size zero", body + "VelmarSignature:00000000"},
        {"upper-case digits", body + "VelmarSignature:0000000A"},
        {"not hexadecimal", body + "VelmarSignature:0000000g"},
        {"other magic", body + "VelmarSignaturX:0000000a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/file";
        ASSERT_EQ(WriteFileAtomically(path, c.content), ERROR_SUCCESS);
        std::string gotBody, gotSignature;
        EXPECT_EQ(ReadEmbeddedSignature(path, gotBody, gotSignature), ERROR_INVALID_DATA);
        gotSignature = "left over";
        EXPECT_EQ(ReadEmbeddedSignatureOnly(path, gotSignature), ERROR_INVALID_DATA);
        EXPECT_EQ(gotSignature, "");
        EXPECT_EQ(verify(path), TRUST_E_NOSIGNATURE);
    }
    const std::string path = dir + "/good";
    ASSERT_EQ(WriteFileAtomically(path, body + "0123456789" + "VelmarSignature:0000000a"), ERROR_SUCCESS);
    std::string gotBody, gotSignature;
    ASSERT_EQ(ReadEmbeddedSignature(path, gotBody, gotSignature), ERROR_SUCCESS);
    EXPECT_EQ(gotBody, body);
    EXPECT_EQ(gotSignature, "0123456789");
    // Read from the end alone, the same signature; a missing file gives its error.
    std::string alone;
    EXPECT_EQ(ReadEmbeddedSignatureOnly(path, alone), ERROR_SUCCESS);
    EXPECT_EQ(alone, "0123456789");
    EXPECT_EQ(ReadEmbeddedSignatureOnly(dir + "/missing", alone), ERROR_FILE_NOT_FOUND);
    // Ten bytes that are no CMS structure.
    EXPECT_EQ(verify(path), TRUST_E_NOSIGNATURE);
}

} // namespace
