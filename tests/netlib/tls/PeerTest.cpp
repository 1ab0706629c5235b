// Against `openssl s_server`: resumption, client certificates, the version floor, renegotiation
// requests and the record layer's sizes.
#include "TlsPeer.h"

#include "netlib/WexoHttp.h"

#include <cstdio>
#include <vector>

using namespace NetlibTest;

namespace {

class Peer : public TlsLibrary {
};

std::vector<std::string> rsaServer(const std::vector<std::string>& more)
{
    std::vector<std::string> arguments { "-cert", "rsa.pem", "-key", "rsa.key", "-dcert", "ec.pem", "-dkey", "ec.key" };
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

std::string page(WexoSSLRef* ssl)
{
    return sendAll(ssl, "GET / HTTP/1.0\r\n\r\n") ? receiveAll(ssl) : "";
}

TEST_F(Peer, SecondConnectionResumes)
{
    OpensslServer server(tlsFixtures(), rsaServer({ "-tls1_2", "-cipher", "AES128-GCM-SHA256", "-www" }));
    ASSERT_GT(server.port(), 0);
    WexoSSLRef* ssl = connectTo(server.port());
    ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("resu"), nullptr, 0), 0);
    page(ssl);
    WexoSSLDestroy(ssl);
    ssl = connectTo(server.port());
    ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("resu"), nullptr, 0), 1);
    EXPECT_NE(page(ssl).find("Reused, TLSv1.2"), std::string::npos);
    WexoSSLDestroy(ssl);
    // "resu" 0 offers nothing.
    ssl = connectTo(server.port(), [](WexoSSLRef* s) { WexoSSLControl(s, WexoLibSel("resu"), 0, 0, nullptr); });
    ASSERT_EQ(driveHandshake(ssl), 0);
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("resu"), nullptr, 0), 0);
    WexoSSLDestroy(ssl);
}

TEST_F(Peer, SessionCacheLifetimeAndEviction)
{
    SslSession session {};
    auto store = [&](const std::string& host, std::uint32_t now) {
        std::snprintf(session.host, sizeof session.host, "%s", host.c_str());
        session.port = 443;
        SslSessionStore(session, now);
    };
    SslSession copy;
    store("a.test", 1000);
    EXPECT_TRUE(SslSessionFind("a.test", 443, 1000 + 7200000 - 251, &copy));
    EXPECT_FALSE(SslSessionFind("a.test", 443, 1000 + 7200000 - 250, &copy)) << "2 hours less 250 ms";
    EXPECT_FALSE(SslSessionFind("a.test", 444, 1000, &copy)) << "another port";
    for (int i = 0; i < 32; ++i)
        store("host" + std::to_string(i) + ".test", 2000 + static_cast<std::uint32_t>(i));
    EXPECT_TRUE(SslSessionFind("host0.test", 443, 3000, &copy)); // now the most recently used
    store("host32.test", 3001);
    EXPECT_TRUE(SslSessionFind("host0.test", 443, 3002, &copy));
    EXPECT_FALSE(SslSessionFind("host1.test", 443, 3002, &copy)) << "the least recently used goes";
    EXPECT_TRUE(SslSessionFind("host32.test", 443, 3002, &copy));
    SslSessionRemove("host32.test", 443);
    EXPECT_FALSE(SslSessionFind("host32.test", 443, 3002, &copy));
}

