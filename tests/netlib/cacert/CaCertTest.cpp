#include "../tls/TlsPeer.h"

#include "helpers/RawTcpServer.h"

#include <mutex>

using namespace NetlibTest;
using VelmarTest::RawConnection;
using VelmarTest::RawTcpServer;

namespace {

std::string httpReply(const std::string& body, int status = 200)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size())
           + "\r\nContent-Type: text/xml\r\n\r\n" + body;
}

std::string base64Of(const std::string& text)
{
    return commandOutput("printf '%s' '" + text + "' | base64 -w0");
}

// The service: answers each request with the next reply (the last one repeats) and keeps them.
RawTcpServer::Script service(std::vector<std::string> replies, bool holdLast = false)
{
    return [replies, holdLast](RawConnection& connection) {
        for (std::size_t i = 0;; ++i) {
            const std::string request = connection.readRequest();
            if (request.empty())
                return;
            if (holdLast && i + 1 >= replies.size()) {
                connection.waitForClose(60000);
                return;
            }
            connection.send(replies[std::min(i, replies.size() - 1)]);
        }
    };
}

class CaCert : public TlsLibrary {
protected:
    void pointAt(const RawTcpServer& server)
    {
        WexoCertDestroy();
        m_base = "http://127.0.0.1:" + std::to_string(server.port()) + "/ca";
        SslMakerNamesGet()->caServiceBaseUrl = m_base.c_str();
        ASSERT_EQ(WexoCertCreate(), 0);
        WexoCertControl(WexoLibSel("snam"), 0, 0, const_cast<char*>("velmar"));
    }
    // Waits (bounded) for the request's end.
    int waitFor(std::int32_t id)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::int32_t state = 0;
        while ((state = WexoCertRequestState(id)) == 0 && Clock::now() < deadline)
            SocketControl(nullptr, WexoLibSel("poll"), 10, nullptr, nullptr);
        return state;
    }
    std::string m_base;
};

SslCertInfo issuerNamed(const char* commonName)
{
    SslCertInfo info {};
    std::snprintf(info.identity.commonName, sizeof info.identity.commonName, "%s", commonName);
    std::snprintf(info.identity.organization, sizeof info.identity.organization, "Velmar Test");
    std::snprintf(info.identity.country, sizeof info.identity.country, "NO");
    info.keySize = 256;
    return info;
}

TEST_F(CaCert, ServiceNames)
{
    char name[128] = {};
    WexoCertControl(WexoLibSel("snam"), 0, 0, const_cast<char*>("velmar"));
    EXPECT_EQ(WexoCertStatus(WexoLibSel("snam"), name, sizeof name), 0);
    EXPECT_STREQ(name, "velmar-2015-pc");
    WexoCertControl(WexoLibSel("snam"), 0, 0, const_cast<char*>("a-b"));
    WexoCertStatus(WexoLibSel("snam"), name, sizeof name);
    EXPECT_STREQ(name, "a-b");
    EXPECT_EQ(WexoCertControl(WexoLibSel("nope"), 0, 0, nullptr), -1);
}

TEST_F(CaCert, PreloadThenLookupUrls)
{
    RawTcpServer server(service({ httpReply("<cacertificate/>") }));
    pointAt(server);
    WexoCertControl(WexoLibSel("prld"), 1, 0, nullptr);
    SslCertInfo issuer = issuerNamed("Velmar Issuing CA 1");
    std::snprintf(issuer.identity.unit, sizeof issuer.identity.unit, "Web, Ops");
    const std::int32_t id = WexoCertRequest(&issuer, "host.test", 8443);
    ASSERT_GT(id, 0);
    EXPECT_EQ(waitFor(id), 1);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "GET /ca/getCACertificates?v=15.1.5.0.1&vers=257&name=velmar-2015-pc HTTP/1.1");
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")),
              "GET /ca/findCACertificates?v=15.1.5.0.1&vers=257&name=velmar-2015-pc&host=host.test&port=8443"
              "&bits=2048&entr|CN=Velmar%20Issuing%20CA%201&entr|C=NO&entr|O=Velmar%20Test&entr|OU=Web%2C%20Ops"
              " HTTP/1.1");
    EXPECT_EQ(WexoCertRequestFree(id), 1);
}

