#include "services/escalation/ProcessLaunch.h"

#include "services/escalation/StartedProcesses.h"
#include "services/log/Logger.h"

#include "oslayer/CallerEnvironment.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/RootVariable.h"


#include <iterator>

namespace Velmar {
namespace Escalation {

namespace {

constexpr int kMaxCommandLine = 1022;
const QChar kItemSeparator(0x1F);
constexpr oslayer::DWORD kCreationFlags =
    oslayer::CREATE_UNICODE_ENVIRONMENT | oslayer::NORMAL_PRIORITY_CLASS | oslayer::CREATE_NEW_CONSOLE;

// What a process of root takes from an environment: its account, the fixed search path, its
// desktop, its language and the machine it works on. Nothing else reaches it (no loader,
// plug-in, toolkit, converter or interpreter variable: LD_*, QT_*, QTWEBENGINE_*, GTK_*,
// GCONV_PATH, PYTHONPATH, …): an allow-list, since the names that steer a program's code grow
// with every library it loads.
const char* const kRootNames[] = {"HOME",    "USER", "LOGNAME",    "SHELL",  "PATH", "DISPLAY", "XAUTHORITY",
                                  "LANG",    "LANGUAGE", "TERM",   "VELMAR_MACHINE_ROOT", "VELMAR_HARDWARE_ROOT",
                                  oslayer::kRequesterVariable};
// Of those, what a caller may ask for a process of root: the language alone.
const char* const kRootNamesFromCaller[] = {"LANG", "LANGUAGE"};

bool isLocaleCategory(const QString& name)
{
    return oslayer::IsLocaleCategoryName(name.toStdString());
}

bool listed(const QString& name, const char* const* begin, const char* const* end)
{
    for (const char* const* at = begin; at != end; ++at)
        if (name == QLatin1String(*at))
            return true;
    return false;
}

bool mayReachRoot(const QString& name)
{
    return isLocaleCategory(name) || listed(name, std::begin(kRootNames), std::end(kRootNames));
}

// A language name never names a file: one with a "/" would make the C library load a locale
// from wherever it points.
bool mayCallerGiveRoot(const QString& name, const QString& value)
{
    return !value.contains(QLatin1Char('/')) &&
           (isLocaleCategory(name) || listed(name, std::begin(kRootNamesFromCaller), std::end(kRootNamesFromCaller)));
}

void setInBlock(std::vector<std::u16string>& block, const QString& name, const QString& value)
{
    const std::u16string prefix = (name + QLatin1Char('=')).toStdU16String();
    for (std::u16string& entry : block) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            entry = prefix + value.toStdU16String();
            return;
        }
    }
    block.push_back(prefix + value.toStdU16String());
}

} // namespace

void ProcessEnvironmentVariables(const QString& environment, std::vector<std::u16string>& block, bool forRoot)
{
    if (environment.isEmpty())
        return;
    for (const QString& item : environment.split(kItemSeparator)) {
        const QStringList parts = item.split(QLatin1Char('='));
        if (parts.size() != 2) {
            // The item's text may be a value: only a name before an "=" goes to the log.
            LOG_WARNING << "Couldn't split environment key/value pair of the variable: "
                        << (parts.size() > 2 ? parts.at(0) : QStringLiteral("(no name)"));
            continue;
        }
        if (forRoot && !mayCallerGiveRoot(parts.at(0), parts.at(1))) {
            LOG_WARNING << "Leaving out a variable that a process of root does not take from its caller: "
                        << parts.at(0);
            continue;
        }
        setInBlock(block, parts.at(0), parts.at(1));
    }
}

void KeepRootEnvironment(std::vector<std::u16string>& block)
{
    std::vector<std::u16string> kept;
    for (const std::u16string& entry : block) {
        const QString item = QString::fromStdU16String(entry);
        const QString name = item.section(QLatin1Char('='), 0, 0);
        if (mayReachRoot(name))
            kept.push_back(entry);
        else
            LOG_DEBUG << "Leaving out " << name << " of the environment of a process of root.";
    }
    block.swap(kept);
}

void NameRequester(std::vector<std::u16string>& block, uid_t requester)
{
    const std::u16string prefix = (QLatin1String(oslayer::kRequesterVariable) + QLatin1Char('=')).toStdU16String();
    std::vector<std::u16string> kept;
    for (const std::u16string& entry : block)
        if (entry.compare(0, prefix.size(), prefix) != 0)
            kept.push_back(entry);
    if (requester != 0)
        kept.push_back(prefix + QString::number(requester).toStdU16String());
    block.swap(kept);
}

bool UpdateProcessDACL(const oslayer::ProcessHandle& process)
{
    LOG_EVENT << "Any account may wait for process " << static_cast<unsigned>(process.processId())
              << "; its access needs no change.";
    return true;
}

int GetInteractiveSessionId()
{
    // 1.
    std::vector<oslayer::WTS_SESSION_INFOW> sessions;
    if (!oslayer::WTSEnumerateSessionsW(sessions)) {
        LOG_ERROR << "Unable to enumerate sessions.  Error: " << static_cast<int>(oslayer::GetLastError());
        return 0;
    }
    // 2. and 3.
    for (const oslayer::WTS_SESSION_INFOW& session : sessions) {
        oslayer::DWORD state = 0;
        if (!oslayer::WTSQuerySessionInformationW(session.SessionId, state)) {
            LOG_WARNING << "Unable to get session connect state for session id: "
                        << static_cast<int>(session.SessionId);
            continue;
        }
        if (state == oslayer::WTSActive)
            return static_cast<int>(session.SessionId);
    }
    return -1;
}

bool LaunchProcessWithToken(const oslayer::UserToken& token, const QString& executable, const QString& arguments,
                            const QString& workingFolder, const std::vector<std::u16string>& environmentBlock,
                            unsigned int* processId, int imageFd)
{
    // 1. A command line that does not fit the buffer is refused rather than cut.
    QString commandLine = QLatin1Char('"') + executable + QLatin1Char('"');
    if (!arguments.isEmpty())
        commandLine += QLatin1Char(' ') + arguments;
    if (commandLine.size() > kMaxCommandLine) {
        oslayer::SetLastError(oslayer::ERROR_FILENAME_EXCED_RANGE);
        LOG_ERROR << "Unable to launch new process, its command line is longer than " << kMaxCommandLine
                  << " characters.";
        return false;
    }
    // 2. and 3.
    std::vector<std::u16string> environment = environmentBlock;
    if (token.uid == 0)
        KeepRootEnvironment(environment);
    oslayer::STARTUPINFOW startup;
    startup.lpDesktop = u"winsta0\\default";
    startup.imageFd = imageFd;
    oslayer::PROCESS_INFORMATION information;
    if (!oslayer::CreateProcessAsUserW(token, commandLine.toStdU16String(), kCreationFlags, &environment,
                                       workingFolder.toStdU16String(), startup, information)) {
        // 4.
        LOG_ERROR << "Unable to launch new process. Error: " << static_cast<int>(oslayer::GetLastError());
        return false;
    }
    // 5.
    LOG_EVENT << "Successfully spawned process. PID: " << static_cast<unsigned>(information.dwProcessId);
    StartedProcesses::add(static_cast<pid_t>(information.dwProcessId));
    const oslayer::ProcessHandle process =
        oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, information.dwProcessId);
    UpdateProcessDACL(process);
    if (processId)
        *processId = information.dwProcessId;
    return true;
}

} // namespace Escalation
} // namespace Velmar
