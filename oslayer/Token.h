#pragma once
// Process tokens: who a process runs as and whether it is elevated. Elevated means effective uid
// 0; a token's user is the SID of its effective uid (see Sid.h) and its groups are Everyone,
// Authenticated Users, Users, and Administrators for root.

#include "oslayer/Processes.h"
#include "oslayer/Sid.h"
#include "oslayer/WinError.h"

#include <sys/types.h>

namespace oslayer {

constexpr DWORD TOKEN_QUERY = 0x0008;

enum TOKEN_ELEVATION_TYPE : DWORD {
    TokenElevationTypeDefault = 1,
    TokenElevationTypeFull = 2,
    TokenElevationTypeLimited = 3,
};

struct TOKEN_ELEVATION {
    DWORD TokenIsElevated = 0;
};

class TokenHandle {
public:
    bool isValid() const { return m_valid; }
    uid_t uid() const { return m_uid; }
    void close() { m_valid = false; }

private:
    friend bool OpenProcessToken(const ProcessHandle&, DWORD, TokenHandle&);
    uid_t m_uid = 0;
    bool m_valid = false;
};

// The token of the calling process or of another one (its effective uid from /proc/<pid>/status).
bool OpenProcessToken(const ProcessHandle& process, DWORD desiredAccess, TokenHandle& token);

// TokenElevationType: Full (2) for root, Default (1) otherwise; Limited (3) for every token while
// a test asks for it through SetLimitedElevationTypeForTest.
bool GetTokenInformation(const TokenHandle& token, TOKEN_ELEVATION_TYPE& type);
// TokenElevation: elevated exactly for root (the test hook does not change it).
bool GetTokenInformation(const TokenHandle& token, TOKEN_ELEVATION& elevation);
// TokenUser.
bool GetTokenInformation(const TokenHandle& token, Sid& user);

// Whether the token (the calling process's when null) holds `sid` as its user or a group.
bool CheckTokenMembership(const TokenHandle* token, const Sid& sid, bool& isMember);

// The shell's administrator test: the calling process is in Administrators.
bool IsUserAnAdmin();

// Test hook: makes the elevation type of every token read as Limited (a user who could be
// elevated but is not), to exercise that branch of callers. It only ever takes rights away:
// TokenElevation and group membership stay as they are.
void SetLimitedElevationTypeForTest(bool limited);

} // namespace oslayer
