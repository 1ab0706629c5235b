#pragma once
// What the restricted access mode tests share: the flag file's place and a log recorder.

#include "tests/helpers/LogRecorder.h"
#include "tests/helpers/TestEnvironment.h"

#include <QString>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace RestrictedAccessTest {

using Entries = std::vector<std::pair<Velmar::Services::LogMsgType, QString>>;

using LogRecorder = VelmarTest::LogRecorder;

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
