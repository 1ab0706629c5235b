#include "netlib/Socket.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoCert.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoSSL.h"
#include "netlib/WexoSSLCert.h"

#include "helpers/HttpTestServer.h"
#include "helpers/RawTcpServer.h"
#include "helpers/TestCertificates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using VelmarTest::RawConnection;
using VelmarTest::RawTcpServer;

namespace {

const std::string kUserAgent = "User-Agent: WexoHttp 1.3/WX 15.1.5.0.1 (Windows)\r\n";

std::string response(const std::string& status, const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n" + body;
}

std::string ok(const std::string& body, const std::string& extra = "")
{
    return response("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra, body);
}

// Answers each request of a connection with the next response, then waits for the client's close.
RawTcpServer::Script answer(std::vector<std::string> responses)
{
    return [responses](RawConnection& connection) {
        for (const std::string& r : responses) {
            if (connection.readRequest().empty())
                return;
            connection.send(r);
        }
        connection.waitForClose(5000);
    };
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SocketCreate(0, 0, 0), 0);
        mHttp = WexoHttpCreate(4096);
        ASSERT_NE(mHttp, nullptr);
    }
    void TearDown() override
    {
        WexoHttpDestroy(mHttp);
        EXPECT_EQ(SocketDestroy(0), 0);
    }

    // Pumps until "done" is not 0; its value, or 0 after ten seconds.
    std::int32_t pump(WexoHttpRef* http = nullptr)
    {
        http = http ? http : mHttp;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            WexoHttpUpdate(http);
            const std::int32_t done = WexoHttpStatus(http, WexoLibSel("done"), nullptr, 0);
            if (done != 0)
                return done;
            SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
        }
        return 0;
    }

    // The whole body, pumping as needed; the final Recv code in *code.
    std::string body(std::int32_t* code = nullptr)
    {
        std::string all;
        char piece[700];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::int32_t n = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            WexoHttpUpdate(mHttp);
            n = WexoHttpRecv(mHttp, piece, 1, sizeof piece);
            if (n > 0)
                all.append(piece, static_cast<size_t>(n));
            else if (n < 0 && n != -3)
                break;
            else
                SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
        }
        if (code)
            *code = n;
        return all;
    }

    std::string requestText()
    {
        char text[1024];
        WexoHttpStatus(mHttp, WexoLibSel("rtxt"), text, sizeof text);
        return text;
    }

    WexoHttpRef* mHttp = nullptr;
};

TEST_F(HttpTest, RequestHeaderIsWhatTheServerReceives)
{
    struct Case {
        const char* name;
        std::function<void(WexoHttpRef*, const std::string& url)> start;
        std::string expected; // "%h" stands for "127.0.0.1:<port>"
    } cases[] = {
        { "GET, keep-alive 0",
          [](WexoHttpRef* h, const std::string& u) { WexoHttpGet(h, (u + "x?a=1").c_str(), 0); },
          "GET /x?a=1 HTTP/1.1\r\nHost: %h\r\nConnection: Close\r\n" + kUserAgent + "Accept: */*\r\n\r\n" },
        { "POST with an empty body",
          [](WexoHttpRef* h, const std::string& u) { WexoHttpPost(h, u.c_str(), "", 0, 0); },
          "POST / HTTP/1.1\r\nHost: %h\r\nContent-Length: 0\r\nConnection: Close\r\n" + kUserAgent
              + "Accept: */*\r\n\r\n" },
        { "DELETE",
          [](WexoHttpRef* h, const std::string& u) { WexoHttpDelete(h, (u + "item").c_str()); },
          "DELETE /item HTTP/1.1\r\nHost: %h\r\nConnection: Close\r\n" + kUserAgent + "Accept: */*\r\n\r\n" },
        { "appended line replaces Accept",
          [](WexoHttpRef* h, const std::string& u) {
              WexoHttpControl(h, WexoLibSel("apnd"), 0, 0, const_cast<char*>("X-Test: 1"));
              WexoHttpGet(h, u.c_str(), 0);
          },
          "GET / HTTP/1.1\r\nHost: %h\r\nConnection: Close\r\n" + kUserAgent + "X-Test: 1\r\n\r\n" },
        { "own user agent in any case",
          [](WexoHttpRef* h, const std::string& u) {
              WexoHttpControl(h, WexoLibSel("apnd"), 0, 0, const_cast<char*>("user-agent: mine\r\n"));
              WexoHttpGet(h, u.c_str(), 0);
          },
          "GET / HTTP/1.1\r\nHost: %h\r\nConnection: Close\r\nuser-agent: mine\r\n\r\n" },
        { "keep-alive on",
          [](WexoHttpRef* h, const std::string& u) {
              WexoHttpControl(h, WexoLibSel("keep"), 5, 0, nullptr);
              WexoHttpGet(h, u.c_str(), 1);
          },
          "HEAD / HTTP/1.1\r\nHost: %h\r\n" + kUserAgent + "Accept: */*\r\n\r\n" },
    };
    for (const Case& c : cases) {
        RawTcpServer server(answer({ ok("") }));
        WexoHttpRef* http = WexoHttpCreate(4096);
        c.start(http, server.url());
        std::swap(http, mHttp);
        EXPECT_EQ(pump(), 1) << c.name;
        std::string expected = c.expected;
        expected.replace(expected.find("%h"), 2, "127.0.0.1:" + std::to_string(server.port()));
        ASSERT_EQ(server.requests().size(), 1u) << c.name;
        EXPECT_EQ(server.requests()[0], expected) << c.name;
        EXPECT_EQ(requestText(), expected) << c.name;
        std::swap(http, mHttp);
        WexoHttpDestroy(http);
    }
}

