// The reaper ends objects that live on other threads: each one ends in its own thread, and the
// group's end is told exactly once, only after the last object is gone.
#include "services/platform/ThreadObjectReaper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

using Velmar::Services::ThreadObjectReaper;

namespace {

// Runs the GUI thread's events, deferred deletions included, until `done` holds; false when the
// limit passed first.
bool runUntil(const std::function<bool()>& done, int limitMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer deadline; // wakes the wait below when nothing else does
    deadline.setSingleShot(true);
    deadline.start(limitMs);
    for (;;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        if (clock.hasExpired(limitMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Which thread each worker stopped and was destroyed on, written from the workers' threads.
class Journal {
public:
    void stopped(const QString& name) { note(mStopped, name); }
    void destroyed(const QString& name) { note(mDestroyed, name); }
    QThread* stoppedOn(const QString& name) const { return find(mStopped, name); }
    QThread* destroyedOn(const QString& name) const { return find(mDestroyed, name); }

private:
    void note(std::map<QString, QThread*>& where, const QString& name)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        where[name] = QThread::currentThread();
    }
    QThread* find(const std::map<QString, QThread*>& where, const QString& name) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = where.find(name);
        return it == where.end() ? nullptr : it->second;
    }

    mutable std::mutex mMutex;
    std::map<QString, QThread*> mStopped;
    std::map<QString, QThread*> mDestroyed;
};

class Worker : public QObject {
    Q_OBJECT
public:
    Worker(const QString& name, Journal& journal)
        : mName(name)
        , mJournal(journal)
    {
    }
    ~Worker() override { mJournal.destroyed(mName); }

    // Ends the worker's work and the worker, as the objects handed to the reaper do.
    Q_INVOKABLE void stop()
    {
        mJournal.stopped(mName);
        deleteLater();
    }

private:
    QString mName;
    Journal& mJournal;
};

// A worker thread with an event loop whose events can be held back until the test lets them go.
class GatedThread {
public:
    GatedThread()
    {
        // The gate is queued before the thread starts, so that the thread's start orders it for
        // ThreadSanitizer too; Qt's own hand-over of queued calls is invisible to it.
        mAnchor->moveToThread(&mThread);
        std::shared_future<void> opened = mGate.get_future().share();
        QMetaObject::invokeMethod(mAnchor, [opened] { opened.wait(); }, Qt::QueuedConnection);
        mThread.start();
    }
    ~GatedThread()
    {
        open();
        mAnchor->deleteLater();
        mThread.quit();
        mThread.wait();
    }

    QThread* thread() { return &mThread; }
    void open()
    {
        if (!mOpened) {
            mOpened = true;
            mGate.set_value();
        }
    }

private:
    QThread mThread;
    QObject* mAnchor = new QObject; // deleted on its thread as that ends
    std::promise<void> mGate;
    bool mOpened = false;
};

// The GUI thread's view of one object's destruction. Connected after the reaper's own, it arrives
// after the reaper has heard of it.
std::shared_ptr<bool> watchDestroyed(QObject* object, QObject* context)
{
    auto gone = std::make_shared<bool>(false);
    QObject::connect(object, &QObject::destroyed, context, [gone] { *gone = true; });
    return gone;
}

class ReaperOnTwoThreads : public ::testing::TestWithParam<const char*> {};

TEST_P(ReaperOnTwoThreads, EndsEachObjectInItsThreadAndSignalsOnceAfterTheLast)
{
    const QString method = QString::fromLatin1(GetParam());
    Journal journal;
    GatedThread first;
    GatedThread second;
    auto* a = new Worker("a", journal);
    auto* b = new Worker("b", journal);
    a->moveToThread(first.thread());
    b->moveToThread(second.thread());

    auto* reaper = new ThreadObjectReaper(QVector<QObject*> {a, b}, method);
    QPointer<ThreadObjectReaper> alive(reaper);
    QObject context;
    int emitted = 0;
    bool bothGoneWhenSignalled = false;
    QObject::connect(reaper, &ThreadObjectReaper::objectsDeleted, &context, [&] {
        ++emitted;
        bothGoneWhenSignalled = journal.destroyedOn("a") && journal.destroyedOn("b");
    });

    emit reaper->start();
    // The objects are held back by their gates, so they still exist to be watched.
    const std::shared_ptr<bool> aGone = watchDestroyed(a, &context);
    const std::shared_ptr<bool> bGone = watchDestroyed(b, &context);

    first.open();
    ASSERT_TRUE(runUntil([&] { return *aGone; }));
    // A stray destruction of an object the reaper never held changes nothing.
    auto* stray = new QObject;
    QObject::connect(stray, &QObject::destroyed, reaper, &ThreadObjectReaper::onDelete);
    delete stray;
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(emitted, 0);
    EXPECT_FALSE(alive.isNull());

    second.open();
    // The watcher hears of b after the reaper has.
    ASSERT_TRUE(runUntil([&] { return alive.isNull() && *bGone; })) << "the reaper never deleted itself";
    EXPECT_EQ(emitted, 1);
    EXPECT_TRUE(bothGoneWhenSignalled);
    EXPECT_EQ(journal.destroyedOn("a"), first.thread());
    EXPECT_EQ(journal.destroyedOn("b"), second.thread());
    if (method.isEmpty()) {
        EXPECT_EQ(journal.stoppedOn("a"), nullptr);
    } else {
        EXPECT_EQ(journal.stoppedOn("a"), first.thread());
        EXPECT_EQ(journal.stoppedOn("b"), second.thread());
    }
}

INSTANTIATE_TEST_SUITE_P(MethodOrDelete, ReaperOnTwoThreads, ::testing::Values("stop", ""),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "NamedMethod" : "DeleteLater");
                         });

TEST(ThreadObjectReaper, EmptyGroupNeverSignalsNorEnds)
{
    auto* reaper = new ThreadObjectReaper(QVector<QObject*> {}, QString());
    QPointer<ThreadObjectReaper> alive(reaper);
    int emitted = 0;
    QObject::connect(reaper, &ThreadObjectReaper::objectsDeleted, [&] { ++emitted; });

    emit reaper->start();
    auto* stray = new QObject;
    QObject::connect(stray, &QObject::destroyed, reaper, &ThreadObjectReaper::onDelete);
    delete stray;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(emitted, 0);
    ASSERT_FALSE(alive.isNull());
    delete reaper;
}

TEST(ThreadObjectReaper, SingleObjectOnItsOwnThread)
{
    Journal journal;
    auto* worker = new Worker("solo", journal);
    auto* reaper = new ThreadObjectReaper(worker, QStringLiteral("stop"));
    QPointer<ThreadObjectReaper> alive(reaper);
    int emitted = 0;
    QObject::connect(reaper, &ThreadObjectReaper::objectsDeleted, [&] { ++emitted; });

    emit reaper->start();
    ASSERT_TRUE(runUntil([&] { return alive.isNull(); }));
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(journal.stoppedOn("solo"), QThread::currentThread());
    EXPECT_EQ(journal.destroyedOn("solo"), QThread::currentThread());
}

} // namespace

#include "ThreadObjectReaperTest.moc"