TEST_F(Peer, ClientCertificates)
{
    const struct {
        const char* version;
        const char* certificate;
        const char* key;
        std::int32_t highest;
    } rows[] = {
        { "-tls1_2", "clientrsa.pem", "clientrsa.trad.key", 0x0303 },
        { "-tls1_2", "clientec.pem", "clientec.trad.key", 0x0303 },
        { "-tls1_3", "clientrsa.pem", "clientrsa.key", 0x0304 },
        { "-tls1_3", "clientec.pem", "clientec.key", 0x0304 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.certificate) + " " + row.version);
        OpensslServer server(tlsFixtures(), rsaServer({ row.version, "-Verify", "1", "-CAfile", "root.pem", "-www" }));
        ASSERT_GT(server.port(), 0);
        const std::string certificate = fixtureText(row.certificate);
        const std::string key = fixtureText(row.key);
        WexoSSLRef* ssl = connectTo(server.port(), [&](WexoSSLRef* s) {
            WexoSSLControl(s, WexoLibSel("vers"), row.highest, 0, nullptr);
            WexoSSLControl(s, WexoLibSel("crvd"), 2, 0, nullptr);
            EXPECT_EQ(WexoSSLControl(s, WexoLibSel("scrt"), static_cast<std::int32_t>(certificate.size()), 0,
                                     const_cast<char*>(certificate.c_str())),
                      0);
            EXPECT_EQ(WexoSSLControl(s, WexoLibSel("skey"), static_cast<std::int32_t>(key.size()), 0,
                                     const_cast<char*>(key.c_str())),
                      0);
        });
        ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
        const std::string text = page(ssl);
        EXPECT_NE(text.find("Velmar Client"), std::string::npos) << text;
        WexoSSLDestroy(ssl);
    }
    // Without a certificate the server refuses.
    OpensslServer server(tlsFixtures(), rsaServer({ "-tls1_2", "-Verify", "1", "-CAfile", "root.pem", "-www" }));
    WexoSSLRef* ssl = connectTo(server.port());
    EXPECT_EQ(driveHandshake(ssl), -30);
    struct {
        std::int32_t description;
        const char* name;
    } alert {};
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("alrt"), &alert, sizeof alert), 1) << "received";
    WexoSSLDestroy(ssl);
}

namespace {

// The record types of each write to the socket, "22" for a ClientHello alone.
std::int32_t recordWrites(SocketRef*, std::int32_t, const void* data, std::int32_t length, const void*, void* user)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string types;
    for (std::int32_t at = 0; at + 5 <= length; at += 5 + ((bytes[at + 3] << 8) | bytes[at + 4]))
        types += (types.empty() ? "" : ",") + std::to_string(bytes[at]);
    static_cast<std::vector<std::string>*>(user)->push_back(types);
    return 0;
}

} // namespace

// Each flight of the client goes out in one write, also when a key computation or a signature runs
// between its messages: written one by one, a message behind an unacknowledged one waits for the
// server's delayed acknowledgement.
TEST_F(Peer, EachFlightInOneWrite)
{
    const struct {
        const char* version;
        const char* certificate;
        const char* key;
        std::int32_t highest;
        std::vector<std::string> writes;
    } rows[] = {
        { "-tls1_2", nullptr, nullptr, 0x0303, { "22", "22,20,22" } },
        { "-tls1_2", "clientrsa.pem", "clientrsa.trad.key", 0x0303, { "22", "22,22,22,20,22" } },
        { "-tls1_3", "clientec.pem", "clientec.key", 0x0304, { "22", "23,23,23" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.version) + " " + (row.certificate ? row.certificate : "no certificate"));
        std::vector<std::string> more { row.version, "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-www" };
        if (row.certificate)
            more.insert(more.end(), { "-Verify", "1", "-CAfile", "root.pem" });
        OpensslServer server(tlsFixtures(), rsaServer(more));
        ASSERT_GT(server.port(), 0);
        const std::string certificate = row.certificate ? fixtureText(row.certificate) : "";
        const std::string key = row.key ? fixtureText(row.key) : "";
        std::vector<std::string> writes;
        ASSERT_EQ(SocketControl(nullptr, WexoLibSel("sdcb"), 1, reinterpret_cast<void*>(&recordWrites), &writes), 0);
        WexoSSLRef* ssl = connectTo(server.port(), [&](WexoSSLRef* s) {
            WexoSSLControl(s, WexoLibSel("vers"), row.highest, 0, nullptr);
            WexoSSLControl(s, WexoLibSel("crvd"), 2, 0, nullptr);
            if (row.certificate) {
                WexoSSLControl(s, WexoLibSel("scrt"), static_cast<std::int32_t>(certificate.size()), 0,
                               const_cast<char*>(certificate.c_str()));
                WexoSSLControl(s, WexoLibSel("skey"), static_cast<std::int32_t>(key.size()), 0,
                               const_cast<char*>(key.c_str()));
            }
        });
        ASSERT_NE(ssl, nullptr);
        EXPECT_EQ(driveHandshake(ssl), 0) << server.output();
        EXPECT_EQ(SocketControl(nullptr, WexoLibSel("sdcb"), 0, reinterpret_cast<void*>(&recordWrites), &writes), 0);
        EXPECT_EQ(writes, row.writes);
        const std::string text = page(ssl);
        EXPECT_EQ(text.rfind("HTTP/1.0 200 ok", 0), 0u) << text;
        WexoSSLDestroy(ssl);
    }
}

