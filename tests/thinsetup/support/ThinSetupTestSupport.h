#pragma once
// What the setup's flow, folder and idle tests share: a switch parser made from a list of texts,
// and a thread-safe recorder of log statements.

#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "services/log/LogMsgType.h"

#include <QObject>
#include <QString>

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

private:
    QObject mReceiver;
    mutable std::mutex mLock;
    std::vector<std::pair<Velmar::Services::LogMsgType, QString>> mStatements;
};

// Writes the value `name` under HKLM\Software\Velmar.
void setVelmarValue(const std::u16string& name, unsigned type, const std::u16string& text);

} // namespace ThinSetupTest
