// The Authenticode stand-in: WinVerifyTrust's verdict on each kind of signed or damaged file, in
// agreement with the openssl command, and the signer lookup calls.
#include "SigningFixtures.h"
#include "support/TestEnvironment.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/EmbeddedSignature.h"
#include "oslayer/Utf.h"
#include "oslayer/WinCrypt.h"
#include "oslayer/WinTrust.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace oslayer;
using VelmarTest::SignatureCase;

namespace {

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
        EXPECT_EQ(verify(path), TRUST_E_NOSIGNATURE);
    }
    const std::string path = dir + "/good";
    ASSERT_EQ(WriteFileAtomically(path, body + "0123456789" + "VelmarSignature:0000000a"), ERROR_SUCCESS);
    std::string gotBody, gotSignature;
    ASSERT_EQ(ReadEmbeddedSignature(path, gotBody, gotSignature), ERROR_SUCCESS);
    EXPECT_EQ(gotBody, body);
    EXPECT_EQ(gotSignature, "0123456789");
    // Ten bytes that are no CMS structure.
    EXPECT_EQ(verify(path), TRUST_E_NOSIGNATURE);
}

} // namespace