TEST_F(Peer, VersionFloor)
{
    OpensslServer server(tlsFixtures(), rsaServer({ "-tls1", "-cipher", "AES128-SHA@SECLEVEL=0", "-www" }));
    ASSERT_GT(server.port(), 0);
    WexoSSLRef* ssl = connectTo(server.port(), [](WexoSSLRef* s) { WexoSSLControl(s, WexoLibSel("vmin"), 0x0302, 0, nullptr); });
    EXPECT_EQ(driveHandshake(ssl), -13);
    EXPECT_TRUE(server.waitFor("protocol version")) << server.output();
    WexoSSLDestroy(ssl);
}

TEST_F(Peer, RenegotiationRequestIsDeclined)
{
    OpensslServer server(tlsFixtures(), rsaServer({ "-tls1_2", "-cipher", "AES128-GCM-SHA256" }));
    ASSERT_GT(server.port(), 0);
    WexoSSLRef* ssl = connectTo(server.port());
    ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
    ASSERT_TRUE(sendAll(ssl, "first\n"));
    ASSERT_TRUE(server.waitFor("first"));
    server.command("r");
    // The request is declined with a warning no_renegotiation. openssl 3 then ends the
    // connection itself (handshake_failure), so what is checked is that the server got ours.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!server.waitFor("no renegotiation", 5) && Clock::now() < deadline) {
        char byte;
        WexoSSLRecv(ssl, &byte, 1);
        SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
    }
    EXPECT_TRUE(server.waitFor("no renegotiation", 10)) << server.output();
    WexoSSLDestroy(ssl);
}

TEST_F(Peer, RecordSizesAndPieces)
{
    OpensslServer server(tlsFixtures(), rsaServer({ "-tls1_2", "-cipher", "AES128-GCM-SHA256", "-rev" }));
    ASSERT_GT(server.port(), 0);
    // The port in the host text wins over the port argument.
    WexoSSLRef* ssl = WexoSSLCreate();
    const std::string host = "localhost:" + std::to_string(server.port());
    ASSERT_EQ(WexoSSLConnect(ssl, 1, host.c_str(), 0x7F000001, 443), 0);
    ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
    const std::string big(20000, 'x');
    EXPECT_EQ(WexoSSLSend(ssl, big.data(), 20000), 16000);
    // -rev answers each line reversed: read it back in small pieces.
    ASSERT_TRUE(sendAll(ssl, "abcdefghij\n"));
    std::string reply;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (reply.find("jihgfedcba") == std::string::npos && Clock::now() < deadline) {
        char piece[4] = { 'z', 'z', 'z', 'z' };
        const std::int32_t got = WexoSSLRecv(ssl, piece, 3);
        ASSERT_GE(got, 0);
        if (got > 0 && got < 3)
            EXPECT_EQ(piece[got], '\0') << "a zero byte follows";
        reply.append(piece, static_cast<std::size_t>(got));
        if (got == 0)
            SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
    }
    EXPECT_NE(reply.find("jihgfedcba"), std::string::npos) << reply.substr(0, 100);
    WexoSSLDestroy(ssl);
}

TEST_F(Peer, NoServiceNameNoSecureConnection)
{
    WexoCertDestroy();
    WexoSSLRef* ssl = WexoSSLCreate();
    EXPECT_EQ(WexoSSLConnect(ssl, 1, "localhost", 0x7F000001, 443), -11);
    EXPECT_EQ(WexoSSLConnect(ssl, 0, "localhost", 0x7F000001, 443), 0) << "plain connections need no name";
    WexoSSLDestroy(ssl);
    ASSERT_EQ(WexoCertCreate(), 0);
}

} // namespace

