#pragma once
// What the setup's flow, folder and idle tests share: a switch parser made from a list of texts,
// and a thread-safe recorder of log statements.

#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "services/log/LogMsgType.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ThinSetupTest {

// The switches of "VelmarThinSetupInternal" followed by `arguments`.
std::unique_ptr<Velmar::ThinSetup::ThinSetupArgsParser> switches(const std::vector<std::string>& arguments);

// The statements the logger announces while the recorder lives, from any thread.
class LogRecorder {
public:
    LogRecorder();
    std::vector<std::pair<Velmar::Services::LogMsgType, QString>> statements() const;
    // The messages in order that start with one of `prefixes`.
    std::vector<QString> matching(const std::vector<QString>& prefixes) const;
    int count(Velmar::Services::LogMsgType level, const QString& message) const;
    // Waits until `message` was logged (from any thread), at most 20 s; whether it was.
    bool waitFor(const QString& message) const;

private:
    QObject mReceiver;
    mutable std::mutex mLock;
    mutable std::condition_variable mLogged;
    std::vector<std::pair<Velmar::Services::LogMsgType, QString>> mStatements;
};

// A machine root that an ordinary user can reach (the build tree may be closed to it), prepared by
// root as a machine's is; the previous root is back when it ends.
class ReachableMachineRoot {
public:
    ReachableMachineRoot();
    ~ReachableMachineRoot();
    ReachableMachineRoot(const ReachableMachineRoot&) = delete;
    ReachableMachineRoot& operator=(const ReachableMachineRoot&) = delete;
    std::string at(const std::string& sub) const { return mPath + "/" + sub; }

private:
    std::string mPath;
    std::string mPrevious;
};

// Writes the value `name` under HKLM\Software\Velmar.
void setVelmarValue(const std::u16string& name, unsigned type, const std::u16string& text);

} // namespace ThinSetupTest
