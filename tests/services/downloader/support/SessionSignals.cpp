#include "SessionSignals.h"

#include "services/downloader/IDownloadSession.h"

#include <QEventLoop>
#include <QTimer>

using Velmar::Downloader::DownloadErrorInfo;
using Velmar::Downloader::IDownloadSession;

namespace DownloaderTest {

namespace {

SessionSignals::Entry entryOf(const char* name, qint64 value = 0)
{
    SessionSignals::Entry entry;
    entry.name = QString::fromLatin1(name);
    entry.value = value;
    return entry;
}

} // namespace

SessionSignals::SessionSignals(IDownloadSession* session) : mState(std::make_shared<State>())
{
    mState->waker = this;
    const std::shared_ptr<State> state = mState;
    const auto direct = Qt::DirectConnection; // on the emitting thread: see add()
    connect(
        session, &IDownloadSession::initialized, this,
        [state](qint64 length) { state->add(entryOf("initialized", length)); }, direct);
    connect(
        session, &IDownloadSession::shutdownComplete, this, [state] { state->add(entryOf("shutdownComplete")); },
        direct);
    connect(
        session, &IDownloadSession::IDownloadSession_error, this,
        [state](const DownloadErrorInfo& error) {
            Entry entry = entryOf("error");
            entry.type = error.type;
            entry.code = error.code;
            entry.function = error.sourceFunction;
            state->add(entry);
        },
        direct);
    connect(
        session, &IDownloadSession::requestChunkAvailable, this,
        [state](RequestId id) { state->add(entryOf("chunk", id)); }, direct);
    connect(
        session, &IDownloadSession::requestError, this,
        [state](RequestId id, qint32 type, qint32 code) {
            Entry entry = entryOf("requestError", id);
            entry.type = type;
            entry.code = code;
            state->add(entry);
        },
        direct);
    connect(
        session, &IDownloadSession::requestPostponed, this,
        [state](RequestId id) { state->add(entryOf("postponed", id)); }, direct);
    connect(
        session, &IDownloadSession::priorityQueueOrderUpdate, this,
        [state](const QVector<int>& order) {
            Entry entry = entryOf("order");
            entry.order = order;
            state->add(entry);
        },
        direct);
}

SessionSignals::~SessionSignals()
{
    std::lock_guard<std::mutex> guard(mState->lock);
    mState->waker = nullptr;
}

void SessionSignals::State::add(Entry entry)
{
    std::lock_guard<std::mutex> guard(lock);
    entries.append(std::move(entry));
    // By name and without arguments: nothing of ours crosses the threads inside Qt. Under the lock,
    // so that the recorder cannot go away meanwhile.
    if (waker)
        QMetaObject::invokeMethod(waker, "wake", Qt::QueuedConnection);
}

void SessionSignals::wake()
{
    emit added();
}

bool SessionSignals::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Checked after each delivered signal, which is the only thing that can change the answer.
    connect(this, &SessionSignals::added, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

bool SessionSignals::waitForCount(const QString& name, int count, int timeoutMs)
{
    return waitFor([this, name, count] { return this->count(name) >= count; }, timeoutMs);
}

int SessionSignals::count(const QString& name) const
{
    std::lock_guard<std::mutex> guard(mState->lock);
    int n = 0;
    for (const Entry& entry : mState->entries)
        n += entry.name == name;
    return n;
}

QVector<SessionSignals::Entry> SessionSignals::entries(const QString& name) const
{
    std::lock_guard<std::mutex> guard(mState->lock);
    QVector<Entry> out;
    for (const Entry& entry : mState->entries)
        if (name.isEmpty() || entry.name == name)
            out.append(entry);
    return out;
}

} // namespace DownloaderTest
