#pragma once
// The patch builder's record of one file it rebuilds, and of each download it runs for one.

#include "services/downloader/RequestId.h"
#include "services/downloader/source/protocols/PatchBuilderFileMetadata.h"
#include "support/patch/BuiltFileInfo.h"
#include "support/patch/DiffData.h"
#include "support/patch/Error.h"
#include "support/patch/File.h"

#include <list>
#include <memory>
#include <string>

namespace Velmar {
namespace Downloader {

class PackageFileEntry;
struct PatchFileJob;

// One range of the sync package in flight: a signature member, or a remote span of a new file.
struct PatchDownloadRecord {
    PatchFileJob* job = nullptr;
    Yarro::Patch::BuiltFileSpan* span = nullptr; // null for a signature download
    RequestId id = -1;
    qint64 destinationOffset = 0; // spans: where the range's first byte goes in the new file
    qint64 rangeStart = 0;
    qint64 rangeEnd = 0;
    qint64 received = 0;
};

struct PatchFileJob {
    PatchBuilderFileMetadata metadata;
    std::string fileName; // UTF-8
    std::string stagedFileName; // UTF-8
    PackageFileEntry* baseEntry = nullptr; // owned by the sync package's directory
    PackageFileEntry* diffEntry = nullptr;
    std::string diffPath;
    std::string diffTempPath;
    std::string oldPath;
    std::string destinationPath;
    std::string destinationTempPath;
    std::string builtFileInfoPath;
    PatchDownloadRecord diffDownload;
    Yarro::Patch::DiffData diffData;
    Yarro::Patch::BuiltFileInfo builtFileInfo; // its FileStreamTemp writes the destination temporary file
    Yarro::Patch::File diffWriter;
    std::list<std::unique_ptr<PatchDownloadRecord>> spanDownloads;
    Yarro::Patch::ErrorBase error;
    bool finished = false; // the destination is in place
};

} // namespace Downloader
} // namespace Velmar
