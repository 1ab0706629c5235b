#include "DownloaderTestSupport.h"

#include "services/downloader/HostLookup.h"
#include "services/log/Logger.h"

namespace DownloaderTest {

using Velmar::Services::Logger;
using Velmar::Services::LogMsgType;

LogRecorder::LogRecorder()
{
    QObject::connect(
        Logger::Instance(), &Logger::onNewLogEntry, &mReceiver,
        [this](LogMsgType level, const QString&, const QString& message, const QString&, int) {
            std::lock_guard<std::mutex> guard(mLock);
            mStatements.emplace_back(level, message);
        },
        Qt::DirectConnection);
}

LogRecorder::~LogRecorder() = default;

QStringList LogRecorder::messages(LogMsgType level) const
{
    std::lock_guard<std::mutex> guard(mLock);
    QStringList out;
    for (const auto& statement : mStatements)
        if (statement.first == level)
            out << statement.second;
    return out;
}

ScopedHostTable::ScopedHostTable()
{
    Velmar::Downloader::HostLookup::setResolverForTesting([this](const QString& host) {
        ++mCalls;
        std::lock_guard<std::mutex> guard(mLock);
        QHostInfo info;
        info.setHostName(host);
        const auto it = mTable.constFind(host);
        if (it == mTable.constEnd()) {
            info.setError(QHostInfo::HostNotFound);
            return info;
        }
        info.setError(it->error);
        info.setAddresses(it->addresses);
        return info;
    });
}

ScopedHostTable::~ScopedHostTable()
{
    Velmar::Downloader::HostLookup::setResolverForTesting({});
}

void ScopedHostTable::add(const QString& host, const QList<QHostAddress>& addresses)
{
    std::lock_guard<std::mutex> guard(mLock);
    mTable[host] = {addresses, QHostInfo::NoError};
}

void ScopedHostTable::addError(const QString& host, QHostInfo::HostInfoError error)
{
    std::lock_guard<std::mutex> guard(mLock);
    mTable[host] = {{}, error};
}

} // namespace DownloaderTest
