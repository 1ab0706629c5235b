// The process commands that start programs: ExecuteProcess and
// ExecuteNonElevatedInteractiveProcess.
//
// ExecuteProcess starts only files the maker signed. The file is opened once, with the
// requester's rights and without a link on the way, and the file that runs is the file that was
// checked: root runs only programs that no other account could have chosen or changed, so a
// program in a folder that is root's alone (up to "/") is checked and started where it is, through
// that descriptor; any other (the user's download folder, the hand-off folders every account may
// write) is first copied from the descriptor into a folder of root's own, and that copy is what is
// checked and started, so that neither a writer of the original nor anything beside it (its
// folder's libraries and plug-ins) comes with it. Root takes no lease on the caller's file: a
// lease's break signals its holder, which any account that may open the file for writing can do.
//
// For an account other than the service's own, root starts only what the product's flows ask of
// it: the setup restarting itself elevated ("/Elevated" and the install switches its elevated copy
// reads back). The maker signs every program of the product, the service's own with its install,
// removal and access-mode switches among them, and any account can name any of them with any
// arguments; so the program is known by the name its signed version data gives it, and its
// arguments by the one form that flow sends.

#include "services/escalation/CommandProcessorWin.h"

#include "services/escalation/CommandError.h"
#include "services/escalation/ProcessLaunch.h"
#include "services/escalation/ProgramName.h"
#include "services/escalation/StartedProcesses.h"
#include "services/crypto/CryptoService.h"
#include "services/log/Logger.h"

#include "oslayer/ConfinedPath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Files.h"
#include "oslayer/HexDigit.h"
#include "oslayer/Impersonation.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/RootOnlyPath.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/UserProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <signal.h>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Escalation {

namespace {

const QString kNeverStarted = QStringLiteral("YarroProxyInstaller.exe");

// Opens the program with the requester's rights. The requester opens it (root never opens for a
// caller what the caller could not, and an answer tells no account more about a path than it could
// learn itself): every folder from "/" entered without a link, and anything but a regular file
// refused before an open that could wait, so a FIFO at the name holds nobody. Root then takes the
// file the requester opened, and the layer's share mode keeps the project's own handles out.
bool lockForStart(const QString& target, uid_t requester, oslayer::FileHandle& lock)
{
    const std::string path = target.toStdString();
    oslayer::UniqueFd opened;
    const oslayer::DWORD result = oslayer::OpenRegularFileForReadingAs(requester, path, opened);
    if (result != oslayer::ERROR_SUCCESS || !opened.isValid()) {
        oslayer::SetLastError(result != oslayer::ERROR_SUCCESS ? result : oslayer::ERROR_GEN_FAILURE);
        return false;
    }
    lock = oslayer::CreateFileW(u"/proc/self/fd/" + QString::number(opened.get()).toStdU16String(),
                                oslayer::GENERIC_READ, oslayer::FILE_SHARE_READ, oslayer::OPEN_EXISTING,
                                oslayer::FILE_ATTRIBUTE_NORMAL);
    if (!lock.valid())
        return false;
    oslayer::BY_HANDLE_FILE_INFORMATION information;
    if (!oslayer::GetFileInformationByHandle(lock, information) || !information.isRegularFile) {
        oslayer::SetLastError(oslayer::ERROR_SHARING_VIOLATION);
        lock.Close();
        return false;
    }
    return true;
}

// The one program root starts for another account, by the name in its signed version data.
const char kElevatedSetupName[] = "VelmarThinSetupInternal.exe";
const char kElevatedSwitch[] = "/Elevated";

// What the value of each switch of the elevated copy's command line may be.
enum class ValueForm {
    Flag,        // "true" or "false"
    Port,        // a port number
    Word,        // a locale or version: letters, digits, '.', '_' and '-'
    Text,        // any text (the elevated copy checks the install folder itself)
    StagedFiles, // the staged files' list: its SHA-256 in hex, ':' and its path
};

struct ElevatedSwitch {
    const char* name;
    ValueForm form;
};

// The switches that the setup gives its elevated copy after "/Elevated", written as it writes them.
const ElevatedSwitch kElevatedSwitches[] = {
    {"InstallPath", ValueForm::Text},      {"locale", ValueForm::Word},        {"Version", ValueForm::Word},
    {"DesktopShortcut", ValueForm::Flag},  {"StartShortcut", ValueForm::Flag}, {"Autostart", ValueForm::Flag},
    {"Autopatch", ValueForm::Flag},        {"Autoupdate", ValueForm::Flag},    {"TelemOO", ValueForm::Flag},
    {"Beta", ValueForm::Flag},             {"IsBetaBuild", ValueForm::Flag},   {"UIPort", ValueForm::Port},
    {"StagedFiles", ValueForm::StagedFiles},
};

constexpr int kMaxWordLength = 64;
constexpr int kDigestHexLength = 64;
constexpr unsigned kMaxPort = 65535;

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool isWordCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           isDigit(c) || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-');
}

