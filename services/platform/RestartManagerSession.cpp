#include "services/platform/RestartManagerSession.h"

#include "services/log/Logger.h"
#include "services/platform/RestartManagerHelper.h"

#include "oslayer/Files.h"
#include "oslayer/Processes.h"

namespace {

constexpr unsigned kListRoom = 10;

} // namespace

RestartManagerSession::RestartManagerSession()
{
    if (!RestartManagerHelper::init())
        return;
    std::u16string sessionKey;
    mLastError = oslayer::RmStartSession(&mSession, 0, sessionKey);
    mValid = mLastError == oslayer::ERROR_SUCCESS;
}

RestartManagerSession::~RestartManagerSession()
{
    if (mValid)
        oslayer::RmEndSession(mSession);
}

void RestartManagerSession::registerFile(const QString& path)
{
    // The whole path is registered: cut to a fixed buffer, a long path would name another file,
    // or none, and the holders of the real one would go unreported.
    mLastError = oslayer::RmRegisterResources(mSession, {path.toStdU16String()});
}

bool RestartManagerSession::getList(QList<EnvUtils::FileLockProcessInfo>& holders)
{
    unsigned needed = 0;
    unsigned returned = kListRoom;
    oslayer::RM_PROCESS_INFO entries[kListRoom];
    oslayer::DWORD reason = 0;
    mLastError = oslayer::RmGetList(mSession, &needed, &returned, entries, &reason);
    if (mLastError != oslayer::ERROR_SUCCESS) {
        LOG_ERROR << "RmGetList error " << mLastError;
        return false;
    }
    mRebootReason = reason;
    LOG_WARNING << "RmGetList returned " << returned << " (" << needed << " needed) Reason: " << reason << "("
                << RestartManagerHelper::rebootReasonText(reason) << ")";
    for (unsigned i = 0; i < returned; ++i)
        appendListedHolder(i, entries[i], holders);
    return true;
}

QString RestartManagerSession::rebootReasonText() const
{
    return RestartManagerHelper::rebootReasonText(mRebootReason);
}

void RestartManagerSession::appendListedHolder(unsigned index, const oslayer::RM_PROCESS_INFO& entry,
                                               QList<EnvUtils::FileLockProcessInfo>& holders)
{
    const QString typeText = RestartManagerHelper::appTypeText(entry.ApplicationType);
    const QString appName = QString::fromStdU16String(entry.strAppName);
    LOG_DEBUG << index << ".ApplicationType =" << static_cast<unsigned>(entry.ApplicationType) << " (" << typeText << ")";
    LOG_DEBUG << index << ".strAppName =" << appName;
    LOG_DEBUG << index << ".Process.dwProcessId =" << entry.Process.dwProcessId;
    const oslayer::ProcessHandle process =
        oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, entry.Process.dwProcessId);
    if (!process.isValid())
        return;
    oslayer::FILETIME created, exited, kernel, user;
    // A different start time means the id now belongs to another process.
    if (!oslayer::GetProcessTimes(process, created, exited, kernel, user) ||
        oslayer::CompareFileTime(created, entry.Process.ProcessStartTime) != 0)
        return;
    char16_t image[oslayer::MAX_PATH] = {};
    oslayer::DWORD length = oslayer::MAX_PATH;
    if (!oslayer::QueryFullProcessImageNameW(process, 0, image, &length) || length == 0)
        return;
    const QString path = QString::fromUtf16(image, static_cast<int>(length));
    LOG_DEBUG << "  = " << index << path;
    holders.append({path, appName, typeText, static_cast<int>(entry.Process.dwProcessId)});
}
