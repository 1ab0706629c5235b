#include "PackageProtocolTestSupport.h"

#include "services/downloader/DownloadService.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <condition_variable>

using namespace Velmar::Downloader;

namespace DownloaderTest {

ScopedRangeSessions::ScopedRangeSessions()
{
    DownloadService::setSessionFactoryForTesting(
        [](const QString& url, const DownloadServiceOptions&) -> IDownloadSession* { return new ChannelRangeSession(url); });
}

ScopedRangeSessions::~ScopedRangeSessions()
{
    DownloadService::setSessionFactoryForTesting({});
}

SignalLog::SignalLog(ContentProtocolPackage* protocol) : mState(std::make_shared<State>())
{
    mState->waker = this;
    const std::shared_ptr<State> state = mState;
    // The connections are made here and called on the protocol's thread, published by Qt under a
    // lock of its own that ThreadSanitizer cannot see: the connects, and each call before it reads
    // what the connection holds, take this one.
    static std::mutex connectLock;
    const auto record = [state](const QString& text) {
        {
            std::lock_guard<std::mutex> connected(connectLock);
        }
        state->record(text);
    };
    const auto direct = Qt::DirectConnection; // on the emitting thread: see State::record
    std::lock_guard<std::mutex> connecting(connectLock);
    connect(protocol, &IContentProtocol::Initialized, this, [record] { record("Initialized"); }, direct);
    connect(protocol, &IContentProtocol::Paused, this, [record] { record("Paused"); }, direct);
    connect(protocol, &IContentProtocol::Canceled, this, [record] { record("Canceled"); }, direct);
    connect(protocol, &IContentProtocol::Resumed, this, [record] { record("Resumed"); }, direct);
    connect(
        protocol, &IContentProtocol::SourceFound, this,
        [record](bool same) { record(QStringLiteral("SourceFound:%1").arg(same ? 1 : 0)); }, direct);
    connect(
        protocol, &IContentProtocol::IContentProtocol_Error, this,
        [record](DownloadErrorInfo error) { record(QStringLiteral("Error:%1:%2").arg(error.type).arg(error.code)); },
        direct);
    connect(
        protocol, &IContentProtocol::CannotFindSource, this,
        [record](int a, int b, int c, bool d) {
            record(QStringLiteral("CannotFindSource:%1,%2,%3,%4").arg(a).arg(b).arg(c).arg(d ? 1 : 0));
        },
        direct);
    connect(
        protocol, &IContentProtocol::ContentLength, this,
        [record](qint64 a, qint64 b) { record(QStringLiteral("ContentLength:%1,%2").arg(a).arg(b)); }, direct);
    connect(protocol, &IContentProtocol::Started, this, [record] { record("Started"); }, direct);
    connect(protocol, &IContentProtocol::Finished, this, [record] { record("Finished"); }, direct);
    connect(protocol, &IContentProtocol::Finalized, this, [record] { record("Finalized"); }, direct);
    connect(
        protocol, &IContentProtocol::TransferProgress, this,
        [record](qint64 done, qint64 total, qint64 rate, qint64 remaining) {
            record(QStringLiteral("TransferProgress:%1,%2,%3,%4").arg(done).arg(total).arg(rate).arg(remaining));
        },
        direct);
    connect(
        protocol, &ContentProtocolPackage::FileDataReceived, this,
        [record](const QString& archivePath, const QString& diskPath) {
            record(QStringLiteral("FileDataReceived:%1,%2").arg(archivePath, diskPath));
        },
        direct);
    connect(
        protocol, &ContentProtocolPackage::DynamicChunkDefined, this,
        [record](int group, Content::DynamicDownloadChunkRequirementT requirement, const QString& name,
                 const QSet<QString>& files) {
            QStringList sorted = files.values();
            sorted.sort();
            record(QStringLiteral("DynamicChunkDefined:%1,%2,%3,[%4]")
                       .arg(group)
                       .arg(static_cast<int>(requirement))
                       .arg(name, sorted.join(QLatin1Char('|'))));
        },
        direct);
    connect(
        protocol, &ContentProtocolPackage::DynamicChunkUpdate, this,
        [record](int group, float, qint64 done, qint64 total, Content::DynamicDownloadChunkStateT state) {
            record(QStringLiteral("DynamicChunkUpdate:%1,%2,%3,%4").arg(group).arg(done).arg(total).arg(int(state)));
        },
        direct);
    connect(
        protocol, &ContentProtocolPackage::DynamicChunkError, this,
        [record](int group, int error) { record(QStringLiteral("DynamicChunkError:%1,%2").arg(group).arg(error)); },
        direct);
    connect(
        protocol, &ContentProtocolPackage::DynamicRequiredPortionSizeComputed, this,
        [record](qint64 size) { record(QStringLiteral("DynamicRequiredPortionSizeComputed:%1").arg(size)); }, direct);
    connect(
        protocol, &ContentProtocolPackage::DynamicChunkReadyToInstall, this,
        [record](int group) { record(QStringLiteral("DynamicChunkReadyToInstall:%1").arg(group)); }, direct);
    connect(
        protocol, &ContentProtocolPackage::DynamicChunkInstalled, this,
        [record](int group) { record(QStringLiteral("DynamicChunkInstalled:%1").arg(group)); }, direct);
}

SignalLog::~SignalLog()
{
    std::lock_guard<std::mutex> guard(mState->lock);
    mState->waker = nullptr;
}

void SignalLog::State::record(const QString& text)
{
    std::lock_guard<std::mutex> guard(lock);
    events.append(text);
    // By name and without arguments: nothing of ours crosses the threads inside Qt. Under the lock,
    // so that the recorder cannot go away meanwhile.
    if (waker)
        QMetaObject::invokeMethod(waker, "wake", Qt::QueuedConnection);
}

void SignalLog::wake()
{
    if (mWaiting)
        mWaiting->quit();
}

QStringList SignalLog::events() const
{
    std::lock_guard<std::mutex> guard(mState->lock);
    return mState->events;
}

void SignalLog::clear()
{
    std::lock_guard<std::mutex> guard(mState->lock);
    mState->events.clear();
}

bool SignalLog::has(const QString& prefix) const
{
    std::lock_guard<std::mutex> guard(mState->lock);
    for (const QString& event : mState->events)
        if (event.startsWith(prefix))
            return true;
    return false;
}

int SignalLog::count(const QString& prefix) const
{
    std::lock_guard<std::mutex> guard(mState->lock);
    int n = 0;
    for (const QString& event : mState->events)
        n += event.startsWith(prefix) ? 1 : 0;
    return n;
}

bool SignalLog::waitFor(const QString& prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A wake posted before the loop starts is delivered inside it; one for an event already seen
    // only sends the loop round once more.
    while (!has(prefix)) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(deadline.remainingTime()) + 1, &loop, &QEventLoop::quit);
        mWaiting = &loop;
        loop.exec();
        mWaiting = nullptr;
    }
    return true;
}

