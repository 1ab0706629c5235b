#include "oslayer/Token.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace oslayer {

namespace {

std::atomic<bool> gLimitedForTest {false};

bool effectiveUidOf(pid_t pid, uid_t& uid)
{
    std::string status;
    if (ReadWholeFile("/proc/" + std::to_string(pid) + "/status", status) != ERROR_SUCCESS)
        return false;
    const auto at = status.find("\nUid:");
    unsigned real = 0, effective = 0;
    if (at == std::string::npos || std::sscanf(status.c_str() + at + 5, "%u %u", &real, &effective) != 2)
        return false;
    uid = static_cast<uid_t>(effective);
    return true;
}

bool checkToken(const TokenHandle& token)
{
    if (!token.isValid())
        SetLastError(ERROR_INVALID_HANDLE);
    return token.isValid();
}

} // namespace

bool OpenProcessToken(const ProcessHandle& process, DWORD, TokenHandle& token)
{
    token.close();
    if (!process.isValid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    uid_t uid = ::geteuid();
    if (process.processId() != static_cast<DWORD>(::getpid()) &&
        (!effectiveUidOf(static_cast<pid_t>(process.processId()), uid) || !process.isAlive())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    token.m_uid = uid;
    token.m_valid = true;
    return true;
}

bool GetTokenInformation(const TokenHandle& token, TOKEN_ELEVATION_TYPE& type)
{
    if (!checkToken(token))
        return false;
    if (gLimitedForTest)
        type = TokenElevationTypeLimited;
    else
        type = token.uid() == 0 ? TokenElevationTypeFull : TokenElevationTypeDefault;
    return true;
}

bool GetTokenInformation(const TokenHandle& token, TOKEN_ELEVATION& elevation)
{
    if (!checkToken(token))
        return false;
    elevation.TokenIsElevated = token.uid() == 0 ? 1 : 0;
    return true;
}

bool GetTokenInformation(const TokenHandle& token, Sid& user)
{
    if (!checkToken(token))
        return false;
    user = SidForUid(token.uid());
    return true;
}

bool CheckTokenMembership(const TokenHandle* token, const Sid& sid, bool& isMember)
{
    TokenHandle own;
    if (!token) {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own))
            return false;
        token = &own;
    }
    if (!checkToken(*token))
        return false;
    const uid_t uid = token->uid();
    isMember = sid == SidEveryone() || sid == SidAuthenticatedUsers() || sid == SidUsers() ||
               (uid == 0 && sid == SidAdministrators()) || sid == SidForUid(uid);
    return true;
}

bool IsUserAnAdmin()
{
    bool member = false;
    return CheckTokenMembership(nullptr, SidAdministrators(), member) && member;
}

void SetLimitedElevationTypeForTest(bool limited) { gLimitedForTest = limited; }

} // namespace oslayer
