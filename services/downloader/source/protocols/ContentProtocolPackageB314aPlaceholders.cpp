// Stand-ins for the request creation, priority-group bookkeeping and progress of a transfer until
// those land: each fails or does nothing, and never reports a success it did not have.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace Downloader {

qint32 ContentProtocolPackage::CreateDownloadUnpackRequest(PackageFileEntry*, qint64& requestId, qint64& unpackFileId,
                                                           bool, bool& stopIssuing)
{
    requestId = -1;
    unpackFileId = -1;
    stopIssuing = false;
    LOG_ERROR << logPrefix() << "CreateDownloadUnpackRequest: request creation is not available in this build.";
    return ContentDownloadError::IOCreateOpenFailed;
}

QSet<int> ContentProtocolPackage::GetEntryPriorityGroups(PackageFileEntry* entry) const
{
    QSet<int> groups;
    for (auto it = mPriorityGroups.constBegin(); it != mPriorityGroups.constEnd(); ++it)
        if (it.value() && it.value()->members.contains(entry))
            groups.insert(it.key());
    return groups;
}

void ContentProtocolPackage::UpdatePriorityGroupChunkMap(PackageFileEntry*, qint64, qint64, int, int) {}

void ContentProtocolPackage::UpdatePriorityGroupAggregateStats() {}

void ContentProtocolPackage::SendProgressUpdate() {}

} // namespace Downloader
} // namespace Velmar