namespace {

// A call handed to another thread is written here and read there, ordered by Qt's event queue,
// which ThreadSanitizer cannot see: the post, and the call before it reads or frees what it
// carries, take this lock. Recursive: the poster's moved-from copy ends under it.
std::recursive_mutex& postLock()
{
    static std::recursive_mutex lock;
    return lock;
}

struct Call {
    std::function<void()> body;
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
};

class PostedCall {
public:
    explicit PostedCall(std::shared_ptr<Call> call) : mCall(std::move(call)) {}
    PostedCall(PostedCall&&) = default;
    ~PostedCall() { handOver(); }

    void operator()() const
    {
        handOver();
        mCall->body();
        std::lock_guard<std::mutex> guard(mCall->lock);
        mCall->done = true;
        mCall->doneSignal.notify_all();
    }

private:
    static void handOver() { std::lock_guard<std::recursive_mutex> post(postLock()); }

    std::shared_ptr<Call> mCall;
};

// Runs `body` on the thread of `target` and waits for it, as a blocking queued call would, but
// through a wait ThreadSanitizer sees.
void runOnThreadOf(QObject* target, std::function<void()> body)
{
    const auto call = std::make_shared<Call>();
    call->body = std::move(body);
    {
        std::lock_guard<std::recursive_mutex> post(postLock());
        QMetaObject::invokeMethod(target, PostedCall(call), Qt::QueuedConnection);
    }
    std::unique_lock<std::mutex> guard(call->lock);
    call->doneSignal.wait(guard, [&] { return call->done; });
}

} // namespace

void onProtocolThread(QObject* protocol, const std::function<void()>& body)
{
    runOnThreadOf(protocol, body);
}

void destroyProtocol(QObject* protocol)
{
    runOnThreadOf(protocol, [protocol] { delete protocol; });
}

} // namespace DownloaderTest