TEST_F(HttpTest, HostLineLeavesOutTheSchemeDefaultPort)
{
    // Through a proxy the path form goes to the proxy, the Host line names the real server.
    RawTcpServer proxy(answer({ ok("a"), ok("b") }));
    const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.port());
    WexoHttpControl(mHttp, WexoLibSel("prxy"), 0, 0, const_cast<char*>(proxyText.c_str()));
    WexoHttpGet(mHttp, "http://example.test/p", 0);
    EXPECT_EQ(pump(), 1);
    WexoHttpGet(mHttp, "http://example.test:8080/q", 0);
    EXPECT_EQ(pump(), 1);
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(proxy.requests()[0].rfind("GET /p HTTP/1.1\r\nHost: example.test\r\n", 0), 0u);
    EXPECT_EQ(proxy.requests()[1].rfind("GET /q HTTP/1.1\r\nHost: example.test:8080\r\n", 0), 0u);
    WexoHttpControl(mHttp, WexoLibSel("prxy"), 0, 0, const_cast<char*>(""));

    // A secure server on 443: no port in Host. This client's secure side is not started, so the
    // request fails at once rather than ever going out in plain.
    WexoHttpGet(mHttp, "https://127.0.0.1/s", 0);
    EXPECT_EQ(requestText().rfind("GET /s HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("done"), nullptr, 0), -1);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("essl"), nullptr, 0), -11);
    char buffer[8];
    EXPECT_EQ(WexoHttpRecv(mHttp, buffer, 1, 8), -2);
}

TEST_F(HttpTest, BodilessResponses)
{
    RawTcpServer server(answer({ response("204 No Content", "", ""), ok("0123456789") }));
    WexoHttpControl(mHttp, WexoLibSel("keep"), 5, 0, nullptr);
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    EXPECT_EQ(pump(), 1);
    char buffer[16];
    EXPECT_EQ(WexoHttpRecv(mHttp, buffer, 1, 16), -1);
    WexoHttpGet(mHttp, server.url().c_str(), 1); // HEAD: the length is there, no body
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(WexoHttpRecv(mHttp, buffer, 1, 16), -4);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("body"), nullptr, 0), 10);
    EXPECT_EQ(server.connections(), 1); // kept alive
}

TEST_F(HttpTest, ChunkedBodyAcrossPieces)
{
    RawTcpServer server([](RawConnection& c) {
        c.readRequest();
        c.send(std::vector<std::string> { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "lo\r", "\n6;ext=1\r\n world\r\n",
                 "0\r\nTrailer: x\r\n\r\n" });
        c.waitForClose(5000);
    });
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    std::int32_t code = 0;
    EXPECT_EQ(body(&code), "hello world");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("body"), nullptr, 0), 11);
}

