#include "../tls/TlsPeer.h"

using namespace NetlibTest;

namespace {

class Tls13 : public TlsLibrary {
};

std::vector<std::string> serverArguments(const std::vector<std::string>& more)
{
    std::vector<std::string> arguments { "-cert", "rsa.pem", "-key", "rsa.key", "-dcert", "ec.pem", "-dkey", "ec.key",
                                         "-tls1_3" };
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

WexoSSLRef* connect13(int port, int group = 0)
{
    return connectTo(port, [group](WexoSSLRef* ssl) {
        WexoSSLControl(ssl, WexoLibSel("vers"), 0x0304, 0, nullptr);
        WexoSSLControl(ssl, WexoLibSel("crvd"), group, 0, nullptr);
    });
}

// The -www page of a fresh connection.
std::string page(WexoSSLRef* ssl)
{
    if (!sendAll(ssl, "GET / HTTP/1.0\r\n\r\n"))
        return "";
    return receiveAll(ssl);
}

TEST_F(Tls13, EachSuite)
{
    const struct {
        const char* name;
        std::int32_t bit;
    } rows[] = { { "TLS_AES_128_GCM_SHA256", 0x100000 },
                 { "TLS_AES_256_GCM_SHA384", 0x200000 },
                 { "TLS_CHACHA20_POLY1305_SHA256", 0x400000 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OpensslServer server(tlsFixtures(), serverArguments({ "-ciphersuites", row.name, "-groups", "X25519", "-www" }));
        ASSERT_GT(server.port(), 0);
        WexoSSLRef* ssl = connect13(server.port(), 2);
        ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
        char name[64] = {};
        EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("ciph"), name, sizeof name), row.bit);
        EXPECT_STREQ(name, row.name);
        char version[16] = {};
        EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("vers"), version, sizeof version), 0x0304);
        EXPECT_STREQ(version, "TLSv1.3");
        const std::string text = page(ssl);
        EXPECT_NE(text.find("Protocol  : TLSv1.3"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("Cipher    : ") + row.name), std::string::npos) << text;
        WexoSSLDestroy(ssl);
    }
}

TEST_F(Tls13, EachGroupAndRetry)
{
    const struct {
        int index;
        const char* openssl;
        bool retry; // offered a different share first
    } rows[] = { { 0, "P-256", false }, { 1, "P-384", false }, { 2, "X25519", false }, { 3, "X448", false },
                 { 2, "X448", true } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.openssl);
        OpensslServer server(tlsFixtures(), serverArguments({ "-groups", row.openssl, "-www" }));
        ASSERT_GT(server.port(), 0);
        WexoSSLRef* ssl = connect13(server.port(), row.index);
        ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
        const std::string text = page(ssl);
        EXPECT_NE(text.find("Protocol  : TLSv1.3"), std::string::npos) << text;
        WexoSSLDestroy(ssl);
    }
}

TEST_F(Tls13, TicketResumes)
{
    OpensslServer server(tlsFixtures(), serverArguments({ "-groups", "X25519", "-www" }));
    ASSERT_GT(server.port(), 0);
    WexoSSLRef* ssl = connect13(server.port(), 2);
    ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
    page(ssl); // the tickets come after the handshake
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("resu"), nullptr, 0), 0);
    WexoSSLDestroy(ssl);
    ssl = connect13(server.port(), 2);
    ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("resu"), nullptr, 0), 1);
    const std::string text = page(ssl);
    EXPECT_NE(text.find("Reused"), std::string::npos) << text;
    WexoSSLDestroy(ssl);
}

} // namespace
