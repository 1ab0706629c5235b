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

SessionSignals::SessionSignals(IDownloadSession* session)
{
    const auto queued = Qt::QueuedConnection;
    connect(session, &IDownloadSession::initialized, this, [this](qint64 length) { add(entryOf("initialized", length)); },
            queued);
    connect(session, &IDownloadSession::shutdownComplete, this, [this] { add(entryOf("shutdownComplete")); }, queued);
    connect(
        session, &IDownloadSession::IDownloadSession_error, this,
        [this](const DownloadErrorInfo& error) {
            Entry entry = entryOf("error");
            entry.type = error.type;
            entry.code = error.code;
            entry.function = error.sourceFunction;
            add(entry);
        },
        queued);
    connect(session, &IDownloadSession::requestChunkAvailable, this, [this](RequestId id) { add(entryOf("chunk", id)); },
            queued);
    connect(
        session, &IDownloadSession::requestError, this,
        [this](RequestId id, qint32 type, qint32 code) {
            Entry entry = entryOf("requestError", id);
            entry.type = type;
            entry.code = code;
            add(entry);
        },
        queued);
    connect(session, &IDownloadSession::requestPostponed, this, [this](RequestId id) { add(entryOf("postponed", id)); },
            queued);
    connect(
        session, &IDownloadSession::priorityQueueOrderUpdate, this,
        [this](const QVector<int>& order) {
            Entry entry = entryOf("order");
            entry.order = order;
            add(entry);
        },
        queued);
}

void SessionSignals::add(Entry entry)
{
    mEntries.append(std::move(entry));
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
    int n = 0;
    for (const Entry& entry : mEntries)
        n += entry.name == name;
    return n;
}

QVector<SessionSignals::Entry> SessionSignals::entries(const QString& name) const
{
    QVector<Entry> out;
    for (const Entry& entry : mEntries)
        if (name.isEmpty() || entry.name == name)
            out.append(entry);
    return out;
}

} // namespace DownloaderTest
