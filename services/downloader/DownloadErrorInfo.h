#pragma once
// The error record that travels in the error signals of sessions, requests, unpack streams, content
// protocols and the patch builder.

#include "services/downloader/ContentDownloadError.h"

#include <QMetaType>
#include <QString>

namespace Velmar {
namespace Downloader {

struct DownloadErrorInfo {
    qint32 type = ContentDownloadError::UNKNOWN;
    qint32 code = 0; // the producer's sub-code: a Windows error, an HTTP status, ...
    QString sourceFile;
    qint32 sourceLine = 0;
    QString sourceFunction;
    QString contextText;

    DownloadErrorInfo() = default;
    DownloadErrorInfo(const DownloadErrorInfo&) = default;
    DownloadErrorInfo& operator=(const DownloadErrorInfo&) = default;

    // Registers the record under its meta-type name, so that queued signals can carry it.
    static int registerMetaType();
};

} // namespace Downloader
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Downloader::DownloadErrorInfo)