bool isHexDigit(QChar c)
{
    return c.unicode() < 0x80 && oslayer::HexDigitValue(static_cast<unsigned char>(c.unicode())) >= 0;
}

bool valueFits(ValueForm form, const QString& value)
{
    switch (form) {
    case ValueForm::Flag:
        return value == QLatin1String("true") || value == QLatin1String("false");
    case ValueForm::Port:
        return !value.isEmpty() && value.size() <= 5 && std::all_of(value.begin(), value.end(), isDigit) &&
               value.toUInt() >= 1 && value.toUInt() <= kMaxPort;
    case ValueForm::Word:
        return value.size() <= kMaxWordLength && std::all_of(value.begin(), value.end(), isWordCharacter);
    case ValueForm::Text:
        return true;
    case ValueForm::StagedFiles:
        return value.size() > kDigestHexLength + 1 && value.at(kDigestHexLength) == QLatin1Char(':') &&
               std::all_of(value.begin(), value.begin() + kDigestHexLength, isHexDigit);
    }
    return false;
}

// Whether `arguments` (as the started program will see them, its own path left out) are the
// elevated copy's command line: "/Elevated", then each of its switches at most once, each with a
// value of its form. Otherwise `why` says what differs, naming no value (a caller's arguments may
// carry private paths).
bool isElevatedSetupCommandLine(const std::vector<std::u16string>& arguments, QString& why)
{
    if (arguments.empty() || QString::fromStdU16String(arguments.front()) != QLatin1String(kElevatedSwitch)) {
        why = QStringLiteral("its first argument is not %1").arg(QLatin1String(kElevatedSwitch));
        return false;
    }
    QSet<QString> seen;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const QString argument = QString::fromStdU16String(arguments[i]);
        const int colon = argument.indexOf(QLatin1Char(':'));
        const QString name = colon > 1 && argument.at(0) == QLatin1Char('/') ? argument.mid(1, colon - 1) : QString();
        const auto known = std::find_if(std::begin(kElevatedSwitches), std::end(kElevatedSwitches),
                                        [&name](const ElevatedSwitch& s) { return name == QLatin1String(s.name); });
        if (known == std::end(kElevatedSwitches)) {
            why = QStringLiteral("its argument %1 is not a switch of the elevated setup").arg(i + 1);
            return false;
        }
        if (seen.contains(name)) {
            why = QStringLiteral("its switch /%1 is given twice").arg(name);
            return false;
        }
        seen.insert(name);
        if (!valueFits(known->form, argument.mid(colon + 1))) {
            why = QStringLiteral("its switch /%1 has a value of another form").arg(name);
            return false;
        }
    }
    return true;
}

// Whether root starts the checked program open as `fd` with `arguments` for the requester: for the
// service's own account anything it may start itself, for any other account only the setup's
// elevated restart.
bool startsForRequester(uid_t requester, const QString& target, int fd, const QString& arguments, QString& why)
{
    if (requester == ::geteuid())
        return true;
    const QString name = OriginalProgramName(QStringLiteral("/proc/self/fd/%1").arg(fd));
    if (name.compare(QLatin1String(kElevatedSetupName), Qt::CaseInsensitive) != 0) {
        why = name.isEmpty() ? QStringLiteral("it is not the setup (its version data names no program)")
                             : QStringLiteral("it is not the setup (its version data names %1)").arg(name);
        return false;
    }
    // Split as the start splits it: the program's path in quotes, a blank, the arguments.
    std::vector<std::u16string> words = oslayer::CommandLineToArgvW(
        (QLatin1Char('"') + target + QStringLiteral("\" ") + arguments).toStdU16String());
    if (!words.empty())
        words.erase(words.begin());
    return isElevatedSetupCommandLine(words, why);
}

// Whether the program open as `fd` may be started as root where it is: the path still names that
// file, and the file and every folder up to "/" are root's alone.
bool startsInPlace(const QString& target, int fd, std::string& why)
{
    const std::string path = target.toStdString();
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        why = "the path no longer names the checked file";
        return false;
    }
    return oslayer::IsRootOnlyFile(path, &why);
}