TEST_F(HttpTest, BrokenFramingFailsTheRequest)
{
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "chunk size past 32 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nx" },
        { "chunked body cut by close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n" },
        { "negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc" },
        { "length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12ab\r\n\r\nabc" },
        { "body cut before its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc" },
        { "not HTTP", "SSH-2.0-OpenSSH\r\n\r\n" },
    };
    for (const Case& c : cases) {
        RawTcpServer server([&c](RawConnection& connection) {
            connection.readRequest();
            connection.send(c.bytes);
        });
        WexoHttpGet(mHttp, server.url().c_str(), 0);
        std::int32_t code = 0;
        body(&code);
        EXPECT_EQ(code, -2) << c.name;
    }
}

TEST_F(HttpTest, DifferingContentLengthsFailAndCloseTheConnection)
{
    // Two lengths: the request fails, the client closes the connection rather than keep the
    // bytes past the shorter body for the next response, and the next request gets a new one.
    std::promise<bool> closedByClient;
    RawTcpServer server({ [&closedByClient](RawConnection& c) {
                             c.readRequest();
                             c.send(response("200 OK", "Content-Length: 5\r\nContent-Length: 7\r\n", "abcdefg"));
                             closedByClient.set_value(c.waitForClose(5000));
                         },
                          answer({ ok("clean") }) });
    WexoHttpControl(mHttp, WexoLibSel("keep"), 5, 0, nullptr);
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    std::int32_t code = 0;
    EXPECT_EQ(body(&code), "");
    EXPECT_EQ(code, -2);
    EXPECT_TRUE(closedByClient.get_future().get());
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    EXPECT_EQ(body(&code), "clean");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(server.connections(), 2);

    // The same length twice frames the body as one would; the connection stays usable.
    RawTcpServer same(answer({ response("200 OK", "Content-Length: 5\r\ncontent-length:  5\r\n", "hello"), ok("again") }));
    WexoHttpGet(mHttp, same.url().c_str(), 0);
    EXPECT_EQ(body(&code), "hello");
    EXPECT_EQ(code, -1);
    WexoHttpGet(mHttp, same.url().c_str(), 0);
    EXPECT_EQ(body(&code), "again");
    EXPECT_EQ(same.connections(), 1);
}

TEST_F(HttpTest, Http10BodyEndsAtClose)
{
    RawTcpServer server([](RawConnection& c) {
        c.readRequest();
        c.send(std::vector<std::string> { "HTTP/1.0 200 OK\r\n\r\nfirst ", "second" });
    });
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    std::int32_t code = 0;
    EXPECT_EQ(body(&code), "first second");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("body"), nullptr, 0), 12);
}

TEST_F(HttpTest, InformationalHeaderIsSkippedAndReportedOnce)
{
    RawTcpServer server(answer({ "HTTP/1.1 100 Continue\r\n\r\n" + ok("done") }));
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("code"), nullptr, 0), 200);
    char info[64];
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("info"), info, sizeof info), 100);
    EXPECT_STREQ(info, "HTTP/1.1 100 Continue\r\n");
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("info"), info, sizeof info), 0);
    EXPECT_EQ(body(), "done");
}

TEST_F(HttpTest, OversizedHeaderAndALargerBuffer)
{
    const std::string big = "X-Big: " + std::string(6000, 'b') + "\r\n";
    RawTcpServer server(answer({ ok("fine", big) }));
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    std::int32_t code = 0;
    body(&code);
    EXPECT_EQ(code, -6);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("iovr"), nullptr, 0), 4097);
    // The buffer grows; the header already buffered is kept and completes.
    EXPECT_EQ(WexoHttpControl(mHttp, WexoLibSel("ires"), 8192, 0, nullptr), 0);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("imax"), nullptr, 0), 8192);
    EXPECT_EQ(body(&code), "fine");
    EXPECT_EQ(code, -1);
}

