// The lock-owner queries of EnvUtils.

#include "services/platform/EnvUtils.h"

#include "services/log/Logger.h"
#include "services/platform/NtQueryInformation.h"
#include "services/platform/RestartManagerSession.h"

bool EnvUtils::GetFileInUseDetails(const QString& path, QString& rebootReason, QString& summary,
                                   QList<FileLockProcessInfo>& holders)
{
    // 1.
    if (IsWindowsXP())
        return false;
    // 2. The session.
    RestartManagerSession session;
    if (!session.isValid()) {
        LOG_ERROR << "Invalid Restart Manager session ; Error = " << session.lastError();
        return false;
    }
    // 3. The file; a failed registration shows in the list call.
    session.registerFile(path);
    // 4. The holders.
    if (!session.getList(holders)) {
        LOG_ERROR << "Unable to getList from Restart Manager session ; Error = " << session.lastError();
        return false;
    }
    // 5.
    rebootReason = session.rebootReasonText();
    // 6.
    if (!holders.isEmpty()) {
        summary = QStringLiteral("File in use by %1 processes.").arg(holders.size());
        for (int n = 0; n < holders.size(); ++n)
            summary += QStringLiteral(" (%1: %2)").arg(QString::number(n + 1), holders[n].toString());
    }
    // 7. The session ends with the object.
    return true;
}

bool EnvUtils::GetFileInUseDetails(const QString& path, QList<FileLockProcessInfo>& holders)
{
    if (IsWindowsXP())
        return false;
    NtQueryInformation query;
    return query.getLockingProcessList(path, holders);
}