// The copies of programs that root started, by the process that runs each; a copy goes once its
// process has ended.
std::mutex sCopiesLock;
std::map<pid_t, std::string> sCopies;

const char kCopiesFolder[] = "system/ElevatedStarts";

void removeCopyFolder(const std::string& folder)
{
    // A copy folder holds one file, named as the program it copies.
    oslayer::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.isValid()) {
        if (DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0))) {
            while (const dirent* entry = ::readdir(listing))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    ::unlinkat(dir.get(), entry->d_name, 0);
            ::closedir(listing);
        }
    }
    ::rmdir(folder.c_str());
}

void forgetEndedCopies()
{
    std::lock_guard<std::mutex> guard(sCopiesLock);
    for (auto it = sCopies.begin(); it != sCopies.end();) {
        if (::kill(it->first, 0) != 0 && errno == ESRCH) {
            removeCopyFolder(it->second);
            it = sCopies.erase(it);
        } else {
            ++it;
        }
    }
}

// Copies the checked program open as `source`, of `size` bytes when it was checked, into a fresh
// folder of root's own below the machine root, under its own file name, and opens the copy for
// reading as `copy`; `copyPath` names it. The Windows error otherwise: a file that has grown past
// `size` since its check is refused the moment a byte beyond it comes, so root never writes more
// than what was checked.
oslayer::DWORD copyForRoot(int source, off_t size, const QString& target, oslayer::UniqueFd& copy, QString& copyPath)
{
    const std::string base = oslayer::MachineRootPath(kCopiesFolder);
    if (!oslayer::CreateDirectories(base, 0700))
        return oslayer::ERROR_ACCESS_DENIED;
    std::string folder = base + "/XXXXXX";
    if (!::mkdtemp(&folder[0]))
        return oslayer::ErrnoToWinError(errno);
    std::string why;
    if (!oslayer::IsRootOnlyFolder(folder, &why)) {
        LOG_ERROR << "The folder for root's copies of programs is not root's alone: " << QString::fromStdString(why);
        ::rmdir(folder.c_str());
        return oslayer::ERROR_ACCESS_DENIED;
    }
    const QString name = target.section(QLatin1Char('/'), -1);
    const std::string file = folder + "/" + name.toStdString();
    oslayer::DWORD result = oslayer::ERROR_SUCCESS;
    {
        oslayer::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        char buffer[65536];
        off_t offset = 0;
        for (bool done = !out.isValid(); !done;) {
            const ssize_t got = ::pread(source, buffer, sizeof buffer, offset);
            if (got <= 0) {
                done = true;
                if (got < 0)
                    result = oslayer::ErrnoToWinError(errno);
                break;
            }
            if (got > size - offset) {
                result = oslayer::ERROR_INVALID_DATA;
                break;
            }
            for (ssize_t put = 0; put < got;) {
                const ssize_t wrote = ::write(out.get(), buffer + put, static_cast<size_t>(got - put));
                if (wrote <= 0) {
                    result = oslayer::ErrnoToWinError(errno);
                    done = true;
                    break;
                }
                put += wrote;
            }
            offset += got;
        }
        if (!out.isValid())
            result = oslayer::ErrnoToWinError(errno);
        else if (result == oslayer::ERROR_SUCCESS && ::fchmod(out.get(), 0755) != 0)
            result = oslayer::ErrnoToWinError(errno);
    }
    if (result == oslayer::ERROR_SUCCESS) {
        copy = oslayer::UniqueFd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!copy.isValid())
            result = oslayer::ErrnoToWinError(errno);
    }
    if (result != oslayer::ERROR_SUCCESS) {
        removeCopyFolder(folder);
        return result;
    }
    copyPath = QString::fromStdString(file);
    return oslayer::ERROR_SUCCESS;
}

// The folder root's program starts in. What a program finds by relative names (its data, its
// overrides) comes from there, so root takes the caller's folder only when no other account could
// have chosen or changed it: every folder up to "/" root's, none open to others, no link on the way.
// Any other folder (the caller's downloads or hand-off folder, where an honest setup names its own)
// gives way to the folder of the program that starts, which is root's alone.
QString rootWorkingFolder(const QString& asked, const QString& started)
{
    const QString own = QFileInfo(started).absolutePath();
    if (asked.isEmpty())
        return own;
    std::string why;
    // The check walks the cleaned text without following a link, so the child starts in exactly
    // that text: the asked one, with a link before a "..", could lead the kernel elsewhere.
    const QString cleaned = QDir::cleanPath(asked);
    if (oslayer::IsRootOnlyFolder(cleaned.toStdString(), &why))
        return cleaned;
    LOG_EVENT << "Starting in the program's own folder " << own << " rather than " << asked << " ("
              << QString::fromStdString(why) << ")";
    return own;
}

} // namespace

