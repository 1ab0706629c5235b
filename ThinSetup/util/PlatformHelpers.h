#pragma once
// The setup's Windows operations: folders and shortcuts, deleting files that other processes
// hold, version resources, starting and ending processes, and permissions. Every operation that
// can fail returns a ThinSetupError by value (kNoError on success) with its context noted.

#include "ThinSetup/util/ThinSetupError.h"

#include "oslayer/Files.h"

#include <QString>
#include <QStringList>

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
    // Starts a program that the package brought, as this account, only when the file carries the
    // maker's signature, and waits for it: the descriptor that was checked is the one executed,
    // so the file cannot be swapped between the check and the start. kInvalidCodeSignature for a
    // program that does not verify, kLaunchExecutableFailed with the Windows error when it cannot
    // be started.
    static ThinSetupError launchVerifiedExecutableWithArgs(const QString& executable, const QString& folder,
                                                           const QStringList& arguments, bool wait, bool elevate,
                                                           int& exitCode);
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
