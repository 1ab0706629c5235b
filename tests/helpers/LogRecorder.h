#pragma once
// The log statements made while a recorder lives, from any thread, for tests that check what an
// operation logs.
//
// The logger calls the recorder on whichever thread logs. A call that Qt has already started when
// the recorder disconnects can still run after the recorder is gone, so the statements live in a
// record that the connection shares: such a late call writes to the record, never to a dead
// recorder, and the record goes with the last of the two.

#include "services/log/Logger.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace VelmarTest {

class LogRecorder {
public:
    using Statement = std::pair<Velmar::Services::LogMsgType, QString>;

    LogRecorder()
    {
        // Not under the lock: logging takes the logger's lock first.
        Velmar::Services::Logger* const logger = Velmar::Services::Logger::Instance();
        std::shared_ptr<Record> record = mRecord;
        std::lock_guard<std::mutex> connecting(connectLock());
        mConnection = QObject::connect(
            logger, &Velmar::Services::Logger::onNewLogEntry,
            [record](Velmar::Services::LogMsgType level, const QString&, const QString& message,
                     const QString&, int) {
                {
                    std::lock_guard<std::mutex> connected(connectLock());
                }
                std::lock_guard<std::mutex> lock(record->lock);
                record->statements.emplace_back(level, message);
                record->logged.notify_all();
            });
    }
    ~LogRecorder()
    {
        QObject::disconnect(mConnection);
        // A statement recorded before the disconnect is ordered before the record's release here by
        // the record's lock: Qt lets go of its copy of the record under locks of its own.
        std::lock_guard<std::mutex> recorded(mRecord->lock);
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<Statement> statements() const
    {
        std::lock_guard<std::mutex> lock(mRecord->lock);
        return mRecord->statements;
    }

    // The statements so far, which the recorder then forgets.
    std::vector<Statement> take()
    {
        std::lock_guard<std::mutex> lock(mRecord->lock);
        return std::exchange(mRecord->statements, {});
    }

    QStringList messages(Velmar::Services::LogMsgType level) const
    {
        QStringList out;
        for (const Statement& statement : statements())
            if (statement.first == level)
                out << statement.second;
        return out;
    }

    int count(Velmar::Services::LogMsgType level, const QString& message) const
    {
        int n = 0;
        for (const Statement& statement : statements())
            n += statement.first == level && statement.second == message;
        return n;
    }

    int countStartingWith(const QString& prefix) const
    {
        int n = 0;
        for (const Statement& statement : statements())
            n += statement.second.startsWith(prefix);
        return n;
    }

    bool anyContains(const QString& text) const
    {
        for (const Statement& statement : statements())
            if (statement.second.contains(text))
                return true;
        return false;
    }

    // The messages in order that start with one of `prefixes`.
    std::vector<QString> matching(const std::vector<QString>& prefixes) const
    {
        std::vector<QString> found;
        for (const Statement& statement : statements())
            for (const QString& prefix : prefixes)
                if (statement.second.startsWith(prefix)) {
                    found.push_back(statement.second);
                    break;
                }
        return found;
    }

    // Waits until `message` was logged (from any thread), at most 20 s; whether it was.
    bool waitFor(const QString& message) const
    {
        std::unique_lock<std::mutex> lock(mRecord->lock);
        return mRecord->logged.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const Statement& statement : mRecord->statements)
                if (statement.second == message)
                    return true;
            return false;
        });
    }

private:
    // Qt publishes a new connection under its own lock, which ThreadSanitizer cannot see: the
    // connect, and each call before it reads the record, take this one.
    static std::mutex& connectLock()
    {
        static std::mutex lock;
        return lock;
    }

    struct Record {
        std::mutex lock;
        std::condition_variable logged;
        std::vector<Statement> statements;
    };

    std::shared_ptr<Record> mRecord = std::make_shared<Record>();
    QMetaObject::Connection mConnection;
};

} // namespace VelmarTest
