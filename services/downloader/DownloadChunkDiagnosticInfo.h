#pragma once
// The diagnostics that a download worker attaches to one chunk of a request in diagnostic mode.

#include "services/downloader/ChunkDiagnosticRecord.h"

#include <QObject>
#include <QString>

namespace Velmar {
namespace Downloader {

class DownloadChunkDiagnosticInfo : public QObject {
    Q_OBJECT

public:
    DownloadChunkDiagnosticInfo();
    ~DownloadChunkDiagnosticInfo() override;

    QString sessionHost;
    QString servingHost; // the request's host, or the session's address text for the session host
    QString urlPath;
    ChunkDiagnosticRecord record;
};

} // namespace Downloader
} // namespace Velmar
