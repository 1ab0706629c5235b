// The two launches of processes on a user's session and the tokens they start with. Getting a
// session's token takes the TCB privilege, held only while the token is obtained.

#include "services/escalation/ProcessLaunch.h"

#include "services/escalation/TokenPrivilege.h"
#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Privileges.h"
#include "oslayer/Token.h"

#include <QDir>
#include <QFileInfo>

namespace Velmar {
namespace Escalation {

namespace {

// The TCB privilege, on for the object's life.
class TcbPrivilege {
public:
    TcbPrivilege()
    {
        oslayer::TokenHandle own;
        if (oslayer::OpenProcessToken(oslayer::GetCurrentProcess(), oslayer::TOKEN_ADJUST_PRIVILEGES, own))
            mHeld = SetTokenPrivilege(own, u"SeTcbPrivilege", true);
        if (!mHeld)
            LOG_ERROR << "Unable to get the TCB privilege.  Error: " << static_cast<int>(oslayer::GetLastError());
    }
    ~TcbPrivilege()
    {
        oslayer::TokenHandle own;
        if (mHeld && oslayer::OpenProcessToken(oslayer::GetCurrentProcess(), oslayer::TOKEN_ADJUST_PRIVILEGES, own))
            SetTokenPrivilege(own, u"SeTcbPrivilege", false);
    }
    TcbPrivilege(const TcbPrivilege&) = delete;
    TcbPrivilege& operator=(const TcbPrivilege&) = delete;
    bool held() const { return mHeld; }

private:
    bool mHeld = false;
};

// Steps 1. to 3. of both launches: the executable without quotes, the working folder, the log.
void prepareLaunch(QString& executable, const QString& arguments, QString& workingFolder, const QString& environment)
{
    executable.remove(QLatin1Char('"'));
    if (workingFolder.isEmpty()) {
        workingFolder = QDir::toNativeSeparators(QFileInfo(executable).absolutePath());
        LOG_EVENT << "No current directory specified, using: " << workingFolder;
    }
    // Names only: the caller's arguments and environment values may carry tokens or private paths.
    QStringList names;
    for (const QString& item : environment.split(QChar(0x1F), QString::SkipEmptyParts))
        if (item.contains(QLatin1Char('=')))
            names << item.section(QLatin1Char('='), 0, 0);
    LOG_EVENT << "Launching: " << executable << " with " << arguments.size() << " characters of arguments"
              << " Dir: " << workingFolder << " Environment names: " << names.join(QStringLiteral(", "));
}

// The elevated process shows on the caller's desktop, as a process started on the caller's
// session does.
void appendSessionDesktop(unsigned int callerProcessId, std::vector<std::u16string>& block)
{
    for (const std::u16string& item : oslayer::SessionDesktopEnvironment(callerProcessId))
        block.push_back(item);
}

} // namespace

oslayer::UserToken GetAdminTokenForCreateProcessAsUser(unsigned int callerProcessId, const QString& environment,
                                                       std::vector<std::u16string>& block)
{
    // 1.
    TcbPrivilege tcb;
    if (!tcb.held())
        return {};
    // 2. and 3.
    oslayer::UserToken caller;
    if (!oslayer::OpenProcessUserToken(callerProcessId, caller)) {
        LOG_ERROR << "Unable to open Velmar process. Error: " << static_cast<int>(oslayer::GetLastError());
        return {};
    }
    // 4. to 8. Administrators are root here: the caller's own account is the elevated one.
    if (caller.uid == 0) {
        LOG_EVENT << "Velmar user belongs to local administrators group.";
        if (!oslayer::CreateEnvironmentBlock(caller, block)) {
            LOG_ERROR << "Unable to create process environment block. Error: "
                      << static_cast<int>(oslayer::GetLastError());
            return {};
        }
        appendSessionDesktop(callerProcessId, block);
        ProcessEnvironmentVariables(environment, block, true);
        return caller;
    }
    // 9. The logon process of the caller's session runs as root; what it starts begins with
    // root's own base environment, never the caller's.
    LOG_EVENT << "Velmar user is not an admin.";
    oslayer::DWORD session = 0;
    if (!oslayer::ProcessIdToSessionId(callerProcessId, session)) {
        LOG_ERROR << "Unable to get Velmar process session ID. Error: " << static_cast<int>(oslayer::GetLastError());
        return {};
    }
    const oslayer::UserToken logon = oslayer::LogonProcessToken();
    if (!oslayer::CreateEnvironmentBlock(logon, block)) {
        LOG_ERROR << "Unable to create process environment block. Error: " << static_cast<int>(oslayer::GetLastError());
        return {};
    }
    appendSessionDesktop(callerProcessId, block);
    ProcessEnvironmentVariables(environment, block, true);
    return logon;
}

oslayer::UserToken GetNonAdminInteractiveSessionTokenForCreateProcessAsUser(const QString& environment,
                                                                            std::vector<std::u16string>& block)
{
    // 1.
    TcbPrivilege tcb;
    if (!tcb.held())
        return {};
    // 2.
    const int session = GetInteractiveSessionId();
    if (session == -1) {
        LOG_WARNING << "No interactive session found, can't spawn process.";
        return {};
    }
    LOG_EVENT << "Found active session id: " << session;
    // 3. and 4.
    oslayer::UserToken user;
    if (!oslayer::WTSQueryUserToken(static_cast<oslayer::DWORD>(session), user)) {
        LOG_ERROR << "Unable to query user token for session.";
        return {};
    }
    // 5.
    if (!oslayer::CreateEnvironmentBlock(user, block)) {
        LOG_ERROR << "Unable to create process environment block. Error: " << static_cast<int>(oslayer::GetLastError());
        return {};
    }
    ProcessEnvironmentVariables(environment, block, user.uid == 0);
    // 6.
    LOG_EVENT << "Got primary token.";
    return user;
}

bool LaunchProcessElevatedFromService(unsigned int callerProcessId, QString executable, QString arguments,
                                      QString workingFolder, QString environment, unsigned int* processId,
                                      int imageFd, uid_t requester)
{
    // 1. to 3.
    prepareLaunch(executable, arguments, workingFolder, environment);
    // 4.
    std::vector<std::u16string> block;
    const oslayer::UserToken token = GetAdminTokenForCreateProcessAsUser(callerProcessId, environment, block);
    if (!token.isValid()) {
        LOG_ERROR << "Unable to get token for CreateProcessAsUser.";
        return false;
    }
    NameRequester(block, token.uid == 0 ? requester : 0);
    // 5.
    return LaunchProcessWithToken(token, executable, arguments, workingFolder, block, processId, imageFd);
}

bool LaunchProcessNonElevatedOnInteractiveSession(QString executable, QString arguments, QString workingFolder,
                                                  QString environment, unsigned int* processId, uid_t requester)
{
    prepareLaunch(executable, arguments, workingFolder, environment);
    std::vector<std::u16string> block;
    oslayer::UserToken token;
    if (requester == 0) {
        token = GetNonAdminInteractiveSessionTokenForCreateProcessAsUser(environment, block);
    } else {
        // An ordinary account's request starts a process of that account, never another's.
        token.uid = requester;
        if (!oslayer::CreateEnvironmentBlock(token, block))
            token = oslayer::UserToken();
        else
            ProcessEnvironmentVariables(environment, block, false);
    }
    if (!token.isValid()) {
        LOG_ERROR << "Unable to get token for CreateProcessAsUser.";
        return false;
    }
    return LaunchProcessWithToken(token, executable, arguments, workingFolder, block, processId);
}

} // namespace Escalation
} // namespace Velmar
