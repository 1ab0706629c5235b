// Priority groups: the queue operations and the walk over them as one table, then the session's
// three priority operations as the owner calls them (from its own thread, before and after the
// session is ready).
#include "DownloaderTestSupport.h"
#include "SessionSignals.h"

#include "services/downloader/DownloadService.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/PriorityGroup.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using namespace Velmar::Downloader;
using DownloaderTest::SessionPtr;
using DownloaderTest::SessionSignals;

namespace {

QVector<RequestId> walk(const PriorityQueue& queue)
{
    QVector<RequestId> ids;
    for (PriorityQueueIterator it(&queue); it.isValid(); it.next())
        ids.append(it.value());
    return ids;
}

QVector<bool> enabledStates(const PriorityQueue& queue)
{
    QVector<bool> states;
    for (const PriorityGroup& group : queue.groups())
        states.append(group.enabled);
    return states;
}

} // namespace

TEST(PriorityGroups, QueueOperationsAndWalks)
{
    struct Case {
        const char* what;
        std::function<void(PriorityQueue&)> build;
        QVector<int> order;
        QVector<bool> enabled;
        QVector<RequestId> walk;
    };
    const Case cases[] = {
        {"set order 3,1 over 1,2,3",
         [](PriorityQueue& q) {
             q.addRequestToGroup(1, 1, false);
             q.addRequestToGroup(2, 2, false);
             q.addRequestToGroup(3, 3, false);
             q.setGroupOrder({3, 1});
         },
         {3, 1, 2}, {true, true, false}, {3, 1}},
        {"an id named twice counts at its first place",
         [](PriorityQueue& q) {
             for (int g = 1; g <= 3; ++g)
                 q.addRequestToGroup(g, g, true);
             q.setGroupOrder({2, 3, 2});
         },
         {2, 3, 1}, {true, true, true}, {2, 3, 1}},
        {"moving a missing group changes nothing",
         [](PriorityQueue& q) {
             q.addRequestToGroup(1, 1, false);
             q.addRequestToGroup(2, 2, true);
             q.moveGroupToTop(5);
             q.setGroupEnabled(5, true);
             q.setGroupOrder({});
         },
         {1, 2}, {false, true}, {2}},
        {"moving the leading group only enables it",
         [](PriorityQueue& q) {
             q.addRequestToGroup(1, 1, false);
             q.addRequestToGroup(2, 2, true);
             q.moveGroupToTop(1);
         },
         {1, 2}, {true, true}, {1, 2}},
        {"a request in two groups is met once, in the first",
         [](PriorityQueue& q) {
             q.addRequestToGroup(8, 1, true);
             q.addRequestToGroup(7, 1, true);
             q.addRequestToGroup(7, 2, true);
             q.addRequestToGroup(9, 2, true);
         },
         {1, 2}, {true, true}, {8, 7, 9}},
        {"walks pass over disabled groups wherever they stand",
         [](PriorityQueue& q) {
             q.addRequestToGroup(10, 1, true);
             q.addRequestToGroup(20, 2, false);
             q.addRequestToGroup(30, 3, true);
             q.addRequestToGroup(40, 4, false);
         },
         {1, 2, 3, 4}, {true, false, true, false}, {10, 30}},
        {"enabling the last group lets its request in",
         [](PriorityQueue& q) {
             q.addRequestToGroup(10, 1, true);
             q.addRequestToGroup(20, 2, false);
             q.addRequestToGroup(30, 3, true);
             q.addRequestToGroup(40, 4, false);
             q.setGroupEnabled(4, true);
         },
         {1, 2, 3, 4}, {true, false, true, true}, {10, 30, 40}},
        {"the walk starts in the first enabled group",
         [](PriorityQueue& q) {
             q.addRequestsToGroup({5, 6}, 1, false);
             q.addRequestsToGroup({10, 11}, 2, true);
         },
         {1, 2}, {false, true}, {10, 11}},
        {"submitting into a disabled group enables it",
         [](PriorityQueue& q) {
             q.addRequestToGroup(1, 1, false);
             q.addRequestToGroup(2, 1, true);
         },
         {1}, {true}, {1, 2}},
        {"empty groups are passed over, also between others",
         [](PriorityQueue& q) {
             q.addRequestsToGroup({}, 1, true);
             q.addRequestToGroup(3, 2, true);
             q.addRequestsToGroup({}, 3, true);
             q.addRequestsToGroup({3}, 4, true); // all visited already
             q.addRequestToGroup(4, 5, true);
         },
         {1, 2, 3, 4, 5}, {true, true, true, true, true}, {3, 4}},
        {"an empty queue gives an invalid walk", [](PriorityQueue&) {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        PriorityQueue queue;
        c.build(queue);
        EXPECT_EQ(queue.groupOrder(), c.order) << c.what;
        EXPECT_EQ(enabledStates(queue), c.enabled) << c.what;
        EXPECT_EQ(walk(queue), c.walk) << c.what;
    }
    PriorityQueue empty;
    PriorityQueueIterator it(&empty);
    EXPECT_FALSE(it.isValid());
    EXPECT_EQ(it.value(), -1);
    EXPECT_FALSE(it.next());
}

class PrioritySessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        DownloadService::init();
        ASSERT_TRUE(mDir.isValid());
        QFile file(mDir.filePath(QStringLiteral("source.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }

    QString sourceUrl() const { return QUrl::fromLocalFile(mDir.filePath(QStringLiteral("source.bin"))).toString(); }

    QTemporaryDir mDir;
};

TEST_F(PrioritySessionTest, OperationsBeforeTheSessionIsReadyOnlyLog)
{
    DownloaderTest::LogRecorder log;
    SessionPtr session = DownloaderTest::createSession(sourceUrl(), QStringLiteral("PG"));
    SessionSignals received(session.get());
    session->priorityMoveToTop(1);
    session->prioritySetQueueOrder({1});
    session->prioritySetGroupEnableState(1, true);
    const QStringList errors = log.messages(Velmar::Services::LogError);
    EXPECT_TRUE(errors.contains(QStringLiteral("[ID:PG] Invalid call to priorityMoveToTop, session not ready.")));
    EXPECT_TRUE(errors.contains(QStringLiteral("[ID:PG] Invalid call to prioritySetQueueOrder, session not ready.")));
    EXPECT_TRUE(
        errors.contains(QStringLiteral("[ID:PG] Invalid call to prioritySetGroupEnableState, session not ready.")));
    QCoreApplication::processEvents();
    EXPECT_EQ(received.count(QStringLiteral("order")), 0);
    EXPECT_TRUE(session->priorityQueueOrder().isEmpty());
}

TEST_F(PrioritySessionTest, OrderChangesReachTheOwner)
{
    DownloaderTest::LogRecorder log;
    SessionPtr session = DownloaderTest::createSession(sourceUrl(), QStringLiteral("PG"));
    SessionSignals received(session.get());
    session->initialize();
    const RequestId a = session->createRequest(0, 100);
    const RequestId b = session->createRequest(100, 200);
    const RequestId c = session->createRequest(200, 300);
    session->submitRequest(a, {1});
    session->submitRequest(b, {2});
    session->submitRequests({c}, 3, false);

    session->prioritySetQueueOrder({3, 1});
    ASSERT_TRUE(received.waitForCount(QStringLiteral("order"), 1));
    EXPECT_EQ(received.entries(QStringLiteral("order")).last().order, (QVector<int> {3, 1, 2}));
    EXPECT_EQ(session->priorityQueueOrder(), (QVector<int> {3, 1, 2}));
    EXPECT_TRUE(log.messages(Velmar::Services::LogEvent)
                    .contains(QStringLiteral("[ID:PG] [PRIORITY QUEUE] Set Queue Order: 3, 1")));
    EXPECT_TRUE(log.messages(Velmar::Services::LogEvent)
                    .contains(QStringLiteral("[ID:PG] [PRIORITY QUEUE] Queue Order: 3, 1, 2")));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("[ID:PG] [PRIORITY QUEUE] Postponing all active downloads")), 1);

    session->priorityMoveToTop(5); // missing: the order still goes out
    ASSERT_TRUE(received.waitForCount(QStringLiteral("order"), 2));
    EXPECT_EQ(received.entries(QStringLiteral("order")).last().order, (QVector<int> {3, 1, 2}));
    EXPECT_TRUE(log.messages(Velmar::Services::LogEvent)
                    .contains(QStringLiteral("[ID:PG] [PRIORITY QUEUE] Move to top: 5")));

    session->prioritySetGroupEnableState(2, false); // no signal of its own
    session->prioritySetQueueOrder({});
    ASSERT_TRUE(received.waitForCount(QStringLiteral("order"), 3));
    EXPECT_EQ(received.count(QStringLiteral("order")), 3);
    EXPECT_TRUE(log.messages(Velmar::Services::LogEvent)
                    .contains(QStringLiteral("[ID:PG] [PRIORITY QUEUE] Set Queue Group 2 Enabled Status: false")));
    // An empty order postpones nothing.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("[ID:PG] [PRIORITY QUEUE] Postponing all active downloads")), 1);
    EXPECT_EQ(received.count(QStringLiteral("error")), 0);

    for (const RequestId id : {a, b, c})
        session->closeRequest(id);
}
