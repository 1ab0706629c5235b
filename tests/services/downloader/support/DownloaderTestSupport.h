#pragma once
// Shared by the downloader tests: the log statements made while an object lives, and a table of
// host names that answers the downloader's look-ups instead of the system resolver.

#include "services/log/LogMsgType.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace DownloaderTest {

class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    QStringList messages(Velmar::Services::LogMsgType level) const;

private:
    QObject mReceiver;
    mutable std::mutex mLock;
    std::vector<std::pair<Velmar::Services::LogMsgType, QString>> mStatements;
};

// Answers every downloader look-up while it lives: a name in the table gets its addresses (or its
// error); any other name HostNotFound. Counts the look-ups.
class ScopedHostTable {
public:
    ScopedHostTable();
    ~ScopedHostTable();

    void add(const QString& host, const QList<QHostAddress>& addresses);
    void addError(const QString& host, QHostInfo::HostInfoError error);
    int calls() const { return mCalls.load(); }

private:
    struct Answer {
        QList<QHostAddress> addresses;
        QHostInfo::HostInfoError error = QHostInfo::NoError;
    };
    std::mutex mLock;
    QMap<QString, Answer> mTable;
    std::atomic<int> mCalls {0};
};

} // namespace DownloaderTest
