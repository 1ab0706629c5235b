#include "netlib/Socket.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoHttpMgr.h"
#include "netlib/WexoLib.h"

#include "helpers/RawTcpServer.h"
#include "oslayer/Tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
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

// Answers each request in turn with one of `bodies`, then waits for the client to close.
RawTcpServer::Script answerInTurn(std::vector<std::string> bodies)
{
    return [bodies](RawConnection& c) {
        for (const std::string& body : bodies) {
            if (c.readRequest().empty())
                return;
            c.send(ok(body));
        }
        c.waitForClose(5000);
    };
}

std::string pathOf(const std::string& request)
{
    const size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

// Answers each request at once with "<path> <tag>" until the client closes; a HEAD gets the same
// header without the body.
RawTcpServer::Script answerEach(std::string tag)
{
    return [tag](RawConnection& c) {
        for (;;) {
            const std::string request = c.readRequest();
            if (request.empty())
                return;
            const std::string answer = ok(pathOf(request) + " " + tag);
            c.send(request.rfind("HEAD ", 0) == 0 ? answer.substr(0, answer.find("\r\n\r\n") + 4) : answer);
        }
    };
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
            else if (n == -1 || n == -2 || n == -4 || n == -7) // -4: a HEAD's answer, without a body
                break;
            else
                SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
        }
        if (last)
            *last = n;
        return body;
    }

    // Queues a GET (a HEAD with `head`) for each path; the handles.
    std::vector<std::int32_t> queue(const RawTcpServer& server, const std::vector<std::string>& paths,
                                    const std::string& headPath = "")
    {
        std::vector<std::int32_t> handles;
        for (const std::string& path : paths) {
            handles.push_back(WexoHttpMgrAlloc(mManager));
            EXPECT_EQ(WexoHttpMgrGet(mManager, handles.back(), server.url(path).c_str(), path == headPath), 0);
        }
        return handles;
    }

    // Pumps until `done` holds (at most ten seconds).
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            WexoHttpMgrUpdate(mManager);
            SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
        }
        return done();
    }

    std::int32_t statistic(int field)
    {
        std::int32_t stats[16] = {};
        WexoHttpMgrStatus(mManager, 0, WexoLibSel("stat"), stats, 64);
        return stats[field];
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
    RawTcpServer server(answerInTurn({ "one", "two" }));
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

// GETs to one server queue on one client and go out "maxp" at a time on one connection: the
// server reads each whole batch before it answers, so a client that waited for each answer would
// never be answered; the answers reach their own handles in the order of the requests.
TEST_F(HttpMgrTest, GetsToOneServerArePipelinedInBatchesAndAnsweredInOrder)
{
    struct Case {
        int depth;
        std::vector<int> batches;
    };
    for (const Case& c : { Case { 4, { 4, 2 } }, Case { 2, { 2, 2, 2 } }, Case { 1, { 1, 1, 1, 1, 1, 1 } } }) {
        SCOPED_TRACE(c.depth);
        RawTcpServer server([&c](RawConnection& conn) {
            int next = 0;
            for (int batch : c.batches) {
                std::vector<std::string> answers;
                for (int i = 0; i < batch; ++i) {
                    const std::string request = conn.readRequest();
                    if (request.empty())
                        return;
                    // The answer names the path it was asked for.
                    const std::string path = pathOf(request);
                    answers.push_back(ok("answer to " + path + " #" + std::to_string(next++)));
                }
                for (const std::string& answer : answers)
                    conn.send(answer);
            }
            conn.waitForClose(5000);
        });
        create(2);
        WexoHttpMgrControl(mManager, 0, WexoLibSel("maxp"), c.depth, 0, nullptr);
        std::vector<std::int32_t> handles;
        for (int i = 0; i < 6; ++i) {
            handles.push_back(WexoHttpMgrAlloc(mManager));
            EXPECT_EQ(WexoHttpMgrGet(mManager, handles.back(), server.url("/r" + std::to_string(i)).c_str(), 0), 0);
        }
        // All wait on one client; nothing is written before the update.
        WexoHttpRef* first = nullptr;
        WexoHttpRef* last = nullptr;
        WexoHttpMgrStatus(mManager, handles.front(), WexoLibSel("href"), &first, sizeof first);
        WexoHttpMgrStatus(mManager, handles.back(), WexoLibSel("href"), &last, sizeof last);
        EXPECT_EQ(first, last);
        EXPECT_EQ(WexoHttpMgrStatus(mManager, 0, WexoLibSel("busy"), nullptr, 0), 0);
        for (int i = 0; i < 6; ++i) {
            std::int32_t end = 0;
            EXPECT_EQ(finish(handles[i], &end), "answer to /r" + std::to_string(i) + " #" + std::to_string(i));
            EXPECT_EQ(end, -1);
            if (i + 1 < 6) // the next one is not active before this one is freed
                EXPECT_EQ(WexoHttpMgrRecv(mManager, handles[i + 1], nullptr, 1, 1), 0);
            WexoHttpMgrFree(mManager, handles[i]);
        }
        std::int32_t stats[16] = {};
        WexoHttpMgrStatus(mManager, 0, WexoLibSel("stat"), stats, 64);
        EXPECT_EQ(stats[4], 6); // started
        EXPECT_EQ(stats[6], 6 - static_cast<int>(c.batches.size())); // sent pipelined
        EXPECT_EQ(stats[3], 5); // at most five waited behind the first
        EXPECT_EQ(server.connections(), 1);
        ASSERT_EQ(server.requests().size(), 6u);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(server.requests()[i].rfind("GET /r" + std::to_string(i) + " HTTP/1.1\r\n", 0), 0u);
        WexoHttpMgrDestroy(mManager);
        mManager = nullptr;
    }
}

// A server that closes in the middle of a pipeline: what it left unanswered is asked again on a
// new connection, and each handle still gets its own answer.
TEST_F(HttpMgrTest, AnswersLostWithAClosedPipelineAreAskedAgain)
{
    RawTcpServer server({ [](RawConnection& c) {
                             for (int i = 0; i < 3; ++i)
                                 if (c.readRequest().empty())
                                     return;
                             c.send(ok("first", "Connection: close\r\n"));
                         },
                          answerInTurn({ "second", "third" }) });
    create(1);
    std::vector<std::int32_t> handles;
    for (const char* path : { "/a", "/b", "/c" }) {
        handles.push_back(WexoHttpMgrAlloc(mManager));
        WexoHttpMgrGet(mManager, handles.back(), server.url(path).c_str(), 0);
    }
    for (const char* body : { "first", "second", "third" }) {
        EXPECT_EQ(finish(handles.front()), body);
        WexoHttpMgrFree(mManager, handles.front());
        handles.erase(handles.begin());
    }
    EXPECT_EQ(server.connections(), 2);
    std::vector<std::string> paths;
    for (const std::string& request : server.requests())
        paths.push_back(pathOf(request));
    EXPECT_EQ(paths, (std::vector<std::string> { "/a", "/b", "/c", "/b", "/c" }));
}

// A POST is not pipelined: it is written at once on a client of its own, beside the queued GETs.
TEST_F(HttpMgrTest, PostGoesBesideQueuedGets)
{
    RawTcpServer server([](RawConnection& c) {
        const std::string request = c.readRequest();
        if (request.empty())
            return;
        c.send(ok(request.substr(0, 4) == "POST" ? "posted" : "got"));
        c.waitForClose(5000);
    });
    create(2);
    const std::int32_t get = WexoHttpMgrAlloc(mManager);
    const std::int32_t post = WexoHttpMgrAlloc(mManager);
    EXPECT_EQ(WexoHttpMgrGet(mManager, get, server.url("/g").c_str(), 0), 0);
    EXPECT_EQ(WexoHttpMgrPost(mManager, post, server.url("/p").c_str(), "body", 0, 0), 4);
    WexoHttpRef* clients[2] = {};
    WexoHttpMgrStatus(mManager, get, WexoLibSel("href"), &clients[0], sizeof clients[0]);
    WexoHttpMgrStatus(mManager, post, WexoLibSel("href"), &clients[1], sizeof clients[1]);
    EXPECT_NE(clients[0], clients[1]);
    EXPECT_EQ(finish(post), "posted");
    EXPECT_EQ(finish(get), "got");
    WexoHttpMgrFree(mManager, post);
    WexoHttpMgrFree(mManager, get);
}

// A HEAD goes out in a batch of its own (its answer has no body, which the client can tell only
// for the request it sent last): the GETs around it are pipelined among themselves, and each
// handle gets its own answer, the HEAD's without a body.
TEST_F(HttpMgrTest, HeadInAQueueGoesInABatchOfItsOwn)
{
    RawTcpServer server(answerEach("answered"));
    create(1);
    const std::vector<std::string> paths { "/a", "/b", "/h", "/c", "/d" };
    const std::vector<std::int32_t> handles = queue(server, paths, "/h");
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        std::int32_t end = 0;
        EXPECT_EQ(finish(handles[i], &end), paths[i] == "/h" ? "" : paths[i] + " answered");
        EXPECT_EQ(end, paths[i] == "/h" ? -4 : -1);
        EXPECT_EQ(WexoHttpMgrStatus(mManager, handles[i], WexoLibSel("code"), nullptr, 0), 200);
        WexoHttpMgrFree(mManager, handles[i]);
    }
    EXPECT_EQ(statistic(6), 2); // /b behind /a and /d behind /c; /h alone
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(server.requests().size(), 5u);
    EXPECT_EQ(server.requests()[2].rfind("HEAD /h HTTP/1.1\r\n", 0), 0u);
}

