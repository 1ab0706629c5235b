#include "services/downloader/DownloadSession.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace Downloader {

void DownloadSession::notifyChunkAvailable(RequestId id)
{
    LOG_ERROR << "Download sessions are not available; no notice for request " << id << ".";
}

bool DownloadSession::isDiagnosticMode() const
{
    return false;
}

} // namespace Downloader
} // namespace Velmar
