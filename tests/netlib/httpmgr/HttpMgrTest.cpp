#include "netlib/Socket.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoHttpMgr.h"
#include "netlib/WexoLib.h"

#include "helpers/RawTcpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using VelmarTest::RawConnection;
using VelmarTest::RawTcpServer;

namespace {

std::string ok(const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

class HttpMgrTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SocketCreate(0, 0, 0), 0); }
    void TearDown() override
    {
        WexoHttpMgrDestroy(mManager);
        EXPECT_EQ(SocketDestroy(0), 0);
    }
    void create(std::int32_t pool)
    {
        mManager = WexoHttpMgrCreate(4096, pool);
        ASSERT_NE(mManager, nullptr);
    }

    // Pumps and reads the handle's body until its request ends; the body, and the last code.
    std::string finish(std::int32_t handle, std::int32_t* last = nullptr)
    {
        std::string body;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::int32_t n = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            WexoHttpMgrUpdate(mManager);
            char piece[512];
            n = WexoHttpMgrRecv(mManager, handle, piece, 1, sizeof piece);
            if (n > 0)
                body.append(piece, static_cast<size_t>(n));
            else if (n == -1 || n == -2 || n == -7)
                break;
            else
                SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
        }
        if (last)
            *last = n;
        return body;
    }

    WexoHttpMgrRef* mManager = nullptr;
};

TEST_F(HttpMgrTest, HandleTableAndStatistics)
{
    create(1);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 256; ++i)
        ids.push_back(WexoHttpMgrAlloc(mManager));
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 256);
    EXPECT_EQ(WexoHttpMgrAlloc(mManager), -1);
    WexoHttpMgrFree(mManager, ids[10]);
    EXPECT_EQ(WexoHttpMgrAlloc(mManager), 257); // the slot again, with a new id
    EXPECT_EQ(WexoHttpMgrPost(mManager, 9999, "http://127.0.0.1/", "x", 1, 0), -1);
    EXPECT_EQ(WexoHttpMgrRecv(mManager, 9999, nullptr, 1, 1), -1);
    EXPECT_EQ(WexoHttpMgrStatus(mManager, ids[0], WexoLibSel("done"), nullptr, 0), 0); // not started

    std::int32_t stats[17] = {};
    EXPECT_EQ(WexoHttpMgrStatus(mManager, 0, WexoLibSel("stat"), stats, 63), -1);
    EXPECT_EQ(WexoHttpMgrStatus(mManager, 0, WexoLibSel("stat"), stats, 64), 0);
    EXPECT_EQ(WexoHttpMgrStatus(mManager, 0, WexoLibSel("stat"), nullptr, 0), 0);
}

TEST_F(HttpMgrTest, PostIsAnsweredAndCounted)
{
    RawTcpServer server([](RawConnection& c) {
        c.readRequest();
        c.send(ok("reply"));
        c.waitForClose(5000);
    });
    create(2);
    const std::int32_t handle = WexoHttpMgrAlloc(mManager);
    WexoHttpMgrControl(mManager, handle, WexoLibSel("apnd"), 0, 0, const_cast<char*>("X-Extra: 1\r\n"));
    EXPECT_EQ(WexoHttpMgrPost(mManager, handle, server.url("/up").c_str(), "payload", 0, 0), 7);
    std::int32_t last = 0;
    EXPECT_EQ(finish(handle, &last), "reply");
    EXPECT_EQ(last, -1);
    EXPECT_EQ(WexoHttpMgrStatus(mManager, handle, WexoLibSel("code"), nullptr, 0), 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("X-Extra: 1\r\n"), std::string::npos);
    EXPECT_EQ(server.requests()[0].substr(server.requests()[0].size() - 7), "payload");
    std::int32_t stats[16] = {};
    WexoHttpMgrStatus(mManager, 0, WexoLibSel("stat"), stats, 64);
    EXPECT_EQ(stats[4], 1); // started
    EXPECT_GT(stats[12], 5); // bytes received: body and header
    WexoHttpMgrFree(mManager, handle);
}

