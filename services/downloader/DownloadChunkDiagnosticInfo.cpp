#include "services/downloader/DownloadChunkDiagnosticInfo.h"

namespace Velmar {
namespace Downloader {

DownloadChunkDiagnosticInfo::DownloadChunkDiagnosticInfo()
    : QObject(nullptr)
{
}

DownloadChunkDiagnosticInfo::~DownloadChunkDiagnosticInfo() = default;

} // namespace Downloader
} // namespace Velmar
