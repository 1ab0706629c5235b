#pragma once
// Starting processes for the service's callers on a user's session: elevated, or non-elevated
// with the interactive user's token, each with its own environment made for that one start.

#include "oslayer/Processes.h"
#include "oslayer/UserProcess.h"

#include <QString>

#include <sys/types.h>

namespace Velmar {
namespace Escalation {

// Elevated: the requester's own account when it is an administrator, else the logon process's
// (root), which then starts from root's own base environment. `imageFd`, when not -1, is the
// checked program, executed as it is.
bool LaunchProcessElevatedFromService(unsigned int callerProcessId, QString executable, QString arguments,
                                      QString workingFolder, QString environment, unsigned int* processId,
                                      int imageFd = -1);
// Non-elevated: the interactive user for an administrator's request, the requester itself for
// any other.
bool LaunchProcessNonElevatedOnInteractiveSession(QString executable, QString arguments, QString workingFolder,
                                                  QString environment, unsigned int* processId,
                                                  uid_t requester = 0);
bool LaunchProcessWithToken(const oslayer::UserToken& token, const QString& executable, const QString& arguments,
                            const QString& workingFolder, const std::vector<std::u16string>& environmentBlock,
                            unsigned int* processId, int imageFd = -1);
oslayer::UserToken GetAdminTokenForCreateProcessAsUser(unsigned int callerProcessId, const QString& environment,
                                                       std::vector<std::u16string>& block);
oslayer::UserToken GetNonAdminInteractiveSessionTokenForCreateProcessAsUser(const QString& environment,
                                                                            std::vector<std::u16string>& block);
int GetInteractiveSessionId();
// Adds the environment text's items (name=value, separated by U+001F) to `block` for one start;
// an item without exactly one "=" is logged and left out. For a process that runs as root the
// loader's and plug-in variables (LD_*, QT_*, PATH) are left out as well.
void ProcessEnvironmentVariables(const QString& environment, std::vector<std::u16string>& block, bool forRoot);
// Any account may wait for and query a process here; nothing to open.
bool UpdateProcessDACL(const oslayer::ProcessHandle& process);

} // namespace Escalation
} // namespace Velmar
