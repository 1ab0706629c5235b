// The client against a scripted peer: the ClientHello as sent, and the failures openssl will not
// provoke, each with the alert the peer receives.
#include "TlsPeer.h"

#include "helpers/RawTcpServer.h"

#include <condition_variable>
#include <mutex>

using namespace NetlibTest;
using VelmarTest::RawConnection;
using VelmarTest::RawTcpServer;

namespace {

std::string u16(int value)
{
    return std::string { static_cast<char>(value >> 8), static_cast<char>(value) };
}

std::string record(int type, const std::string& body, int version = 0x0303)
{
    return std::string(1, static_cast<char>(type)) + u16(version) + u16(static_cast<int>(body.size())) + body;
}

std::string handshake(int type, const std::string& body)
{
    return std::string(1, static_cast<char>(type)) + std::string(1, static_cast<char>(body.size() >> 16))
           + u16(static_cast<int>(body.size())) + body;
}

const std::string kRetryRandom("\xCF\x21\xAD\x74\xE5\x9A\x61\x11\xBE\x1D\x8C\x02\x1E\x65\xB8\x91"
                               "\xC2\xA2\x11\x16\x7A\xBB\x8C\x5E\x07\x9E\x09\xE2\xC8\xA8\x33\x9C",
                               32);

std::string serverHello(int version, const std::string& random, int suite, const std::string& extensions = "")
{
    std::string body = u16(version) + random + std::string(1, '\0') + u16(suite) + std::string(1, '\0');
    if (!extensions.empty())
        body += u16(static_cast<int>(extensions.size())) + extensions;
    return record(22, handshake(2, body));
}

struct Capture {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> hellos;
    std::string afterReply;
    bool done = false;

    // Waits (bounded) until the script has read everything the client sent.
    void waitDone()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return done; });
    }
};

// Reads the hello, answers `replies` (one per hello), then keeps what the client sends back.
RawTcpServer::Script answer(Capture& capture, std::vector<std::string> replies)
{
    return [&capture, replies](RawConnection& connection) {
        for (const std::string& reply : replies) {
            const std::string hello = connection.readSome(120000);
            {
                std::lock_guard<std::mutex> lock(capture.mutex);
                capture.hellos.push_back(hello);
            }
            connection.send(reply);
        }
        std::string rest;
        for (std::string more; !(more = connection.readSome(5000)).empty();)
            rest += more;
        std::lock_guard<std::mutex> lock(capture.mutex);
        capture.afterReply = rest;
        capture.done = true;
        capture.changed.notify_all();
    };
}

std::string alertRecord(int description, int version = 0x0303)
{
    return record(21, std::string { 2, static_cast<char>(description) }, version);
}

struct Hello {
    std::vector<int> suites;
    std::vector<int> extensions;
};

Hello parseHello(const std::string& bytes)
{
    Hello hello;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes.at(at)); };
    std::size_t at = 5 + 4 + 2 + 32;
    at += 1 + byte(at);
    const std::size_t suitesEnd = at + 2 + ((byte(at) << 8) | byte(at + 1));
    for (at += 2; at < suitesEnd; at += 2)
        hello.suites.push_back((byte(at) << 8) | byte(at + 1));
    at += 1 + byte(at);
    const std::size_t end = at + 2 + ((byte(at) << 8) | byte(at + 1));
    for (at += 2; at + 4 <= end; at += 4 + ((byte(at + 2) << 8) | byte(at + 3)))
        hello.extensions.push_back((byte(at) << 8) | byte(at + 1));
    return hello;
}

class Scripted : public TlsLibrary {
protected:
    int run(RawTcpServer& server, const std::function<void(WexoSSLRef*)>& configure = nullptr)
    {
        WexoSSLRef* ssl = connectTo(server.port(), configure);
        if (!ssl)
            return 99;
        const int fail = driveHandshake(ssl, 120);
        struct {
            std::int32_t description;
            const char* name;
        } alert {};
        sentAlert = WexoSSLStat(ssl, WexoLibSel("alrt"), &alert, sizeof alert) == 2 ? alert.description : -1;
        WexoSSLDestroy(ssl);
        return fail;
    }
    int sentAlert = -1; // the alert the last run sent, -1 for none
};

