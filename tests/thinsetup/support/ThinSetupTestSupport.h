#pragma once
// What the setup's flow, folder and idle tests share: a switch parser made from a list of texts,
// and a thread-safe recorder of log statements.

#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "services/log/LogMsgType.h"
#include "tests/helpers/LogRecorder.h"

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
using LogRecorder = VelmarTest::LogRecorder;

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
