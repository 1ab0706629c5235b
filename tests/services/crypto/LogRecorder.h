#pragma once
// Records the log statements made while it lives, for tests that check what an operation logs.

#include "services/log/Logger.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

#include <utility>
#include <vector>

class LogRecorder {
public:
    LogRecorder()
    {
        mConnection = QObject::connect(
            Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry,
            [this](Velmar::Services::LogMsgType level, const QString&, const QString& message,
                   const QString&, int) {
                QMutexLocker lock(&mMutex);
                mEntries.emplace_back(level, message);
            });
    }
    ~LogRecorder() { QObject::disconnect(mConnection); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<std::pair<Velmar::Services::LogMsgType, QString>> take()
    {
        QMutexLocker lock(&mMutex);
        return std::exchange(mEntries, {});
    }

private:
    QMetaObject::Connection mConnection;
    QMutex mMutex;
    std::vector<std::pair<Velmar::Services::LogMsgType, QString>> mEntries;
};