TEST_F(Scripted, ClientHelloAsSent)
{
    Capture capture;
    RawTcpServer server(answer(capture, { alertRecord(40) }));
    EXPECT_EQ(run(server), -30);
    Hello hello = parseHello(capture.hellos.at(0));
    const std::vector<int> defaults { 0xC02B, 0xC02C, 0xCCA9, 0xC02F, 0xC030, 0xCCA8, 0x009C, 0x009D, 0xC023, 0xC024,
                                      0xC027, 0xC028, 0x003C, 0x003D, 0xC009, 0xC00A, 0xC013, 0xC014, 0x002F, 0x0035 };
    EXPECT_EQ(hello.suites, defaults);
    EXPECT_EQ(hello.extensions, (std::vector<int> { 0x0000, 0x000A, 0xFF01, 0x000D, 0x002D }));

    Capture withAlpn;
    RawTcpServer alpnServer(answer(withAlpn, { alertRecord(40) }));
    run(alpnServer, [](WexoSSLRef* ssl) { WexoSSLControl(ssl, WexoLibSel("alpn"), 0, 0, const_cast<char*>("h2,http/1.1")); });
    hello = parseHello(withAlpn.hellos.at(0));
    EXPECT_EQ(hello.extensions, (std::vector<int> { 0x0000, 0x000A, 0x0010, 0xFF01, 0x000D, 0x002D }));

    Capture tls13;
    RawTcpServer tls13Server(answer(tls13, { alertRecord(40) }));
    run(tls13Server, [](WexoSSLRef* ssl) {
        WexoSSLControl(ssl, WexoLibSel("vers"), 0x0304, 0, nullptr);
        WexoSSLControl(ssl, WexoLibSel("crvd"), 2, 0, nullptr);
    });
    hello = parseHello(tls13.hellos.at(0));
    ASSERT_GE(hello.suites.size(), 3u);
    EXPECT_EQ(std::vector<int>(hello.suites.begin(), hello.suites.begin() + 3), (std::vector<int> { 0x1301, 0x1302, 0x1303 }));
    EXPECT_EQ(hello.suites.size(), 23u);
    EXPECT_EQ(hello.extensions, (std::vector<int> { 0x0000, 0x000A, 0xFF01, 0x0033, 0x002B, 0x000D, 0x002D }));
}

TEST_F(Scripted, NoSuiteSendsNothing)
{
    Capture capture;
    RawTcpServer server(answer(capture, { "" }));
    EXPECT_EQ(run(server, [](WexoSSLRef* ssl) { WexoSSLControl(ssl, WexoLibSel("ciph"), 0, 0, nullptr); }), -30);
    std::lock_guard<std::mutex> lock(capture.mutex);
    EXPECT_TRUE(capture.hellos.empty() || capture.hellos.at(0).empty()) << "nothing reaches the peer";
}

