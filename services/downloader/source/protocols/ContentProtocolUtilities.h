#pragma once
// What the package protocol and the patch builder share about a package: reading its zip
// directory by ranges, checking the result, and making its folders and empty files. Stateless.

#include "services/downloader/DownloadErrorInfo.h"

#include <QAtomicInt>
#include <QString>

class QMutex;
class QWaitCondition;

namespace Velmar {
namespace Downloader {

class CRCMap;
class IDownloadSession;
class PackageFile;

class ContentProtocolUtilities {
public:
    // 0 on success, else a ContentDownloadError; the escalation's command and system errors come
    // back through the out values when given.
    static qint32 CreateDirectoryAllAccess(const QString& path, int* commandError = nullptr, int* systemError = nullptr);

    static bool PreallocateFiles(PackageFile& package, CRCMap& map, const QString& contentId, const QString& keyPrefix,
                                 const QString& jobId, bool skipElevation);

    // Fetches the tail of the package through the session's synchronous requests until the zip
    // directory reads, and loads it into `package`. `pending` counts the caller's synchronous
    // reads: raised for the whole fetch, lowered at its end, and `wakeup` woken when it reaches 0;
    // the lowering and the wake happen under `wakeupLock` when one is given, so that a waiter
    // that checks the count under the same lock cannot miss the wake.
    static bool ReadZipCentralDirectory(IDownloadSession* session, qint64 contentLength, const QString& gameTitle,
                                        const QString& productId, PackageFile& package, int& discCount,
                                        DownloadErrorInfo& error, QAtomicInt* pending = nullptr,
                                        QWaitCondition* wakeup = nullptr, QMutex* wakeupLock = nullptr);

    // Every entry stays within the unpack folder and its data ends before the next entry begins.
    static bool VerifyPackageFile(const QString& unpackDir, qint64 contentLength, const QString& gameTitle,
                                  const QString& productId, PackageFile& package);

    ContentProtocolUtilities() = delete;
};

// The package error for an escalation command error; 11 (the command itself failed) takes
// `fallback`.
qint32 CommandErrorToContentDownloadError(int commandError, qint32 fallback);

bool RemoveDirectoryRecursive(const QString& path);

// Reports a download's immediate error to telemetry: what failed, its context and where.
void ReportImmediateError(const QString& productId, const char* name, const QString& context, const char* function,
                          int line);

} // namespace Downloader
} // namespace Velmar