TEST_F(HttpTest, Redirects)
{
    // 302 after a POST: a GET of the same server, "/" added before a relative location.
    {
        RawTcpServer server(answer({ response("302 Found", "Location: loc\r\nContent-Length: 0\r\n", ""), ok("there") }));
        WexoHttpControl(mHttp, WexoLibSel("keep"), 5, 0, nullptr);
        WexoHttpPost(mHttp, server.url("/form").c_str(), "a=1", 0, 0);
        EXPECT_EQ(body(), "there");
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[1].substr(0, 20), "GET /loc HTTP/1.1\r\nH");
    }
    // 307 after a POST is final; a later POST starts from the count earlier requests left.
    {
        RawTcpServer server(answer({ response("307 Temporary Redirect", "Location: /x\r\nContent-Length: 0\r\n", "") }));
        WexoHttpPost(mHttp, server.url().c_str(), "a", 0, 0);
        EXPECT_EQ(pump(), 1);
        EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("code"), nullptr, 0), 307);
    }
    // Three redirects are followed, the fourth fails the request.
    {
        const std::string hop = response("302 Found", "Location: /next\r\nContent-Length: 0\r\n", "");
        RawTcpServer server(answer({ hop, hop, hop, hop, ok("never") }));
        WexoHttpGet(mHttp, server.url().c_str(), 0);
        EXPECT_EQ(pump(), -1);
        EXPECT_EQ(server.requests().size(), 4u);
    }
    // The caller's extra lines follow a redirect on the same host and stay behind when it leads to
    // another host name (the secure side's redirects: HttpsTest).
    {
        RawTcpServer other(answer({ ok("elsewhere") }));
        const std::string away = "http://localhost:" + std::to_string(other.port()) + "/away";
        RawTcpServer server(answer({ response("302 Found", "Location: /same\r\nContent-Length: 0\r\n", ""),
                                     response("302 Found", "Location: " + away + "\r\nContent-Length: 0\r\n", "") }));
        WexoHttpControl(mHttp, WexoLibSel("apnd"), 0, 0, const_cast<char*>("X-Secret: 1"));
        WexoHttpGet(mHttp, server.url().c_str(), 0);
        EXPECT_EQ(body(), "elsewhere");
        WexoHttpControl(mHttp, WexoLibSel("apnd"), 0, 0, const_cast<char*>(""));
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_NE(server.requests()[0].find("\r\nX-Secret: 1\r\n"), std::string::npos);
        EXPECT_NE(server.requests()[1].find("\r\nX-Secret: 1\r\n"), std::string::npos) << server.requests()[1];
        ASSERT_EQ(other.requests().size(), 1u);
        EXPECT_EQ(other.requests()[0].find("X-Secret"), std::string::npos) << other.requests()[0];
        EXPECT_NE(other.requests()[0].find("\r\nAccept: */*\r\n"), std::string::npos);
    }
    // Another scheme, or a secure server sending to a plain one: the 3xx is the answer.
    {
        RawTcpServer server(answer({ response("301 Moved", "Location: ftp://127.0.0.1/f\r\nContent-Length: 0\r\n", "") }));
        WexoHttpGet(mHttp, server.url().c_str(), 0);
        EXPECT_EQ(pump(), 1);
        EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("code"), nullptr, 0), 301);
    }
}

