// Proxy discovery against a stand-in for the system that answers when the test lets it.

#include "oslayer/SystemProxy.h"
#include "services/rest/NetworkProxyFactory.h"

#include <QElapsedTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Velmar::Services;

namespace {

// The system's proxy look-up: blocks until released, counts calls, and names a proxy after the
// queried host so that each caller can tell its own answer.
struct FakeSystem {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int calls = 0;
    int returned = 0;

    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    bool waitForReturns(int count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return returned >= count; });
    }
    int callCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

FakeSystem* gSystem = nullptr;

QList<QNetworkProxy> fakeSystemProxy(const QNetworkProxyQuery& query)
{
    std::unique_lock<std::mutex> guard(gSystem->lock);
    ++gSystem->calls;
    gSystem->changed.wait(guard, [] { return gSystem->released; });
    ++gSystem->returned;
    gSystem->changed.notify_all();
    return {QNetworkProxy(QNetworkProxy::HttpProxy, query.url().host(), 3128)};
}

class NetworkProxyFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gSystem = &mSystem;
        oslayer::SetSystemProxyQueryForTest(&fakeSystemProxy);
    }
    void TearDown() override
    {
        mSystem.release();
        oslayer::SetSystemProxyQueryForTest(nullptr);
    }

    static QNetworkProxyQuery queryFor(const char* host)
    {
        return QNetworkProxyQuery(QUrl(QStringLiteral("http://%1/").arg(QLatin1String(host))));
    }

    FakeSystem mSystem;
};

} // namespace

TEST_F(NetworkProxyFactoryTest, QuickSystemAnswersEveryThreadForItsOwnQuery)
{
    mSystem.release();
    NetworkProxyFactory factory;
    QList<QNetworkProxy> first;
    QList<QNetworkProxy> second;
    std::thread a([&] { first = factory.queryProxy(queryFor("a.example.test")); });
    std::thread b([&] { second = factory.queryProxy(queryFor("b.example.test")); });
    a.join();
    b.join();
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(first.at(0).hostName(), QStringLiteral("a.example.test"));
    EXPECT_EQ(second.at(0).hostName(), QStringLiteral("b.example.test"));
    EXPECT_EQ(factory.queryProxy(queryFor("c.example.test")).value(0).hostName(), QStringLiteral("c.example.test"));
    EXPECT_EQ(mSystem.callCount(), 4) << "the scout and three queries";
}

TEST_F(NetworkProxyFactoryTest, SlowSystemIsGivenUpAfterTheBudgetForGood)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    NetworkProxyFactory factory;
    qint64 ended[2] = {0, 0};
    QList<QNetworkProxy> answers[2];
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i)
        waiters[i] = std::thread([&, i] {
            answers[i] = factory.queryProxy(queryFor(i ? "b.example.test" : "a.example.test"));
            ended[i] = sinceStart.elapsed();
        });
    for (std::thread& waiter : waiters)
        waiter.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(answers[i].value(0).type(), QNetworkProxy::NoProxy);
        EXPECT_GE(ended[i], 4900) << "waited for the scout's budget";
        EXPECT_LT(ended[i], 8000) << "the second waiter only waits for the rest of the budget";
    }

    // No more waiting: each answer comes at once, well short of another budget of 5 s (the
    // room is for a loaded machine that holds this thread).
    QElapsedTimer at;
    at.start();
    EXPECT_EQ(factory.queryProxy(queryFor("c.example.test")).value(0).type(), QNetworkProxy::NoProxy);
    EXPECT_LT(at.elapsed(), 3000) << "no waiting after the budget";

    mSystem.release();
    ASSERT_TRUE(mSystem.waitForReturns(1));
    at.restart();
    const QList<QNetworkProxy> late = factory.queryProxy(queryFor("d.example.test"));
    EXPECT_LT(at.elapsed(), 3000);
    ASSERT_EQ(late.size(), 1);
    EXPECT_EQ(late.at(0).type(), QNetworkProxy::NoProxy);
    EXPECT_TRUE(late.at(0).hostName().isEmpty());
    EXPECT_EQ(late.at(0).port(), 0);
    EXPECT_EQ(mSystem.callCount(), 1) << "only the scout ever asked the system";
}