void CommandProcessorWin::clearLeftCopies()
{
    // A program still running from such a copy keeps running: the kernel holds its image. No link
    // below the folder is followed.
    if (::geteuid() == 0 && !oslayer::RemoveEntryNoFollow(oslayer::MachineRootPath(kCopiesFolder)))
        LOG_WARNING << "Unable to clear the folder of root's copies of programs";
}

QString CommandProcessorWin::processPath(const QString& path)
{
    // Paths of the process commands keep their form; only the separators and drive letters
    // become this system's.
    return QString::fromStdString(oslayer::MapWindowsPath(path.toStdString()));
}

bool CommandProcessorWin::shellExecuteProcess(QString exe, QString args, QString workDir, QString environment,
                                              unsigned int& pid, unsigned int& error, int imageFd)
{
    // 1. The service's own environment with the asked-for variables, for this one start: the
    // service itself keeps its environment as it is.
    std::vector<std::u16string> block;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& name : own.keys())
        block.push_back((name + QLatin1Char('=') + own.value(name)).toStdU16String());
    ProcessEnvironmentVariables(environment, block, ::geteuid() == 0);
    if (::geteuid() == 0) {
        KeepRootEnvironment(block);
        NameRequester(block, requester().uid);
    }
    // 2. and 3. The shell's start of a program in the caller's session, as this account.
    oslayer::UserToken self;
    self.uid = ::geteuid();
    oslayer::STARTUPINFOW startup;
    startup.imageFd = imageFd;
    oslayer::PROCESS_INFORMATION information;
    QString commandLine = QLatin1Char('"') + QString(exe).remove(QLatin1Char('"')) + QLatin1Char('"');
    if (!args.isEmpty())
        commandLine += QLatin1Char(' ') + args;
    if (!oslayer::CreateProcessAsUserW(self, commandLine.toStdU16String(), 0, &block, workDir.toStdU16String(), startup,
                                       information)) {
        error = oslayer::GetLastError();
        return false;
    }
    StartedProcesses::add(static_cast<pid_t>(information.dwProcessId));
    UpdateProcessDACL(oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, information.dwProcessId));
    pid = information.dwProcessId;
    return true;
}

