#pragma once
// What the restricted access mode tests share: the flag file's place and a log recorder.

#include "services/log/Logger.h"
#include "tests/helpers/TestEnvironment.h"

#include <QString>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace RestrictedAccessTest {

using Entries = std::vector<std::pair<Velmar::Services::LogMsgType, QString>>;

// The log statements made while it lives, from any thread.
class LogRecorder {
public:
    LogRecorder()
    {
        mConnection = QObject::connect(
            Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry,
            [this](Velmar::Services::LogMsgType level, const QString&, const QString& message, const QString&, int) {
                std::lock_guard<std::mutex> lock(mMutex);
                mEntries.emplace_back(level, message);
            });
    }
    ~LogRecorder() { QObject::disconnect(mConnection); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    Entries take()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::exchange(mEntries, {});
    }

private:
    QMetaObject::Connection mConnection;
    std::mutex mMutex;
    Entries mEntries;
};

inline std::string flagFile(const VelmarTest::ScopedMachineRoot& root)
{
    return root.at("C/ProgramData/Velmar/RestrictedAccessMode");
}

inline bool logged(const Entries& entries, Velmar::Services::LogMsgType level, const QString& text)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& entry) { return entry.first == level && entry.second == text; });
}

} // namespace RestrictedAccessTest
