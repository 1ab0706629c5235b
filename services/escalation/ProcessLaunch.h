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
// checked program, executed as it is. `requester`: the account whose request this is, by the
// credentials of its message, which the program is told it acts for (NameRequester).
bool LaunchProcessElevatedFromService(unsigned int callerProcessId, QString executable, QString arguments,
                                      QString workingFolder, QString environment, unsigned int* processId,
                                      int imageFd, uid_t requester);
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
// an item without exactly one "=" is logged and left out. For a process that runs as root only
// the language's items (LANG, LANGUAGE, LC_*, with no "/" in the value) are taken.
void ProcessEnvironmentVariables(const QString& environment, std::vector<std::u16string>& block, bool forRoot);
// Keeps of a block for a process of root only the names root's processes take from any
// environment (account, fixed path, desktop, language, the machine root); the rest is left out.
void KeepRootEnvironment(std::vector<std::u16string>& block);
// Names in a block for a program that root starts as root the account `requester` it starts it
// for (none for root's own request): set here alone, over any item of that name the block held,
// so the program takes it as root's statement (oslayer::RequestingAccount).
void NameRequester(std::vector<std::u16string>& block, uid_t requester);
// Any account may wait for and query a process here; nothing to open.
bool UpdateProcessDACL(const oslayer::ProcessHandle& process);

} // namespace Escalation
} // namespace Velmar