TEST_F(HttpTest, PostKeepsTheRedirectCountOfEarlierRequests)
{
    const std::string hop = response("302 Found", "Location: /next\r\nContent-Length: 0\r\n", "");
    RawTcpServer server(answer({ hop, hop, ok("x"), hop, hop }));
    WexoHttpControl(mHttp, WexoLibSel("keep"), 10, 0, nullptr);
    WexoHttpGet(mHttp, server.url().c_str(), 0); // two redirects, then 200
    EXPECT_EQ(pump(), 1);
    WexoHttpControl(mHttp, WexoLibSel("rput"), 1, 0, nullptr);
    WexoHttpPost(mHttp, server.url().c_str(), "p", 0, 0); // one more redirect reaches the limit, the next fails
    EXPECT_EQ(pump(), -1);
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(HttpTest, ConnectionReuseAndOneRetry)
{
    // The first connection answers once and closes silently: the next GET finds it dead and is
    // sent again on a new connection; a POST is not repeated.
    RawTcpServer server({ [](RawConnection& c) {
                             c.readRequest();
                             c.send(ok("one"));
                             c.readRequest();
                         },
                          answer({ ok("two"), ok("three") }) });
    WexoHttpControl(mHttp, WexoLibSel("keep"), 5, 0, nullptr);
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    EXPECT_EQ(body(), "one");
    EXPECT_EQ(WexoHttpCanReuse(mHttp, server.url("/other").c_str()), 1);
    EXPECT_EQ(WexoHttpCanReuse(mHttp, "http://127.0.0.2:1/"), 0);
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    EXPECT_EQ(body(), "two");
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.requests().size(), 3u);
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    EXPECT_EQ(body(), "three");
    EXPECT_EQ(server.connections(), 2); // reused
}

TEST_F(HttpTest, PostIsNotRetriedOnADeadConnection)
{
    RawTcpServer server({ [](RawConnection& c) {
                             c.readRequest();
                             c.send(ok("one"));
                             c.readRequest();
                         },
                          answer({ ok("two") }) });
    WexoHttpControl(mHttp, WexoLibSel("keep"), 5, 0, nullptr);
    WexoHttpControl(mHttp, WexoLibSel("rput"), 1, 0, nullptr);
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    EXPECT_EQ(body(), "one");
    WexoHttpPost(mHttp, server.url().c_str(), "data", 0, 0);
    EXPECT_EQ(pump(), -1);
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpTest, PipelinedRequests)
{
    std::string firstWrite;
    RawTcpServer server([&firstWrite](RawConnection& c) {
        firstWrite = c.readSome(5000);
        c.send(ok("first") + ok("second"));
        c.waitForClose(5000);
    });
    WexoHttpControl(mHttp, WexoLibSel("keep"), 5, 0, nullptr);
    WexoHttpControl(mHttp, WexoLibSel("pipe"), 1, 0, nullptr);
    WexoHttpGet(mHttp, server.url("/1").c_str(), 0);
    WexoHttpGet(mHttp, server.url("/2").c_str(), 0);
    WexoHttpGet(mHttp, nullptr, 0);
    EXPECT_EQ(body(), "first");
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("done"), nullptr, 0), 1);
    WexoHttpUpdate(mHttp);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("code"), nullptr, 0), 200);
    char buffer[16];
    EXPECT_EQ(WexoHttpRecv(mHttp, buffer, 1, 16), -1); // the second waits for "pnxt"
    WexoHttpControl(mHttp, WexoLibSel("pnxt"), 0, 0, nullptr);
    EXPECT_EQ(body(), "second");
    EXPECT_NE(firstWrite.find("GET /1 "), std::string::npos);
    EXPECT_NE(firstWrite.find("GET /2 "), std::string::npos);
}

TEST_F(HttpTest, CloseWhilePipelinedLosesThePipeline)
{
    RawTcpServer server([](RawConnection& c) {
        c.readSome(5000);
        c.send(ok("first", "Connection: close\r\n"));
    });
    WexoHttpControl(mHttp, WexoLibSel("keep"), 5, 0, nullptr);
    WexoHttpControl(mHttp, WexoLibSel("pipe"), 1, 0, nullptr);
    WexoHttpGet(mHttp, server.url("/1").c_str(), 0);
    WexoHttpGet(mHttp, server.url("/2").c_str(), 0);
    WexoHttpGet(mHttp, nullptr, 0);
    EXPECT_EQ(body(), "first");
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("plst"), nullptr, 0), 1);
}

struct Pieces {
    std::vector<std::int32_t> lengths;
    std::string data;
    std::int32_t closing = 0;
};

void collect(WexoHttpRef*, const WexoHttpWriteInfo* info, const char* data, std::int32_t length, void* user)
{
    auto* pieces = static_cast<Pieces*>(user);
    EXPECT_EQ(info->kind, kWexoHttpGet);
    if (!data) {
        pieces->closing = length;
        return;
    }
    pieces->lengths.push_back(length);
    pieces->data.append(data, static_cast<size_t>(length));
}