namespace {

// The HTTP client over https reads what curl reads from the same server.
TEST_F(Peer, HttpClientOverHttpsMatchesCurl)
{
    // RSA key exchange keeps the handshake short in a sanitizer build.
    OpensslServer server(tlsFixtures(), rsaServer({ "-tls1_2", "-cipher", "AES128-GCM-SHA256", "-WWW" }));
    ASSERT_GT(server.port(), 0);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/big.bin";
    WexoHttpRef* http = WexoHttpCreate(131072);
    WexoHttpControl(http, WexoLibSel("time"), 240000, 0, nullptr);
    ASSERT_GE(WexoHttpGet(http, url.c_str(), 0), 0);
    std::string body;
    std::string piece(65536, '\0');
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    while (Clock::now() < deadline) {
        WexoHttpUpdate(http);
        const std::int32_t n = WexoHttpRecv(http, &piece[0], 1, static_cast<std::int32_t>(piece.size()));
        if (n > 0)
            body.append(piece.data(), static_cast<std::size_t>(n));
        else if (n != 0 && n != -3)
            break;
        else
            SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
    }
    WexoHttpDestroy(http);
    const std::string theirs = commandOutput("curl -s --cacert " + tlsFixtures() + "/root.pem " + url);
    EXPECT_EQ(body.size(), theirs.size());
    EXPECT_TRUE(body == theirs) << "the bodies differ";
}

// TLS started on a connection that began plain, as through a proxy tunnel.
TEST_F(Peer, SecureOnAPlainConnection)
{
    OpensslServer server(tlsFixtures(), rsaServer({ "-tls1_2", "-cipher", "AES128-GCM-SHA256", "-www" }));
    ASSERT_GT(server.port(), 0);
    WexoSSLRef* ssl = WexoSSLCreate();
    ASSERT_EQ(WexoSSLConnect(ssl, 0, "localhost", 0x7F000001, server.port()), 0);
    EXPECT_EQ(WexoSSLControl(ssl, WexoLibSel("secu"), 0, 0, nullptr), -1) << "not before the connection is up";
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (WexoSSLStat(ssl, WexoLibSel("stat"), nullptr, 0) <= 0 && Clock::now() < deadline) {
        WexoSSLUpdate(ssl);
        SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
    }
    ASSERT_EQ(WexoSSLControl(ssl, WexoLibSel("secu"), 0, 0, nullptr), 0);
    ASSERT_EQ(driveHandshake(ssl), 0) << server.output();
    EXPECT_NE(page(ssl).find("Protocol  : TLSv1.2"), std::string::npos);
    WexoSSLDestroy(ssl);
}

} // namespace

namespace {

// An address as the host is matched by the certificate's iPAddress names, a host name by its
// dNSNames, never one by the other.
TEST_F(Peer, AddressHostsMatchAddressNamesOnly)
{
    struct Case {
        const char* leaf;
        const char* host;
        std::int32_t fail;
    };
    const Case cases[] = {
        { "ipleaf", "127.0.0.1", 0 },      { "ipleaf", "localhost", -21 },
        { "dnsipleaf", "127.0.0.1", -21 }, { "ec", "127.0.0.1", -21 },
    };
    for (const Case& c : cases) {
        const std::string leaf = c.leaf;
        OpensslServer server(tlsFixtures(), { "-cert", leaf + ".pem", "-key", leaf + ".key", "-www" });
        ASSERT_GT(server.port(), 0);
        WexoSSLRef* ssl = WexoSSLCreate();
        ASSERT_EQ(WexoSSLConnect(ssl, 1, c.host, 0x7F000001, server.port()), 0);
        EXPECT_EQ(driveHandshake(ssl), c.fail) << leaf << " for " << c.host;
        WexoSSLDestroy(ssl);
    }
}

} // namespace
