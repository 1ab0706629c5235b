#include "services/downloader/DownloadFileMetadata.h"

#include <QCoreApplication>

namespace Velmar {
namespace Downloader {
namespace Debug {

FileStatus DownloadFileMetadata::fileStatus() const
{
    if (mBytesSaved == mTotalBytes)
        return FileStatusSuccess;
    if (!mIncluded)
        return FileStatusExcluded;
    if (mErrorCode != 0)
        return FileStatusFailure;
    if (mBytesSaved != 0)
        return FileStatusInProgress;
    return FileStatusQueued;
}

QString DownloadFileMetadata::strippedFileName() const
{
    return mFileName.mid(mFileName.lastIndexOf(QLatin1Char('/')) + 1);
}

QString fileStatusAsString(int status)
{
    const char* key = "kairo_client_notranslate_queued";
    switch (status) {
    case FileStatusFailure:
        key = "kairo_client_notranslate_failure";
        break;
    case FileStatusInProgress:
        key = "kairo_client_notranslate_in_progress";
        break;
    case FileStatusSuccess:
        key = "kairo_client_notranslate_success";
        break;
    case FileStatusExcluded:
        key = "kairo_client_notranslate_excluded";
        break;
    default:
        break;
    }
    return QCoreApplication::translate("", key);
}

} // namespace Debug
} // namespace Downloader
} // namespace Velmar