TEST_F(HttpTest, WriteCallbackGetsPiecesThenTheEnd)
{
    const std::string content(5000, 'c');
    RawTcpServer server(answer({ ok(content) }));
    Pieces pieces;
    WexoHttpRequest(mHttp, server.url().c_str(), nullptr, 0, kWexoHttpGet, collect, nullptr, nullptr, &pieces);
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(pieces.data, content);
    for (std::int32_t length : pieces.lengths)
        EXPECT_LE(length, 1024);
    EXPECT_EQ(pieces.closing, -1);
}

TEST_F(HttpTest, SilentServerTimesOut)
{
    RawTcpServer server([](RawConnection& c) {
        c.readRequest();
        c.waitForClose(5000);
    });
    Pieces pieces;
    WexoHttpControl(mHttp, WexoLibSel("time"), 200, 0, nullptr);
    WexoHttpRequest(mHttp, server.url().c_str(), nullptr, 0, kWexoHttpGet, collect, nullptr, nullptr, &pieces);
    EXPECT_EQ(pump(), -1);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("time"), nullptr, 0), 1);
    char buffer[4];
    EXPECT_EQ(WexoHttpRecv(mHttp, buffer, 1, 4), -7);
    EXPECT_EQ(pieces.closing, -7);
}

TEST_F(HttpTest, HugeLengthIsReportedWhole)
{
    RawTcpServer server(answer({ response("200 OK", "Content-Length: 5368709120\r\n", "abc") }));
    WexoHttpGet(mHttp, server.url().c_str(), 0);
    char buffer[4];
    std::int32_t n = 0;
    for (int i = 0; i < 1000 && (n == 0 || n == -3); ++i) {
        WexoHttpUpdate(mHttp);
        n = WexoHttpRecv(mHttp, buffer, 3, 3);
        SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
    }
    EXPECT_EQ(n, 3);
    std::int64_t length = 0;
    WexoHttpStatus(mHttp, WexoLibSel("body"), &length, 8);
    EXPECT_EQ(length, 5368709120LL);
    WexoHttpAbort(mHttp);
}

TEST_F(HttpTest, StreamedUploadIsChunked)
{
    RawTcpServer server(answer({ ok("got") }));
    EXPECT_EQ(WexoHttpPost(mHttp, server.url().c_str(), nullptr, -1, 0), 0);
    EXPECT_NE(requestText().find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (WexoHttpSend(mHttp, "part", 4) == 0 && std::chrono::steady_clock::now() < deadline)
        WexoHttpUpdate(mHttp);
    EXPECT_EQ(WexoHttpSend(mHttp, nullptr, 0), 0);
    EXPECT_EQ(body(), "got");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string sent = server.requests()[0];
    EXPECT_EQ(sent.substr(sent.size() - 14), "4\r\npart\r\n0\r\n\r\n");
}

// The secure side started as the connection layer starts it, with the test CA trusted; the
// CA-certificate service is a closed loopback port.
class HttpsTest : public HttpTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SocketCreate(0, 0, 0), 0);
        ASSERT_EQ(WexoSSLStartup(), 0);
        mCaService = "http://127.0.0.1:" + std::to_string(VelmarTest::HttpTestServer::closedPort()) + "/ca";
        mPreviousCaService = SslMakerNamesGet()->caServiceBaseUrl;
        SslMakerNamesGet()->caServiceBaseUrl = mCaService.c_str();
        ASSERT_EQ(WexoCertCreate(), 0);
        WexoCertControl(WexoLibSel("prld"), 0, 0, nullptr);
        WexoCertControl(WexoLibSel("snam"), 0, 0, const_cast<char*>("velmar-test"));
        ASSERT_EQ(SslAddCaCertificates(VelmarTest::TestCertificates::instance().ca().certificatePem.constData(), -1, 0, 0),
                  1);
        mHttp = WexoHttpCreate(4096);
        ASSERT_NE(mHttp, nullptr);
        WexoHttpControl(mHttp, WexoLibSel("keep"), 5, 0, nullptr);
        // Handshakes of a sanitizer build take their time.
        WexoHttpControl(mHttp, WexoLibSel("time"), 60000, 0, nullptr);
        mSecure.route("GET", "/start", VelmarTest::HttpResponse::redirect(302, "/end"));
        mSecure.route("GET", "/end", VelmarTest::HttpResponse { 200, {}, "secure" });
    }
    void TearDown() override
    {
        WexoHttpDestroy(mHttp);
        WexoCertDestroy();
        WexoSSLShutdown();
        SslMakerNamesGet()->caServiceBaseUrl = mPreviousCaService;
        EXPECT_EQ(SocketDestroy(0), 0);
    }
    std::string secureUrl(const std::string& host, const std::string& path) const
    {
        return "https://" + host + ":" + std::to_string(mSecure.port()) + path;
    }

    VelmarTest::HttpTestServer mSecure { VelmarTest::TestCertificates::instance().valid() };
    std::string mCaService;
    const char* mPreviousCaService = nullptr;
};