TEST_F(Scripted, FailuresAndTheAlertsSent)
{
    const std::string random(32, '\x11');
    std::string downgrade12 = random.substr(0, 24) + std::string("DOWNGRD\x01", 8);
    std::string downgrade11 = random.substr(0, 24) + std::string("DOWNGRD\x00", 8);
    const std::string versions13 = u16(0x002B) + u16(2) + u16(0x0304);
    const std::string share = u16(0x0033) + u16(2) + u16(0x001D);
    // A whole X25519 share (the curve's base point), as a TLS 1.3 ServerHello carries it.
    const std::string fullShare = u16(0x0033) + u16(36) + u16(0x001D) + u16(32) + std::string(1, '\x09')
                                  + std::string(31, '\0');
    const std::string hello13 = serverHello(0x0303, random, 0x1301, versions13 + fullShare);
    struct Row {
        const char* name;
        std::vector<std::string> replies;
        int fail;
        int alert; // -1: none
        bool tls13;
        bool sealed = false; // the alert goes under the handshake keys, as a TLS 1.3 record
    } rows[] = {
        { "suite not offered", { serverHello(0x0303, random, 0x0005) }, -15, 40, false },
        { "SSL 2.0 hello", { std::string("\x80\x2e\x01\x00\x02", 5) + std::string(40, '\0') }, -11, -1, false },
        { "not TLS", { "HTTP/1.0 400 Bad Request\r\n\r\n" }, -12, -1, false },
        { "record too long", { std::string("\x16\x03\x03\x90\x01", 5) }, -30, 22, false },
        { "close_notify in the handshake", { record(21, std::string("\x01\x00", 2)) }, -30, -1, false },
        { "downgrade to 1.2", { serverHello(0x0303, downgrade12, 0xC02F) }, -30, 47, true },
        { "downgrade to 1.1", { serverHello(0x0302, downgrade11, 0x002F) }, -30, 47, false },
        { "ServerKeyExchange before Certificate",
          { serverHello(0x0303, random, 0xC02F) + record(22, handshake(12, std::string(8, '\0'))) }, -30, 10, false },
        // No ticket was offered, so no pre_shared_key can be chosen.
        { "pre_shared_key never offered",
          { serverHello(0x0303, random, 0x1301, versions13 + fullShare + u16(0x0029) + u16(2) + u16(0)) }, -30, 47,
          true },
        // TLS 1.3 lets a compatibility ChangeCipherSpec pass only as the single byte 1.
        { "ChangeCipherSpec of 2", { hello13 + record(20, std::string(1, '\x02')) }, -30, 50, true, true },
        { "ChangeCipherSpec of two bytes", { hello13 + record(20, std::string(2, '\x01')) }, -30, 50, true, true },
        { "second HelloRetryRequest",
          { serverHello(0x0303, kRetryRandom, 0x1301, versions13 + share),
            serverHello(0x0303, kRetryRandom, 0x1301, versions13 + share) },
          -30, 10, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Capture capture;
        {
            RawTcpServer server(answer(capture, row.replies));
            EXPECT_EQ(run(server,
                          [&](WexoSSLRef* ssl) {
                              if (row.tls13) {
                                  WexoSSLControl(ssl, WexoLibSel("vers"), 0x0304, 0, nullptr);
                                  WexoSSLControl(ssl, WexoLibSel("crvd"), 2, 0, nullptr);
                              }
                          }),
                      row.fail);
            capture.waitDone();
        }
        EXPECT_EQ(sentAlert, row.alert);
        if (row.alert < 0)
            EXPECT_EQ(capture.afterReply.find(std::string("\x15\x03", 2)), std::string::npos) << "no alert";
        else if (row.sealed)
            EXPECT_EQ(capture.afterReply.rfind(std::string("\x17\x03\x03", 3), 0), 0u) << "a protected record";
        else
            EXPECT_NE(capture.afterReply.find(std::string("\x02", 1) + static_cast<char>(row.alert)), std::string::npos)
                << "the alert reaches the peer";
    }
}

TEST(TlsControls, ClampedValues)
{
    WexoSSLRef* ssl = WexoSSLCreate();
    ASSERT_NE(ssl, nullptr);
    auto* record = reinterpret_cast<WexoSSLRef*>(ssl);
    WexoSSLControl(ssl, WexoLibSel("vmin"), 0x0300, 0, nullptr);
    EXPECT_EQ(record->lowestVersion, 0x0301);
    WexoSSLControl(ssl, WexoLibSel("vers"), 0x0305, 0, nullptr);
    EXPECT_EQ(record->highestVersion, 0x0304);
    WexoSSLControl(ssl, WexoLibSel("vmin"), 0x0304, 0, nullptr);
    WexoSSLControl(ssl, WexoLibSel("vers"), 0x0302, 0, nullptr);
    EXPECT_EQ(record->highestVersion, 0x0304) << "never below the lowest";
    WexoSSLControl(ssl, WexoLibSel("crvd"), 7, 0, nullptr);
    EXPECT_EQ(record->defaultGroup, 3);
    WexoSSLControl(ssl, WexoLibSel("crvd"), -5, 0, nullptr);
    EXPECT_EQ(record->defaultGroup, -1);
    struct {
        std::int32_t description;
        const char* name;
    } alert {};
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("alrt"), &alert, sizeof alert), 0);
    EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("alrt"), &alert, 4), -1);
    WexoSSLDestroy(ssl);
}

} // namespace
