#pragma once
// Questions about the running installation (version, token, escalation pipe, files and drives)
// and the file-system chores that several parts of the program share. Every operation answers
// with a neutral value (false, empty, "0.0.0", "0.0.0.0") rather than failing.

#include "oslayer/SystemVersion.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QtGlobal>

class EnvUtils {
public:
    struct TokenElevationInfo {
        bool isAdmin = false;
        bool isElevated = false;
    };

    // One process that holds a file open.
    struct FileLockProcessInfo {
        QString processPath;
        QString appName;
        QString appType;
        int processId = 0;

        QString toString() const;
    };

    EnvUtils() = delete;

    // Operating system
    static bool GetRealOSVersionInfo(oslayer::OSVERSIONINFOEXW& info);
    static QString GetOSVersion();
    static QString GetOSServicePack();
    static bool GetIS64BitOS();
    static bool IsWindowsXP();
    static bool GetIsOlderThanVista();

    // Process token and escalation pipe
    static TokenElevationInfo GetTokenElevationInfo();
    static bool isAccessToEscalationServiceDenied();

    // Files and folders
    static bool GetFileExistsNative(const QString& path);
    static bool GetFileDetailsNative(const QString& path, qint64& size);
    static bool IsDriveAvailable(const QString& path);
    static QString ConvertToShortPath(const QString& path);
    // Deletes everything below `path` (and the folder itself with `deleteRoot`); a link found in
    // the tree is removed as a link. `onFileDeleted(context)` ticks once per deleted file. The
    // first failure ends the deletion with false.
    static bool DeleteFolderIfPresent(const QString& path, bool unused, bool deleteRoot, void* context,
                                      void (*onFileDeleted)(void*));
    // Appends every file and folder below `path`, without following or listing links.
    static void ScanFolders(QString path, QList<QFileInfo>& out);
    // Replaces `out` with the entries directly inside `path`.
    static void ScanFoldersWithoutRecursion(QString path, QList<QFileInfo>& out);

    // Other
    static QString GetVelmarBootstrapVersionString();
    static bool GetParentProcessIsBrowser();
    // A backslash before each character that is special in a script regular expression, unless
    // it occurs in `keep`.
    static QString toJavaScriptEscaped(const QString& text, const QString& keep);
    static bool GetOSSupportsNativeDialogs();

    // Who holds a file open. The Restart Manager variant lists at most ten holders; the handle
    // variant has no limit. Both append to `holders`.
    static bool GetFileInUseDetails(const QString& path, QString& rebootReason, QString& summary,
                                    QList<FileLockProcessInfo>& holders);
    static bool GetFileInUseDetails(const QString& path, QList<FileLockProcessInfo>& holders);
};