int CommandProcessorWin::executeProcess()
{
    unsigned int pid = 0;
    // 1.
    if (mArguments.size() < 2) {
        doError(kCommandErrorInvalidCommand, QStringLiteral("CommandProcessor::ExecuteProcess: Invalid command."), false);
        mResponseText += QStringLiteral("0\n");
        return mCommandError;
    }
    // 2.
    const QString exe = processPath(fieldValue(1));
    const QString args = fieldValue(2);
    const QString workDir = fieldValue(3).isEmpty() ? QString() : processPath(fieldValue(3));
    const QString environment = fieldValue(4);
    const QString job = mArguments.size() >= 6 ? mArguments.at(5) : QString();
    // 3.
    const QString target = QString(exe).remove(QLatin1Char('"'));
    oslayer::FileHandle lock;
    QString refusal;
    if (target.contains(kNeverStarted, Qt::CaseInsensitive)) {
        LOG_ERROR << "YarroProxyInstaller.exe is not allowed to be called via the service: " << target;
        mSystemError = 0;
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::ExecuteProcess: Could not lock target for signature verification"),
                false);
    } else if (!lockForStart(target, requester().uid, lock)) {
        // 4.
        LOG_ERROR << "Unable to lock file for signature verification: " << target
                  << " Error: " << static_cast<int>(oslayer::GetLastError());
        mSystemError = 0;
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::ExecuteProcess: Could not lock target for signature verification"),
                true);
    } else {
        // 6. Where the program is not root's alone, a root-only copy of it is what is checked and
        // started.
        QString started = target;
        int imageFd = lock.fd();
        oslayer::UniqueFd copy;
        std::string why;
        oslayer::DWORD copied = oslayer::ERROR_SUCCESS;
        bool signedFile = true;
        if (::geteuid() == 0 && !startsInPlace(target, lock.fd(), why)) {
            // Root writes nothing for a file the maker did not sign: the requester's file is checked
            // first, through the descriptor it opened, and copied only then, never past the size
            // checked. The copy is checked again below, as the file may have changed in between.
            // The check refuses a file with a hole, or larger than any program, unread.
            forgetEndedCopies();
            struct stat checked {};
            if (::fstat(lock.fd(), &checked) != 0) {
                copied = oslayer::ErrnoToWinError(errno);
            } else {
                signedFile = Services::CryptoService::isValidYarroCertificate(
                    QStringLiteral("/proc/self/fd/%1").arg(lock.fd()));
            }
            if (copied == oslayer::ERROR_SUCCESS && signedFile)
                copied = copyForRoot(lock.fd(), checked.st_size, target, copy, started);
            if (copied == oslayer::ERROR_SUCCESS && signedFile) {
                LOG_EVENT << "Starting a copy of " << target << " in a folder of root's own: " << started << " ("
                          << QString::fromStdString(why) << ")";
                imageFd = copy.get();
            }
        }
        if (copied != oslayer::ERROR_SUCCESS) {
            LOG_ERROR << "Unable to copy " << target << " into a folder of root's own. Error: " << copied;
            mSystemError = static_cast<int>(copied);
            doError(kCommandErrorCommandFailed,
                    QStringLiteral("CommandProcessorWin::ExecuteProcess: Could not copy target for its start"), true);
        } else if (!signedFile ||
                   !Services::CryptoService::isValidYarroCertificate(QStringLiteral("/proc/self/fd/%1").arg(imageFd))) {
            // 5.
            LOG_ERROR << "Unable to execute non-Yarro signed file: " << target;
            mSystemError = 0;
            doError(kCommandErrorProcessInvalid,
                    QStringLiteral("CommandProcessorWin::ExecuteProcess: Non-Yarro signed file."), false);
        } else if (!startsForRequester(requester().uid, target, imageFd, args, refusal)) {
            LOG_ERROR << "Refusing to start " << target << " for account " << requester().uid << ": " << refusal;
            mSystemError = static_cast<int>(oslayer::ERROR_ACCESS_DENIED);
            doError(kCommandErrorCommandFailed,
                    QStringLiteral("CommandProcessorWin::ExecuteProcess: Not a start the service makes for this caller"),
                    true);
        } else {
            startChecked(started, args, ::geteuid() == 0 ? rootWorkingFolder(workDir, started) : workDir, environment,
                         job, imageFd, pid);
        }
        if (copy.isValid()) {
            const std::string folder = QFileInfo(started).absolutePath().toStdString();
            if (pid == 0) {
                removeCopyFolder(folder);
            } else {
                std::lock_guard<std::mutex> guard(sCopiesLock);
                sCopies[static_cast<pid_t>(pid)] = folder;
            }
        }
    }
    lock.Close();
    // 8.
    mResponseText += QString::number(static_cast<qulonglong>(pid), 16) + QLatin1Char('\n');
    return mCommandError;
}

void CommandProcessorWin::startChecked(const QString& exe, const QString& args, const QString& workDir,
                                       const QString& environment, const QString& job, int imageFd, unsigned int& pid)
{
    unsigned int error = 0;
    const bool asService = processExecutionMode();
    LOG_EVENT << "Starting " << exe << (asService ? " on the user's session (CreateProcessAsUserW)"
                                                  : " in the caller's session (ShellExecuteExW)");
    const bool started = asService ? createProcessOnUserSession(exe, args, workDir, environment, pid, error, imageFd)
                                   : shellExecuteProcess(exe, args, workDir, environment, pid, error, imageFd);
    if (!started) {
        pid = 0;
        mSystemError = static_cast<int>(error);
        doError(kCommandErrorCommandFailed,
                asService ? QStringLiteral("CommandProcessorWin::ExecuteProcess: CreateProcessAsUserW failed")
                          : QStringLiteral("CommandProcessorWin::ExecuteProcess: ShellExecuteExW failed"),
                true);
        return;
    }
    StartedProcesses::startedFor(static_cast<pid_t>(pid), requester().uid);
    // 7.
    if (!job.isEmpty())
        addToJob(job, pid);
    doSuccess();
}

void CommandProcessorWin::addToJob(const QString& name, unsigned int pid)
{
    const oslayer::JobHandle job = oslayer::CreateJobObjectW(name.toStdU16String());
    if (!job.isValid()) {
        LOG_WARNING << "Unable to open job " << name;
        return;
    }
    const oslayer::ProcessHandle process = oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
    if (!process.isValid()) {
        LOG_WARNING << "Unable to open process to add to job " << name;
        return;
    }
    if (!oslayer::AssignProcessToJobObject(job, process))
        LOG_WARNING << "Error: Unable to add process to job monitoring object. LastError: "
                    << static_cast<int>(oslayer::GetLastError());
}

} // namespace Escalation
} // namespace Velmar
