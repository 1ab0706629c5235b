// The parts of a transfer that the completion and differential halves provide, until they are part
// of this build: each logs an Error and answers as if the service were absent, never a success.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace Downloader {

void ContentProtocolPackage::ScanForCompletion()
{
    LOG_ERROR << logPrefix() << "ScanForCompletion: the completion scan is not available in this build.";
}

bool ContentProtocolPackage::IsFileNew(PackageFileEntry*, qint64& existingSize)
{
    // Without the differential half every file is fetched whole.
    existingSize = 0;
    return true;
}

bool ContentProtocolPackage::ShouldDiffUpdateFile(PackageFileEntry*, qint64)
{
    return false;
}

void ContentProtocolPackage::CreatePatchBuilder()
{
    LOG_ERROR << logPrefix() << "CreatePatchBuilder: differential updates are not available in this build.";
}

bool ContentProtocolPackage::FinalizeDestageFilesForGroup(int group, int& osError)
{
    LOG_ERROR << logPrefix() << "FinalizeDestageFilesForGroup(" << group
              << "): finalisation is not available in this build; nothing moved.";
    osError = -1;
    return false;
}

} // namespace Downloader
} // namespace Velmar
