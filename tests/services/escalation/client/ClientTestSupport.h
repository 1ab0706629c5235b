#pragma once
// What the client's test files share.

#include "services/escalation/EscalationClientWin.h"
#include "services/log/LogMsgType.h"

#include <QString>

#include <utility>
#include <vector>

namespace EscalationTest {

using LogEntries = std::vector<std::pair<Velmar::Services::LogMsgType, QString>>;

inline bool logged(const LogEntries& entries, Velmar::Services::LogMsgType level, const QString& text)
{
    for (const auto& entry : entries)
        if (entry.first == level && entry.second.contains(text))
            return true;
    return false;
}

// The client with its in-process operations reachable.
class OpenClient : public Velmar::Escalation::EscalationClientWin {
public:
    using EscalationClientWin::closeProcessInternal;
    using EscalationClientWin::createDirectoryFallback;
    using EscalationClientWin::executeProcessInternal;
    using EscalationClientWin::getSystemErrorText;
    using EscalationClientWin::terminateProcessInternal;
};

// Restores the process-wide switch of the service after a case.
class GlobalEnable {
public:
    explicit GlobalEnable(bool value) { Velmar::Escalation::IEscalationClient::sGlobalEnableEscalationService = value; }
    ~GlobalEnable() { Velmar::Escalation::IEscalationClient::sGlobalEnableEscalationService = true; }
};

} // namespace EscalationTest