TEST_F(HttpMgrTest, RequestTimeoutAnswerIsSentAgain)
{
    // A POST takes a new connection each time.
    RawTcpServer server({ [](RawConnection& c) {
                             c.readRequest();
                             c.send("HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n");
                             c.waitForClose(5000);
                         },
                          [](RawConnection& c) {
                              c.readRequest();
                              c.send(ok("second time"));
                              c.waitForClose(5000);
                          } });
    create(1);
    const std::int32_t handle = WexoHttpMgrAlloc(mManager);
    WexoHttpMgrPost(mManager, handle, server.url().c_str(), "data", 0, 0);
    EXPECT_EQ(finish(handle), "second time");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0], server.requests()[1]);
    WexoHttpMgrFree(mManager, handle);
}

TEST_F(HttpMgrTest, FreeWhileRunningClosesTheConnection)
{
    std::atomic<bool> closed { false };
    auto server = std::make_unique<RawTcpServer>([&closed](RawConnection& c) {
        c.readRequest();
        closed = c.waitForClose(5000);
    });
    create(1);
    const std::int32_t handle = WexoHttpMgrAlloc(mManager);
    WexoHttpMgrPost(mManager, handle, server->url().c_str(), "data", 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server->requests().empty() && std::chrono::steady_clock::now() < deadline) {
        WexoHttpMgrUpdate(mManager);
        SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
    }
    WexoHttpMgrFree(mManager, handle);
    EXPECT_EQ(WexoHttpMgrStatus(mManager, 0, WexoLibSel("busy"), nullptr, 0), 0);
    server.reset(); // its script has ended: the connection closed, or five seconds passed
    EXPECT_TRUE(closed.load());
}

TEST_F(HttpMgrTest, LargeHeaderGrowsTheClientBuffer)
{
    const std::string big = "X-Big: " + std::string(6000, 'b') + "\r\n";
    RawTcpServer server([&big](RawConnection& c) {
        c.readRequest();
        c.send(ok("after", big));
        c.waitForClose(5000);
    });
    create(1);
    const std::int32_t handle = WexoHttpMgrAlloc(mManager);
    WexoHttpMgrPost(mManager, handle, server.url().c_str(), "data", 0, 0);
    std::int32_t last = 0;
    EXPECT_EQ(finish(handle, &last), "after");
    EXPECT_EQ(last, -1);
    EXPECT_EQ(WexoHttpMgrStatus(mManager, handle, WexoLibSel("imax"), nullptr, 0), 8192);
    WexoHttpMgrFree(mManager, handle);
}

TEST_F(HttpMgrTest, QueuedPostKeepsItsBody)
{
    RawTcpServer server([](RawConnection& c) {
        for (const char* reply : { "one", "two" }) {
            if (c.readRequest().empty())
                return;
            c.send(ok(reply));
        }
        c.waitForClose(5000);
    });
    create(1);
    const std::int32_t first = WexoHttpMgrAlloc(mManager);
    const std::int32_t second = WexoHttpMgrAlloc(mManager);
    WexoHttpMgrControl(mManager, 0, WexoLibSel("rput"), 1, 0, nullptr);
    EXPECT_EQ(WexoHttpMgrPost(mManager, first, server.url().c_str(), "first body", 0, 0), 10);
    std::string secondBody = "second body";
    EXPECT_EQ(WexoHttpMgrPost(mManager, second, server.url().c_str(), secondBody.c_str(), 0, 0), 0); // waits
    secondBody.assign("overwritten"); // the manager kept its own copy
    EXPECT_EQ(finish(first), "one");
    WexoHttpMgrFree(mManager, first);
    EXPECT_EQ(finish(second), "two");
    ASSERT_EQ(server.requests().size(), 2u);
    const std::string request = server.requests()[1];
    EXPECT_EQ(request.substr(request.size() - 11), "second body");
    WexoHttpMgrFree(mManager, second);
}

} // namespace
