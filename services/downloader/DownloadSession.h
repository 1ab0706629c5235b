#pragma once
// The download session behind IDownloadSession. Only what requests and workers already call is
// declared here; until the session itself is built, no session is ever made
// (DownloadService::CreateDownloadSession returns null) and these calls report that.

#include "services/downloader/IDownloadSession.h"

namespace Velmar {
namespace Downloader {

class DownloadSession : public IDownloadSession {
public:
    // Emits requestChunkAvailable(id), at once or when the rate limiter allows.
    void notifyChunkAvailable(RequestId id);
    bool isDiagnosticMode() const;

protected:
    DownloadSession() = default;
};

} // namespace Downloader
} // namespace Velmar
