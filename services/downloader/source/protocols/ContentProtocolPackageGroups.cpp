// The package protocol's priority groups: groups defined from file patterns, each member's state
// in its groups, each group's progress and state with their signals, the activation of the groups
// that are not required, and groups made while the transfer runs.

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include "services/downloader/CRCMap.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/log/Logger.h"

#include "support/io/FnMatch.h"

namespace Velmar {
namespace Downloader {

namespace {

QString groupSlashed(QString name)
{
    return name.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool groupWildcardMatches(const QString& pattern, const QString& name)
{
    using Yarro::IO::FnMatch;
    return Yarro::IO::FnMatch(reinterpret_cast<const char16_t*>(pattern.utf16()),
                              reinterpret_cast<const char16_t*>(name.utf16()),
                              FnMatch::PathName | FnMatch::CaseFold | FnMatch::SlashSeparator);
}

} // namespace

QString RequirementToString(Content::DynamicDownloadChunkRequirementT requirement)
{
    switch (requirement) {
    case Content::kDynamicDownloadChunkRequirementLow:
        return QStringLiteral("low");
    case Content::kDynamicDownloadChunkRequirementRecommended:
        return QStringLiteral("recommended");
    case Content::kDynamicDownloadChunkRequirementRequired:
        return QStringLiteral("required");
    case Content::kDynamicDownloadChunkRequirementDemandOnly:
        return QStringLiteral("demand_only");
    case Content::kDynamicDownloadChunkRequirementDynamic:
        return QStringLiteral("dynamic");
    }
    return QStringLiteral("Unknown");
}

QVector<int> RequirementSubmitOrder()
{
    return {Content::kDynamicDownloadChunkRequirementRequired, Content::kDynamicDownloadChunkRequirementRecommended,
            Content::kDynamicDownloadChunkRequirementLow, Content::kDynamicDownloadChunkRequirementDemandOnly};
}

void ContentProtocolPackage::SetPriorityGroup(int groupId, int requirement, const QString& name,
                                              const QStringList& patterns)
{
    if (groupId == 0 && requirement != Content::kDynamicDownloadChunkRequirementRequired)
        LOG_ERROR << logPrefix() << "Group 0 is not set to 'Required'.";
    PriorityGroup& group = mPriorityGroups[groupId];
    group.requirement = static_cast<Content::DynamicDownloadChunkRequirementT>(requirement);
    group.id = groupId;
    group.name = name;
    QSet<QString> matched;
    QSet<QString> exact;
    const QList<PackageFileEntry*> entries = mPackageFile ? mPackageFile->GetEntries() : QList<PackageFileEntry*>();

    for (const QString& raw : patterns) {
        QString pattern = groupSlashed(raw);
        if (pattern.startsWith(QLatin1Char('/')))
            pattern.remove(0, 1);
        const bool wildcard =
            pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?')) || pattern.contains(QLatin1Char('['));
        if (wildcard) {
            for (PackageFileEntry* entry : entries) {
                if (!entry->IsIncluded() || entry->IsDirectory())
                    continue;
                const QString entryName = groupSlashed(entry->GetFileName());
                if (!groupWildcardMatches(pattern, entryName))
                    continue;
                LOG_DEBUG << logPrefix() << "Pattern: \"" << pattern << "\" matches filename: \"" << entryName
                          << "\" - Including in Priority Group: " << groupId;
                group.members.insert(entry, PriorityGroupEntry());
                matched.insert(entry->GetFileName());
            }
        } else if (pattern.endsWith(QLatin1Char('/'))) {
            LOG_DEBUG << logPrefix() << "Including Whole Directory: \"" << pattern << "\" in Priority Group: " << groupId;
            for (PackageFileEntry* entry : entries) {
                if (!entry->IsIncluded() || entry->IsDirectory())
                    continue;
                if (!groupSlashed(entry->GetFileName()).startsWith(pattern, Qt::CaseInsensitive))
                    continue;
                group.members.insert(entry, PriorityGroupEntry());
                matched.insert(entry->GetFileName());
            }
        } else {
            exact.insert(pattern.toLower());
        }
    }

    if (!exact.isEmpty()) {
        for (PackageFileEntry* entry : entries) {
            const QString lower = groupSlashed(entry->GetFileName()).toLower();
            if (!exact.contains(lower))
                continue;
            if (entry->IsIncluded() && !entry->IsDirectory() && !group.members.contains(entry)) {
                LOG_DEBUG << logPrefix() << "Filename: \"" << entry->GetFileName()
                          << "\" exact match. - Including in Priority Group: " << groupId;
                group.members.insert(entry, PriorityGroupEntry());
                matched.insert(entry->GetFileName());
            }
            exact.remove(lower);
        }
        for (const QString& left : exact)
            LOG_WARNING << logPrefix() << "No matching package entry for: " << left << " in Priority Group: " << groupId;
    }

    if (matched.isEmpty()) {
        group.state = Content::kDynamicDownloadChunkStateQueued;
        group.changed = true;
        group.countdown = 1;
    }
    emit DynamicChunkDefined(groupId, group.requirement, name, matched);
}

void ContentProtocolPackage::SetPriorityGroupOrder(const QVector<int>& order)
{
    if (mDownloadSession && mDownloadSession->isEventThreadRunning())
        mDownloadSession->prioritySetQueueOrder(order);
}

QVector<int> ContentProtocolPackage::GetPriorityGroupOrder()
{
    if (mProtocolState != ContentProtocolRunning) {
        LOG_WARNING << logPrefix() << "Can't send priority group queue update, protocol not running.";
        return {};
    }
    if (mDownloadSession && mDownloadSession->isEventThreadRunning())
        return mDownloadSession->priorityQueueOrder();
    return {};
}

QSet<int> ContentProtocolPackage::GetEntryPriorityGroups(PackageFileEntry* entry) const
{
    QSet<int> groups;
    for (auto group = mPriorityGroups.cbegin(); group != mPriorityGroups.cend(); ++group)
        if (group->members.contains(entry))
            groups.insert(group.key());
    return groups;
}

void ContentProtocolPackage::UpdatePriorityGroupChunkMap(PackageFileEntry* entry, qint64 bytesDone, qint64 bytesTotal,
                                                         int status, int errorCode)
{
    if (!mDynamicDownloadFlag)
        return;
    mPriorityGroupsChanged = true;
    for (auto group = mPriorityGroups.begin(); group != mPriorityGroups.end(); ++group) {
        auto member = group->members.find(entry);
        if (member == group->members.end())
            continue;
        member->bytesDone = bytesDone;
        member->bytesTotal = bytesTotal;
        member->status = status;
        group->changed = true;
        switch (status) {
        case kPriorityGroupEntryFailed:
            group->countdown = 20;
            emit DynamicChunkError(group.key(), errorCode);
            break;
        case kPriorityGroupEntryComplete:
            group->countdown = 20;
            break;
        case kPriorityGroupEntryProcessed:
            if (group->state == Content::kDynamicDownloadChunkStateQueued)
                group->state = Content::kDynamicDownloadChunkStateDownloading;
            group->countdown = 20;
            break;
        case kPriorityGroupEntryInProgress:
            group->state = Content::kDynamicDownloadChunkStateDownloading;
            group->countdown = 20;
            break;
        default:
            break;
        }
    }
    if (status == kPriorityGroupEntryFailed)
        UpdatePriorityGroupAggregateStats();
}

void ContentProtocolPackage::UpdatePriorityGroupAggregateStats()
{
    if (!mDynamicDownloadFlag)
        return;
    const bool activity = mPriorityGroupsChanged;
    mPriorityGroupsChanged = false;
    for (auto it = mPriorityGroups.begin(); it != mPriorityGroups.end(); ++it) {
        PriorityGroup& group = *it;
        const int id = it.key();
        if (group.state == Content::kDynamicDownloadChunkStateReadyToInstall
            || group.state == Content::kDynamicDownloadChunkStateInstalled || group.countdown == -1)
            continue;
        if (activity && group.countdown > 0)
            --group.countdown;
        if (!group.changed && group.countdown > 0)
            continue;

        bool failed = false;
        bool allInstalled = true;
        bool allComplete = true;
        bool inProgress = false;
        qint64 done = 0;
        qint64 total = 0;
        for (auto member = group.members.begin(); member != group.members.end(); ++member) {
            if (group.countdown == 0 && member->status == kPriorityGroupEntryInProgress)
                member->status = kPriorityGroupEntryPending;
            if (member.key()->GetUncompressedSize() == 0) {
                member->status = kPriorityGroupEntryComplete;
                continue;
            }
            if (member->status == kPriorityGroupEntryFailed)
                failed = true;
            if (member->status != kPriorityGroupEntryComplete)
                allInstalled = false;
            if (member->status != kPriorityGroupEntryProcessed && member->status != kPriorityGroupEntryComplete)
                allComplete = false;
            if (member->status == kPriorityGroupEntryInProgress)
                inProgress = true;
            done += member->bytesDone;
            total += member->bytesTotal;
        }

        bool becameReady = false;
        if (failed) {
            group.state = Content::kDynamicDownloadChunkStateFailed;
            LOG_WARNING << logPrefix() << "[DEBUG] Priority Group #" << id << " has errors.";
        } else if (allInstalled) {
            group.state = Content::kDynamicDownloadChunkStateInstalled;
            LOG_DEBUG << logPrefix() << "[DEBUG] Priority Group #" << id << " is already installed.";
        } else if (allComplete) {
            group.state = Content::kDynamicDownloadChunkStateReadyToInstall;
            becameReady = true;
            LOG_EVENT << logPrefix() << "[DEBUG] Priority Group #" << id << " downloading complete.";
        } else if (inProgress) {
            group.state = Content::kDynamicDownloadChunkStateDownloading;
        } else if (group.state == Content::kDynamicDownloadChunkStateDownloading && group.countdown == 0) {
            group.state = Content::kDynamicDownloadChunkStateQueued;
            group.countdown = -1;
            LOG_DEBUG << logPrefix() << "[DEBUG] Priority Group #" << id << " re-queued due to inactivity.";
        } else {
            group.countdown = -1;
            if (group.state == Content::kDynamicDownloadChunkStateDefined)
                group.state = Content::kDynamicDownloadChunkStateQueued;
        }

        const double progress = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        LOG_DEBUG << logPrefix() << "[DEBUG] Priority Group #" << id << " progress - " << progress * 100 << "%.";
        group.bytesDone = done;
        group.bytesTotal = total;
        group.progress = progress;
        group.changed = false;

        emit DynamicChunkUpdate(id, static_cast<float>(progress), done, total, group.state);
        if (becameReady)
            emit DynamicChunkReadyToInstall(id);
        else if (allInstalled && !failed)
            emit DynamicChunkInstalled(id);
    }
}

void ContentProtocolPackage::ActivateNonRequiredDynamicChunks()
{
    VELMAR_REPOST_OFF_THREAD();
    LOG_EVENT << logPrefix() << "[Dynamic Download] Activating non-required dynamic chunks.";
    bool requiredDone = true;
    for (const PriorityGroup& group : qAsConst(mPriorityGroups)) {
        if (group.requirement == Content::kDynamicDownloadChunkRequirementRequired
            && group.state != Content::kDynamicDownloadChunkStateReadyToInstall
            && group.state != Content::kDynamicDownloadChunkStateInstalled)
            requiredDone = false;
    }
    if (mProtocolState == ContentProtocolRunning && !mNonRequiredGroupsActivated && requiredDone) {
        CheckNonRequiredGroupsEnabled();
        mNonRequiredGroupsActivated = true;
        return;
    }
    LOG_ERROR << logPrefix()
              << "[Dynamic Download] Failed to enable non-required chunks due to one or more required chunks not being "
                 "complete.";
}

void ContentProtocolPackage::CheckNonRequiredGroupsEnabled()
{
    if (mSteppedDownload) {
        LOG_WARNING << logPrefix()
                    << "[DEBUG] Required groups downloaded.  Stepped download enabled, will not enable non-required "
                       "groups automatically.";
        return;
    }
    LOG_EVENT << logPrefix() << "[Dynamic Download] Required groups downloaded.  Enabling non-required groups.";
    if (!mDownloadSession)
        return;
    for (auto requirement = mRequirementEnabled.begin(); requirement != mRequirementEnabled.end(); ++requirement) {
        if (requirement.key() == Content::kDynamicDownloadChunkRequirementRequired || requirement.value())
            continue;
        for (auto group = mPriorityGroups.begin(); group != mPriorityGroups.end(); ++group) {
            if (group->requirement != requirement.key() || group->enabled)
                continue;
            mDownloadSession->prioritySetGroupEnableState(group.key(), true);
            group->enabled = true;
        }
        requirement.value() = true;
    }
}

void ContentProtocolPackage::CreateRuntimeDynamicChunk(int groupId, const QString& internalName,
                                                       const QStringList& includePatterns)
{
    VELMAR_REPOST_OFF_THREAD(groupId, internalName, includePatterns);
    SetPriorityGroup(groupId, Content::kDynamicDownloadChunkRequirementDynamic, internalName, includePatterns);
    PriorityGroup& group = mPriorityGroups[groupId];
    QVector<RequestId> collected;
    for (auto member = group.members.begin(); member != group.members.end(); ++member) {
        PackageFileEntry* entry = member.key();
        auto meta = mEntryMetadata.constFind(entry);
        if (meta != mEntryMetadata.constEnd()) {
            member->bytesDone = meta->uncompressedBytesDone;
            member->bytesTotal = entry->GetUncompressedSize();
            const bool complete = member->bytesDone == member->bytesTotal;
            member->status = complete ? kPriorityGroupEntryProcessed : kPriorityGroupEntryPending;
            if (!complete && mRequestMetadata.contains(meta->requestId))
                collected.append(meta->requestId);
            continue;
        }
        const QString key = GetCRCMapFilePath(entry->GetFileName());
        if (mCrcMap && mCrcMap->Contains(key)) {
            const CRCMapData record = mCrcMap->GetCRC(key);
            if (record.size == entry->GetUncompressedSize() && record.crc == entry->GetFileCRC()) {
                member->status = kPriorityGroupEntryComplete;
                member->bytesDone = member->bytesTotal = entry->GetUncompressedSize();
                continue;
            }
        }
        LOG_ERROR << logPrefix() << "Dynamic Group Creation - Unable to find file in download job: "
                  << entry->GetFileName();
    }
    LOG_EVENT << logPrefix() << "Priority Group #" << groupId << " - Total entries: " << group.members.size()
              << " - Submitting: " << collected.size();
    group.state = Content::kDynamicDownloadChunkStateQueued;
    group.changed = true;
    group.countdown = 1;
    if (!collected.isEmpty() && mDownloadSession) {
        mDownloadSession->submitRequests(collected, groupId, true);
        mDownloadSession->priorityMoveToTop(groupId);
    }
    UpdatePriorityGroupAggregateStats();
}

void ContentProtocolPackage::InstallDynamicChunk(int group)
{
    VELMAR_REPOST_OFF_THREAD(group);
    if (!mInitialized || (mProtocolState != ContentProtocolRunning && mProtocolState != ContentProtocolFinished)
        || !mPriorityGroups.contains(group))
        return;
    int osError = 0;
    FinalizeDestageFilesForGroup(group, osError);
}

} // namespace Downloader
} // namespace Velmar
