#pragma once
// What the TLS tests share: fixtures made once per run, the library started for a test, and a
// client connection driven to an end with bounded waits.

#include "netlib/Socket.h"
#include "netlib/WexoCert.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoSSL.h"
#include "netlib/WexoSSLInternal.h"

#include "../common/OpensslPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace NetlibTest {

// Made by openssl in a fresh folder: once per ctest run by its set-up step, which names the folder,
// or by the program itself when it runs alone.
inline const std::string& tlsFixtures()
{
    static const std::string dir = [] {
        if (const char* shared = std::getenv("NETLIB_TLS_FIXTURES"))
            return std::string(shared);
        char pattern[] = "/tmp/netlib_tls.XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string folder = made ? made : "";
        const std::string command = std::string("bash ") + TLS_FIXTURES_SCRIPT + " " + folder;
        if (folder.empty() || std::system(command.c_str()) != 0)
            folder.clear();
        return folder;
    }();
    return dir;
}

inline std::string fixtureText(const std::string& name)
{
    std::ifstream file(tlsFixtures() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The socket layer, the secure side's global state and a service name; the test root trusted.
class TlsLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tlsFixtures().empty()) << "openssl could not make the fixtures";
        ASSERT_EQ(SocketCreate(0, 0, 0), 0);
        ASSERT_EQ(WexoSSLStartup(), 0);
        // The CA-certificate client points at a closed loopback port: lookups fail at once.
        SslMakerNamesGet()->caServiceBaseUrl = "http://127.0.0.1:9/ca";
        ASSERT_EQ(WexoCertCreate(), 0);
        WexoCertControl(WexoLibSel("prld"), 0, 0, nullptr);
        WexoCertControl(WexoLibSel("snam"), 0, 0, const_cast<char*>("velmar-test"));
        const std::string root = fixtureText("root.pem");
        ASSERT_EQ(SslAddCaCertificates(root.c_str(), -1, 0, 0), 1);
    }
    void TearDown() override
    {
        WexoCertDestroy();
        WexoSSLShutdown();
        EXPECT_EQ(SocketDestroy(0), 0);
    }
};

using Clock = std::chrono::steady_clock;

// Pumps until the handshake ends (secure or failed); the "fail" code.
inline int driveHandshake(WexoSSLRef* ssl, int seconds = 300)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        WexoSSLUpdate(ssl);
        const std::int32_t fail = WexoSSLStat(ssl, WexoLibSel("fail"), nullptr, 0);
        if (fail != 0)
            return fail;
        if (WexoSSLStat(ssl, WexoLibSel("stat"), nullptr, 0) > 0)
            return 0;
        SocketControl(nullptr, WexoLibSel("poll"), 2, nullptr, nullptr);
    }
    return 1;
}

// Sends all of `text` (bounded).
inline bool sendAll(WexoSSLRef* ssl, const std::string& text, int seconds = 60)
{
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (done < text.size() && Clock::now() < deadline) {
        const std::int32_t sent = WexoSSLSend(ssl, text.data() + done, static_cast<std::int32_t>(text.size() - done));
        if (sent < 0)
            return false;
        done += static_cast<std::size_t>(sent);
        WexoSSLUpdate(ssl);
        if (sent == 0)
            SocketControl(nullptr, WexoLibSel("poll"), 2, nullptr, nullptr);
    }
    return done == text.size();
}

// Reads until the peer closes (bounded).
inline std::string receiveAll(WexoSSLRef* ssl, int seconds = 60)
{
    std::string text;
    char buffer[8192];
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        const std::int32_t got = WexoSSLRecv(ssl, buffer, sizeof buffer);
        if (got < 0)
            break;
        if (got == 0)
            SocketControl(nullptr, WexoLibSel("poll"), 2, nullptr, nullptr);
        text.append(buffer, static_cast<std::size_t>(got > 0 ? got : 0));
    }
    return text;
}

// A connection to s_server's port as "localhost" on 127.0.0.1.
inline WexoSSLRef* connectTo(int port, const std::function<void(WexoSSLRef*)>& configure = nullptr)
{
    WexoSSLRef* ssl = WexoSSLCreate();
    if (configure)
        configure(ssl);
    if (WexoSSLConnect(ssl, 1, "localhost", 0x7F000001, port) != 0) {
        WexoSSLDestroy(ssl);
        return nullptr;
    }
    return ssl;
}

} // namespace NetlibTest
