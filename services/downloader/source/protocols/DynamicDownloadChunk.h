#pragma once
// The requirement and state of a priority group of a dynamic download, as they travel in the
// package protocol's signals.

#include <QMetaType>
#include <QString>
#include <QVector>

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

// The requirement's name ("low", "recommended", "required", "demand_only", "dynamic"; else
// "Unknown"), and the order in which the requirements' groups are submitted: 3, 2, 1, 4.
QString RequirementToString(Content::DynamicDownloadChunkRequirementT requirement);
QVector<int> RequirementSubmitOrder();

// The state of one member within a priority group.
enum PriorityGroupEntryStatus : int {
    kPriorityGroupEntryAdded = 0, // added by a pattern, no state yet
    kPriorityGroupEntryPending = 1, // needs data; its request is queued or to be queued
    kPriorityGroupEntryInProgress = 2, // some of its data unpacked
    kPriorityGroupEntryProcessed = 3, // all requested data processed, or the file already has its full size
    kPriorityGroupEntryComplete = 4,
    kPriorityGroupEntryFailed = 5,
};
} // namespace Downloader
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Downloader::Content::DynamicDownloadChunkRequirementT)
Q_DECLARE_METATYPE(Velmar::Downloader::Content::DynamicDownloadChunkStateT)
