#pragma once
// The requirement and state of a priority group of a dynamic download, as they travel in the
// package protocol's signals.

#include <QMetaType>

namespace Velmar {
namespace Downloader {
namespace Content {

enum DynamicDownloadChunkRequirementT : int {
    kDynamicDownloadChunkRequirementLow = 1,
    kDynamicDownloadChunkRequirementRecommended = 2,
    kDynamicDownloadChunkRequirementRequired = 3,
    kDynamicDownloadChunkRequirementDemandOnly = 4,
    kDynamicDownloadChunkRequirementDynamic = 5,
};

enum DynamicDownloadChunkStateT : int {
    kDynamicDownloadChunkStateDefined = 0,
    kDynamicDownloadChunkStateQueued = 2,
    kDynamicDownloadChunkStateDownloading = 3,
    kDynamicDownloadChunkStateReadyToInstall = 4,
    kDynamicDownloadChunkStateInstalled = 5,
    kDynamicDownloadChunkStateFailed = 7,
};

} // namespace Content
} // namespace Downloader
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Downloader::Content::DynamicDownloadChunkRequirementT)
Q_DECLARE_METATYPE(Velmar::Downloader::Content::DynamicDownloadChunkStateT)
