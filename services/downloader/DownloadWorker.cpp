#include "services/downloader/DownloadWorker.h"

namespace Velmar {
namespace Downloader {

DownloadWorker::DownloadWorker(DownloadSession* session, DownloadWorkerOptions options, quint64 start, quint64 end)
    : mSession(session), mOptions(std::move(options)), mStartOffset(start), mEndOffset(end)
{
}

DownloadWorker::~DownloadWorker() = default;

} // namespace Downloader
} // namespace Velmar