// A secure server's redirect is followed to another secure address, never to a plain one: that
// 3xx is the answer and nothing goes out in plain.
TEST_F(HttpsTest, NoRedirectFromASecureServerToAPlainOne)
{
    WexoHttpGet(mHttp, secureUrl("127.0.0.1", "/start").c_str(), 0);
    EXPECT_EQ(body(), "secure");
    EXPECT_EQ(mSecure.hits("GET", "/end"), 1);

    RawTcpServer plain(answer({ ok("plain") }));
    mSecure.route("GET", "/down", VelmarTest::HttpResponse::redirect(302, QByteArray::fromStdString(plain.url("/p"))));
    WexoHttpGet(mHttp, secureUrl("127.0.0.1", "/down").c_str(), 0);
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(WexoHttpStatus(mHttp, WexoLibSel("code"), nullptr, 0), 302);
    EXPECT_EQ(plain.connections(), 0);
}

// Through a proxy a secure address is reached by a CONNECT tunnel: the proxy sees only the
// CONNECT, the server the request in its path form; a proxy that refuses the tunnel gets nothing
// more, least of all the request in plain.
TEST_F(HttpsTest, ProxyTunnelCarriesTheSecureRequest)
{
    const std::uint16_t securePort = mSecure.port();
    RawTcpServer proxy([securePort](RawConnection& connection) {
        if (connection.readRequest().empty())
            return;
        connection.send("HTTP/1.1 200 Connection established\r\n\r\n");
        connection.tunnelTo(securePort, 60000);
    });
    const std::string proxyText = "127.0.0.1:" + std::to_string(proxy.port());
    WexoHttpControl(mHttp, WexoLibSel("prxy"), 0, 0, const_cast<char*>(proxyText.c_str()));
    WexoHttpGet(mHttp, secureUrl("localhost", "/end").c_str(), 0);
    EXPECT_EQ(body(), "secure");
    const std::string authority = "localhost:" + std::to_string(securePort);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0], "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    const QList<VelmarTest::HttpRequest> received = mSecure.requests();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].target, "/end");
    EXPECT_EQ(received[0].header("Host").toStdString(), authority);

    RawTcpServer refusing(answer({ response("407 Proxy Authentication Required", "Content-Length: 0\r\n", "") }));
    const std::string refusingText = "127.0.0.1:" + std::to_string(refusing.port());
    WexoHttpControl(mHttp, WexoLibSel("prxy"), 0, 0, const_cast<char*>(refusingText.c_str()));
    WexoHttpGet(mHttp, secureUrl("localhost", "/end").c_str(), 0);
    std::int32_t code = 0;
    body(&code);
    EXPECT_LT(code, 0);
    ASSERT_EQ(refusing.requests().size(), 1u);
    EXPECT_EQ(refusing.requests()[0].rfind("CONNECT ", 0), 0u);
    EXPECT_EQ(mSecure.requests().size(), 1) << "the request never reached the server";
    WexoHttpControl(mHttp, WexoLibSel("prxy"), 0, 0, const_cast<char*>(""));
}

} // namespace