// Requests written on a connection and then taken back to be sent again (their handle's
// neighbour was freed before its answer was read, or a 408 answered the batch) go on a new
// connection: an answer still due on the old one is never taken for another request's. The old
// connection's server answers any request after the first batch with "stale".
TEST_F(HttpMgrTest, RequestsTakenBackFromAPipelineGoOnANewConnection)
{
    enum What { FreePipelined, FreeAnsweredUnread, Timeout, TimeoutAndClose };
    struct Case {
        const char* name;
        What what;
        std::vector<std::string> answered; // handles that end with an answer, in order
        std::vector<std::string> paths; // as the servers saw them
    };
    const std::vector<Case> cases {
        { "a pipelined handle freed", FreePipelined, { "/a", "/c" }, { "/a", "/b", "/c", "/a", "/c" } },
        { "an active handle freed with its answer unread", FreeAnsweredUnread, { "/c" },
          { "/a", "/b", "/c", "/c" } },
        { "a 408 to the batch's first", Timeout, { "/a", "/b", "/c" }, { "/a", "/b", "/c", "/a", "/b", "/c" } },
        { "a 408 that closes the pipeline", TimeoutAndClose, { "/a", "/b", "/c" },
          { "/a", "/b", "/c", "/a", "/b", "/c" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const What what = c.what;
        RawTcpServer server({ [what](RawConnection& conn) {
                                 for (int i = 0; i < 3; ++i)
                                     if (conn.readRequest().empty())
                                         return;
                                 if (what == FreeAnsweredUnread)
                                     conn.send(ok("/a first") + ok("/b first"));
                                 else if (what == Timeout || what == TimeoutAndClose)
                                     conn.send("HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n"
                                               + std::string(what == TimeoutAndClose ? "Connection: close\r\n" : "")
                                               + "\r\n");
                                 if (what == TimeoutAndClose)
                                     return;
                                 answerEach("stale")(conn);
                             },
                              answerEach("again") });
        create(1);
        std::vector<std::int32_t> handles = queue(server, { "/a", "/b", "/c" });
        ASSERT_TRUE(pumpUntil([&server] { return server.requests().size() >= 3; }));
        if (what == FreePipelined) {
            WexoHttpMgrFree(mManager, handles[1]);
        } else if (what == FreeAnsweredUnread) {
            EXPECT_EQ(finish(handles[0]), "/a first");
            WexoHttpMgrFree(mManager, handles[0]);
            ASSERT_TRUE(pumpUntil([this, &handles] {
                return WexoHttpMgrStatus(mManager, handles[1], WexoLibSel("done"), nullptr, 0) != 0;
            }));
            WexoHttpMgrFree(mManager, handles[1]);
        } else {
            // Read through its handle alone, the 408 sends the request back to wait: the reader
            // never sees it as an answer. Until the 408 has arrived the active handle has no
            // answer yet (-3); the read that meets it gives 0.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::int32_t got = 0;
            while (WexoHttpMgrStatus(mManager, handles[0], WexoLibSel("imax"), nullptr, 0) != -1 // -1: waits again
                   && std::chrono::steady_clock::now() < deadline) {
                char piece[64];
                got = WexoHttpMgrRecv(mManager, handles[0], piece, 1, sizeof piece);
                ASSERT_TRUE(got == 0 || got == -3) << got;
                SocketControl(nullptr, WexoLibSel("poll"), 5, nullptr, nullptr);
            }
            ASSERT_EQ(WexoHttpMgrStatus(mManager, handles[0], WexoLibSel("imax"), nullptr, 0), -1);
            EXPECT_EQ(got, 0);
        }
        for (const std::string& path : c.answered) {
            const size_t at = static_cast<size_t>(path[1] - 'a');
            std::int32_t end = 0;
            EXPECT_EQ(finish(handles[at], &end), path + " again");
            EXPECT_EQ(end, -1);
            WexoHttpMgrFree(mManager, handles[at]);
        }
        // The next request to the server is answered for itself.
        const std::vector<std::int32_t> later = queue(server, { "/d" });
        EXPECT_EQ(finish(later[0]), "/d again");
        std::vector<std::string> paths;
        for (const std::string& request : server.requests())
            paths.push_back(pathOf(request));
        std::vector<std::string> expected = c.paths;
        expected.push_back("/d");
        EXPECT_EQ(paths, expected);
        EXPECT_EQ(server.connections(), 2);
        WexoHttpMgrDestroy(mManager);
        mManager = nullptr;
    }
}

// Without a reusable connection a request goes to a client with the shortest queue, and of those
// to the one that has gone longest since its last update (the tick may have wrapped meanwhile).
// Each client's last update is the time its last handle was queued, set here through the tick.
TEST_F(HttpMgrTest, ClientChoiceTakesTheShortestQueueThatWaitedLongest)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> lastUpdate; // of each client in turn
        std::vector<bool> keepQueued; // the client keeps its handle queued
        std::uint32_t choiceAt;
        int expected; // the client that takes the new request
    };
    const std::vector<Case> cases {
        { "longest is the first", { 1000, 5000, 3000 }, { false, false, false }, 10000, 0 },
        { "longest is in the middle", { 5000, 1000, 3000 }, { false, false, false }, 10000, 1 },
        { "longest is the last", { 5000, 3000, 1000 }, { false, false, false }, 10000, 2 },
        { "across the wrap", { 0xFFFFF000u, 2000, 1000 }, { false, false, false }, 6000, 0 },
        { "a shorter queue first", { 1000, 5000, 3000 }, { true, false, false }, 10000, 2 },
        { "only longer queues", { 1000, 5000, 3000 }, { true, true, true }, 10000, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create(static_cast<std::int32_t>(c.lastUpdate.size()));
        std::vector<WexoHttpRef*> clients;
        std::vector<std::int32_t> handles;
        for (size_t i = 0; i < c.lastUpdate.size(); ++i) {
            // Each to a server of its own, so that none is pipelined behind another; nothing is
            // written before an update.
            oslayer::SetTickCountForTesting(c.lastUpdate[i]);
            handles.push_back(WexoHttpMgrAlloc(mManager));
            const std::string url = "http://127.0.0.1:" + std::to_string(1001 + i) + "/";
            ASSERT_EQ(WexoHttpMgrGet(mManager, handles.back(), url.c_str(), 0), 0);
            clients.push_back(nullptr);
            ASSERT_EQ(WexoHttpMgrStatus(mManager, handles.back(), WexoLibSel("href"), &clients.back(), sizeof(void*)), 0);
        }
        for (size_t i = 0; i < handles.size(); ++i) {
            EXPECT_EQ(std::count(clients.begin(), clients.end(), clients[i]), 1); // one each
            if (!c.keepQueued[i])
                WexoHttpMgrFree(mManager, handles[i]);
        }
        oslayer::SetTickCountForTesting(c.choiceAt);
        const std::int32_t probe = WexoHttpMgrAlloc(mManager);
        ASSERT_EQ(WexoHttpMgrGet(mManager, probe, "http://127.0.0.1:1999/", 0), 0);
        WexoHttpRef* chosen = nullptr;
        ASSERT_EQ(WexoHttpMgrStatus(mManager, probe, WexoLibSel("href"), &chosen, sizeof chosen), 0);
        oslayer::ResetTickCountForTesting();
        EXPECT_EQ(chosen, clients[static_cast<size_t>(c.expected)]);
        WexoHttpMgrDestroy(mManager);
        mManager = nullptr;
    }
}

} // namespace
