#include "services/downloader/DownloadWorker.h"

#include "services/downloader/ContentDownloadError.h"
#include "services/log/Logger.h"

namespace Velmar {
namespace Downloader {

DownloadWorker::DownloadWorker(DownloadSession* session, DownloadWorkerOptions options, quint64 start, quint64 end)
    : mSession(session), mOptions(std::move(options)), mStartOffset(start), mEndOffset(end)
{
}

DownloadWorker::~DownloadWorker() = default;

void DownloadWorker::requestClosed(RequestId, bool) {}

bool DownloadWorker::canRelease()
{
    return true;
}

void DownloadWorker::tick()
{
    LOG_ERROR << "Download workers are not available in this build; the worker stops.";
    mErrorType = DownloadError::NotConnectedError;
    mErrorCode = 0;
    mState = Error;
}

bool DownloadWorker::cancel()
{
    mState = CancelRequested;
    return true;
}

void DownloadWorker::reset()
{
    mState = Setup;
    mErrorType = 0;
    mErrorCode = 0;
    mBytesReceived = 0;
}

} // namespace Downloader
} // namespace Velmar