TEST_F(CaCert, SlotsAreSharedAndBounded)
{
    RawTcpServer server(service({ httpReply("") }, true));
    pointAt(server);
    WexoCertControl(WexoLibSel("prld"), 0, 0, nullptr);
    SslCertInfo first = issuerNamed("Issuer 0");
    const std::int32_t id = WexoCertRequest(&first, "host.test", 443);
    EXPECT_EQ(WexoCertRequest(&first, "other.test", 443), id) << "one issuer, one slot";
    std::vector<std::int32_t> ids { id };
    for (int i = 1; i < 16; ++i) {
        SslCertInfo issuer = issuerNamed(("Issuer " + std::to_string(i)).c_str());
        ids.push_back(WexoCertRequest(&issuer, "host.test", 443));
        EXPECT_GT(ids.back(), 0);
    }
    SslCertInfo extra = issuerNamed("Issuer 16");
    EXPECT_EQ(WexoCertRequest(&extra, "host.test", 443), -1);
    EXPECT_EQ(WexoCertRequestState(0), -2);
    EXPECT_EQ(WexoCertRequestState(17), -2);
    EXPECT_EQ(WexoCertRequestFree(id), 0) << "a reference remains";
    for (std::int32_t each : ids)
        EXPECT_EQ(WexoCertRequestFree(each), 1);
    EXPECT_EQ(WexoCertRequestState(id), -3);
}

TEST_F(CaCert, ReplyElementsAreAdded)
{
    const std::string plain = fixtureText("inter.pem");
    const std::string body = "<cacertificate><certificatelist><certificatelist enc=\"BASE64\">" + base64Of(fixtureText("rsa.pem"))
                             + "</certificatelist><certificatelist>" + plain + "</certificatelist></certificatelist></cacertificate>";
    RawTcpServer server(service({ httpReply(body) }));
    pointAt(server);
    WexoCertControl(WexoLibSel("prld"), 0, 0, nullptr);
    const std::int32_t before = SslCaCount();
    SslCertInfo issuer = issuerNamed("Velmar TLS Intermediate");
    const std::int32_t id = WexoCertRequest(&issuer, "host.test", 443);
    EXPECT_EQ(waitFor(id), 1);
    EXPECT_EQ(SslCaCount(), before + 2);
    EXPECT_EQ(WexoCertRequestFree(id), 1);
}

TEST_F(CaCert, LastReleaseClosesTheConnection)
{
    std::mutex mutex;
    bool closed = false;
    RawTcpServer server([&](RawConnection& connection) {
        connection.readRequest();
        connection.send(httpReply("<cacertificate/>"));
        const bool sawClose = connection.waitForClose(30000);
        std::lock_guard<std::mutex> lock(mutex);
        closed = sawClose;
    });
    pointAt(server);
    WexoCertControl(WexoLibSel("prld"), 0, 0, nullptr);
    SslCertInfo issuer = issuerNamed("Issuer");
    const std::int32_t id = WexoCertRequest(&issuer, "host.test", 443);
    EXPECT_EQ(waitFor(id), 1);
    EXPECT_EQ(WexoCertRequestFree(id), 1);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed || Clock::now() > deadline)
                break;
        }
        SocketControl(nullptr, WexoLibSel("poll"), 10, nullptr, nullptr);
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(closed) << "the service sees the connection close";
}

// A server that leaves out its intermediate: the connection waits for the CA-certificate client,
// then passes with the fetched certificate, or fails with -25 when the fetch fails.
TEST_F(CaCert, MissingIntermediateIsFetched)
{
    for (bool found : { false, true }) {
        SCOPED_TRACE(found ? "fetched" : "fetch fails");
        const std::string body = "<cacertificate><certificatelist><certificatelist enc=\"base64\">"
                                 + base64Of(fixtureText("inter.pem")) + "</certificatelist></certificatelist></cacertificate>";
        RawTcpServer service_(service({ found ? httpReply(body) : httpReply("missing", 404) }));
        pointAt(service_);
        WexoCertControl(WexoLibSel("prld"), 0, 0, nullptr);
        OpensslServer server(tlsFixtures(), { "-cert", "viainter.pem", "-key", "viainter.key", "-tls1_2", "-cipher",
                                              "AES128-GCM-SHA256", "-www" });
        ASSERT_GT(server.port(), 0);
        WexoSSLRef* ssl = connectTo(server.port());
        bool waited = false;
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        std::int32_t fail = 0;
        while (Clock::now() < deadline) {
            WexoSSLUpdate(ssl);
            waited = waited || WexoSSLStat(ssl, WexoLibSel("cfip"), nullptr, 0) == 1;
            fail = WexoSSLStat(ssl, WexoLibSel("fail"), nullptr, 0);
            if (fail != 0 || WexoSSLStat(ssl, WexoLibSel("stat"), nullptr, 0) > 0)
                break;
            SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
        }
        EXPECT_TRUE(waited);
        EXPECT_EQ(fail, found ? 0 : -25);
        if (!found) {
            SslCertInfo info {};
            EXPECT_EQ(WexoSSLStat(ssl, WexoLibSel("cert"), &info, sizeof info), 0);
            EXPECT_STREQ(info.identity.commonName, "Velmar TLS Intermediate");
        }
        WexoSSLDestroy(ssl);
        SslClearRuntimeCas();
        const std::string root = fixtureText("root.pem");
        SslAddCaCertificates(root.c_str(), -1, 0, 0);
    }
}

} // namespace
