#pragma once
// The setup's Windows operations: folders and shortcuts, deleting files that other processes
// hold, version resources, starting and ending processes, and permissions. Every operation that
// can fail returns a ThinSetupError by value (kNoError on success) with its context noted.

#include "ThinSetup/util/ThinSetupError.h"

#include "oslayer/Files.h"

#include <QString>
#include <QStringList>

namespace oslayer {
class ShellProcess;
class UniqueFd;
}

namespace Velmar {
namespace ThinSetup {

class PlatformHelpers {
public:
    PlatformHelpers() = delete;

    // Folders and shortcuts.
    static ThinSetupError createFolderPath(const QString& path);
    static ThinSetupError createShortcut(const QString& target, const QString& shortcutFile,
                                         const QString& description, const QString& workingFolder);
    static ThinSetupError createShortcutInternal(const QString& target, const QString& shortcutFile,
                                                 const QString& description, const QString& workingFolder);
    static QString getAllUsersDesktopLocation(ThinSetupError& error);
    static QString getAllUsersStartMenuShortcutsLocation(ThinSetupError& error);

    // Deleting files that others hold.
    static ThinSetupError deleteFileRobust(const QString& path);
    static ThinSetupError deletePathRobust(const QString& folder);
    static ThinSetupError getFileDeleteHandle(const QString& path, oslayer::FileHandle& handle);
    static ThinSetupError killProcess(qint64 processId);
    // Test hook: the wait between two attempts at the delete lock (250 ms; negative restores it).
    static void setDeleteLockRetryWaitForTest(int milliseconds);

    // Version resources.
    static ThinSetupError getBinaryVersionPC(const QString& path, QString& version);
    static ThinSetupError getBinaryVersionTagPC(const QString& path, const QString& name, QString& value);

    // The running setup and what a newer setup needs of its folder.
    static QString getThinSetupPath();
    static QString getThinSetupFolder();
    static void getRequiredHandoffFiles(QStringList& files, QStringList& folders);
    static bool isExcludedFromHandoff(const QString& relativePath);

    // Starting processes.
    static QString quoteArgument(const QString& text);
    static QStringList quoteArguments(const QStringList& arguments);
    static ThinSetupError launchExecutableWithArgs(const QString& executable, const QString& folder,
                                                   const QStringList& arguments, bool wait, bool elevate,
                                                   int& exitCode);
    // As launchExecutableWithArgs, for a program that must carry the publisher's signature: the
    // file is opened without following a link, must be a regular file whose signature verifies
    // (CryptoService::isValidYarroCertificate), and exactly the opened file is started. Otherwise
    // kInvalidCodeSignature naming the file, and nothing is started. `elevate` works only where no
    // launcher is needed (the caller is elevated already). Not waiting, `started` (when given)
    // gets the started program, to be waited for later.
    static ThinSetupError launchVerifiedExecutableWithArgs(const QString& executable, const QString& folder,
                                                           const QStringList& arguments, bool wait, bool elevate,
                                                           int& exitCode, oslayer::ShellProcess* started = nullptr);
    // launchVerifiedExecutableWithArgs, waiting, for the program `name` in the folder `relative`
    // (one plain name; empty: the folder itself) of the folder held open as `heldFolder`, which
    // `shownFolder` names for messages and the program's name. That folder must be this account's
    // alone (its own, entered without a link, not writable by group or others): it is reached
    // through the descriptor, never by a name, the program is opened through it and started in
    // it, so the program that runs and its working folder are those checked whatever any path
    // names meanwhile.
    static ThinSetupError launchVerifiedExecutableInFolder(int heldFolder, const QString& shownFolder,
                                                           const QString& relative, const QString& name,
                                                           const QStringList& arguments, int& exitCode);
    // The program at `executable` for this account to start: the program and every folder on its
    // way from "/" are root's or this account's and none lets another account change it
    // (oslayer::OpenTrustedProgram). `image` and `folder` get the program and its folder as
    // checked. Otherwise kLaunchExecutableFailed naming the program and why (ERROR_FILE_NOT_FOUND
    // when nothing stands there, else ERROR_ACCESS_DENIED).
    static ThinSetupError openAccountsProgram(const QString& executable, oslayer::UniqueFd& image,
                                              oslayer::UniqueFd& folder);
    // launchExecutableWithArgs, not waiting, of the program openAccountsProgram opened: exactly
    // that file is started, in that folder, whatever `executable` names by then.
    static ThinSetupError launchOpenedExecutableWithArgs(const QString& executable, const oslayer::UniqueFd& image,
                                                         const oslayer::UniqueFd& folder,
                                                         const QStringList& arguments);
    static ThinSetupError launchExecutableWithArgsUsingService(const QString& executable, const QString& folder,
                                                               const QStringList& arguments, int& exitCode);
    static ThinSetupError launchNonElevatedExecutableWithArgsUsingService(const QString& executable,
                                                                          const QString& folder,
                                                                          const QStringList& arguments);
    static ThinSetupError launchElevatedThinSetup(const QStringList& arguments, bool wait, bool elevate,
                                                  int& exitCode);
    static ThinSetupError launchElevatedThinSetupUsingService(const QStringList& arguments, bool wait,
                                                              int& exitCode);

    // Registers `scheme` under HKEY_CLASSES_ROOT: its display name, the "URL Protocol" mark and the
    // open command, `executable` quoted and followed by "%1" … "%n" (n at most 9), each quoted.
    static ThinSetupError registerUrlProtocol(const QString& displayName, const QString& scheme,
                                              const QString& executable, int argumentCount);

    // Permissions.
    static ThinSetupError setFileFolderPermissions(const QString& path, bool restrict, bool useProgramFilesAcl,
                                                   bool unused);
    static ThinSetupError setVelmarFolderPermissions(const QString& folder, bool restrict, bool useProgramFilesAcl);
    static ThinSetupError setACLOnPath(const QString& path, bool useProgramFilesAcl);
    static ThinSetupError setEmptyInheritableDacl(const QString& path);
    static ThinSetupError setEmptyInheritableDaclRecursive(const QString& folder);
};

} // namespace ThinSetup
} // namespace Velmar
