#include "TlsPeer.h"

#include <functional>

using namespace NetlibTest;

namespace {

struct SuiteRow {
    std::uint32_t bit;
    const char* opensslName;
    const char* ourName;
    bool ecdsa;
};

const SuiteRow kSuites[] = {
    { 0x20000, "ECDHE-ECDSA-AES128-GCM-SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", true },
    { 0x40000, "ECDHE-ECDSA-AES256-GCM-SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", true },
    { 0x80000, "ECDHE-ECDSA-CHACHA20-POLY1305", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", true },
    { 0x1000, "ECDHE-RSA-AES128-GCM-SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", false },
    { 0x2000, "ECDHE-RSA-AES256-GCM-SHA384", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", false },
    { 0x4000, "ECDHE-RSA-CHACHA20-POLY1305", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", false },
    { 0x100, "AES128-GCM-SHA256", "TLS_RSA_WITH_AES_128_GCM_SHA256", false },
    { 0x200, "AES256-GCM-SHA384", "TLS_RSA_WITH_AES_256_GCM_SHA384", false },
    { 0x8000, "ECDHE-ECDSA-AES128-SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", true },
    { 0x10000, "ECDHE-ECDSA-AES256-SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", true },
    { 0x400, "ECDHE-RSA-AES128-SHA256", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", false },
    { 0x800, "ECDHE-RSA-AES256-SHA384", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", false },
    { 0x40, "AES128-SHA256", "TLS_RSA_WITH_AES_128_CBC_SHA256", false },
    { 0x80, "AES256-SHA256", "TLS_RSA_WITH_AES_256_CBC_SHA256", false },
    { 0x10, "ECDHE-ECDSA-AES128-SHA", "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", true },
    { 0x20, "ECDHE-ECDSA-AES256-SHA", "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", true },
    { 0x4, "ECDHE-RSA-AES128-SHA", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", false },
    { 0x8, "ECDHE-RSA-AES256-SHA", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", false },
    { 0x1, "AES128-SHA", "TLS_RSA_WITH_AES_128_CBC_SHA", false },
    { 0x2, "AES256-SHA", "TLS_RSA_WITH_AES_256_CBC_SHA", false },
};

std::vector<std::string> serverArguments(const std::string& cipher, const std::string& version,
                                         const std::vector<std::string>& more = {})
{
    std::vector<std::string> arguments { "-cert", "rsa.pem", "-key", "rsa.key", "-dcert", "ec.pem", "-dkey", "ec.key",
                                         "-cipher", cipher, version };
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

class Tls : public TlsLibrary {
};

// One suite at one version: the page names it, the stats agree, and a 1 MiB file comes through
// as curl reads it.
void interop(const SuiteRow& row, const std::string& version, const std::string& versionName, std::int32_t versionNumber)
{
    SCOPED_TRACE(std::string(row.opensslName) + " " + version);
    const std::string cipher = version == "-tls1_2" ? row.opensslName : std::string(row.opensslName) + "@SECLEVEL=0";
    OpensslServer server(tlsFixtures(), serverArguments(cipher, version, { "-WWW" }));
    ASSERT_GT(server.port(), 0) << server.output();
    WexoSSLRef* ssl = connectTo(server.port(), [&](WexoSSLRef* s) {
        if (versionNumber < 0x0303)
            WexoSSLControl(s, WexoLibSel("vmin"), 0x0301, 0, nullptr);
    });
    ASSERT_NE(ssl, nullptr);
    ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
    char name[128] = {};
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("ciph"), name, sizeof name), static_cast<std::int32_t>(row.bit));
    EXPECT_STREQ(name, row.ourName);
    char versionText[16] = {};
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("vers"), versionText, sizeof versionText), versionNumber);
    EXPECT_EQ(versionText, versionName);
    ASSERT_TRUE(sendAll(ssl, "GET /big.bin HTTP/1.0\r\n\r\n"));
    const std::string reply = receiveAll(ssl);
    const std::size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << reply.substr(0, 200);
    EXPECT_TRUE(reply.substr(body + 4) == fixtureText("big.bin")) << "the file differs";
    WexoSSLDestroy(ssl);
}

// Every suite at TLS 1.2, in three groups so that each stays well inside its time in a
// sanitizer build (the elliptic-curve exchanges dominate).
TEST_F(Tls, EcdheEcdsaSuitesAtTls12)
{
    for (const SuiteRow& row : kSuites)
        if (row.ecdsa)
            interop(row, "-tls1_2", "TLSv1.2", 0x0303);
}

TEST_F(Tls, EcdheRsaSuitesAtTls12)
{
    for (const SuiteRow& row : kSuites)
        if (!row.ecdsa && std::string(row.ourName).find("ECDHE") != std::string::npos)
            interop(row, "-tls1_2", "TLSv1.2", 0x0303);
}

TEST_F(Tls, RsaKeyExchangeSuitesAtTls12)
{
    for (const SuiteRow& row : kSuites)
        if (std::string(row.ourName).find("ECDHE") == std::string::npos)
            interop(row, "-tls1_2", "TLSv1.2", 0x0303);
}

TEST_F(Tls, OlderVersions)
{
    for (const SuiteRow& row : kSuites) {
        if (row.bit > 0x20)
            continue;
        interop(row, "-tls1", "TLSv1", 0x0301);
        interop(row, "-tls1_1", "TLSv1.1", 0x0302);
    }
}

TEST_F(Tls, WwwPageNamesSuiteAndProtocol)
{
    OpensslServer server(tlsFixtures(), serverArguments("ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", { "-www" }));
    ASSERT_GT(server.port(), 0);
    WexoSSLRef* ssl = connectTo(server.port());
    ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
    ASSERT_TRUE(sendAll(ssl, "GET / HTTP/1.0\r\n\r\n"));
    const std::string page = receiveAll(ssl);
    EXPECT_NE(page.find("Protocol  : TLSv1.2"), std::string::npos) << page;
    EXPECT_NE(page.find("Cipher    : ECDHE-RSA-AES128-GCM-SHA256"), std::string::npos) << page;
    WexoSSLDestroy(ssl);
}

} // namespace
