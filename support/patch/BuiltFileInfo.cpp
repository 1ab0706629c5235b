#include "support/patch/BuiltFileInfo.h"

#include <iterator>

namespace Yarro {
namespace Patch {

namespace {
std::uint64_t endOf(const BuiltFileSpan& span)
{
    return span.mDestinationStart + span.mCount;
}

BuiltFileSpan makeSpan(std::uint32_t kind, std::uint64_t source, std::uint64_t destination, std::uint64_t count)
{
    return BuiltFileSpan {kind, source, destination, count, 0, 0};
}
} // namespace

void BuiltFileInfo::ResetSpans(std::uint32_t kind, std::uint64_t size)
{
    mSpans.clear();
    if (size > 0)
        mSpans.emplace(0, makeSpan(kind, 0, 0, size));
    mLocalTotal = kind == kSpanLocal ? size : 0;
    mRemoteTotal = kind == kSpanLocal ? 0 : size;
}

std::uint64_t BuiltFileInfo::CoveredSize() const
{
    return mSpans.empty() ? 0 : endOf(mSpans.rbegin()->second);
}

void BuiltFileInfo::AddLocalSpan(std::uint64_t source, std::uint64_t destination, std::uint64_t count)
{
    const std::uint64_t end = destination + count;
    if (count == 0 || end < destination || end > CoveredSize())
        return;
    auto first = mSpans.upper_bound(destination);
    if (first == mSpans.begin())
        return;
    --first;
    if (endOf(first->second) <= destination)
        return;
    auto last = first;
    while (endOf(last->second) < end)
        ++last;
    // Spans between the two lie wholly inside the new range.
    if (last != first)
        last = mSpans.erase(std::next(first), last);

    const BuiltFileSpan local = makeSpan(kSpanLocal, source, destination, count);
    if (first == last) {
        BuiltFileSpan s = first->second;
        const std::uint64_t sEnd = endOf(s);
        if (s.mDestinationStart == destination && sEnd == end) {
            first->second.mKind = kSpanLocal;
            first->second.mSourceStart = source;
        } else if (s.mDestinationStart == destination) {
            mSpans.erase(first);
            s.mSourceStart += count;
            s.mDestinationStart += count;
            s.mCount -= count;
            mSpans.emplace(end, s);
            first = mSpans.emplace(destination, local).first;
        } else if (sEnd == end) {
            first->second.mCount -= count;
            mSpans.emplace(destination, local);
        } else {
            first->second.mCount = destination - s.mDestinationStart;
            mSpans.emplace(destination, local);
            mSpans.emplace(end, makeSpan(s.mKind, s.mSourceStart + (end - s.mDestinationStart), end, sEnd - end));
        }
    } else {
        // The last span keeps what lies beyond the new range, from the same place in its source.
        BuiltFileSpan l = last->second;
        mSpans.erase(last);
        if (endOf(l) > end) {
            l.mSourceStart += end - l.mDestinationStart;
            l.mCount = endOf(l) - end;
            l.mDestinationStart = end;
            mSpans.emplace(end, l);
        }
        mSpans.emplace(destination, local);
        first->second.mCount = destination - first->second.mDestinationStart;
        if (first->second.mCount == 0)
            mSpans.erase(first);
    }
    auto from = mSpans.lower_bound(destination);
    if (from != mSpans.begin())
        --from;
    auto to = mSpans.upper_bound(end);
    mergeAround(from, to);
}

// The list was merged before this insertion, so only pairs around the changed range can merge.
void BuiltFileInfo::mergeAround(SpanMap::iterator first, SpanMap::iterator last)
{
    if (last != mSpans.end())
        ++last;
    auto it = first;
    while (it != last && it != mSpans.end()) {
        auto next = std::next(it);
        if (next == mSpans.end() || next == last)
            break;
        BuiltFileSpan& a = it->second;
        const BuiltFileSpan& b = next->second;
        if (a.mKind == b.mKind && a.mSourceStart + a.mCount == b.mSourceStart) {
            a.mCount += b.mCount;
            a.mProgress += b.mProgress;
            mSpans.erase(next);
        } else {
            it = next;
        }
    }
}

void BuiltFileInfo::RecomputeTotals()
{
    mLocalTotal = 0;
    mRemoteTotal = 0;
    for (const auto& entry : mSpans)
        (entry.second.mKind == kSpanLocal ? mLocalTotal : mRemoteTotal) += entry.second.mCount;
}

void BuiltFileInfo::CoalesceSpans(std::uint64_t maxGap)
{
    for (auto s = mSpans.begin(); s != mSpans.end(); ++s) {
        BuiltFileSpan& span = s->second;
        if (span.mKind != kSpanRemote && s != mSpans.begin())
            continue;
        auto r = std::next(s);
        while (r != mSpans.end() && r->second.mKind != kSpanRemote)
            ++r;
        if (r == mSpans.end())
            continue;
        const std::uint64_t from = span.mDestinationStart + (span.mKind == kSpanRemote ? span.mCount : 0);
        if (r->second.mDestinationStart - from >= maxGap)
            continue;
        span.mKind = kSpanRemote;
        auto after = std::next(r);
        for (auto it = std::next(s); it != after;) {
            span.mCount += it->second.mCount;
            span.mProgress += it->second.mProgress;
            it = mSpans.erase(it);
        }
    }
    RecomputeTotals();
}

void BuiltFileInfo::Clear()
{
    mVersion = 0;
    mDestinationPath.clear();
    mDestinationTempPath.clear();
    mLocalPath.clear();
    mLocalFileSize = 0;
    mLocalTotal = 0;
    mLocalCopied = 0;
    mReservedText.clear();
    mRemoteTotal = 0;
    mRemoteWritten = 0;
    SpanMap().swap(mSpans);
    FileStreamTemp.Close();
    mForceSave = true;
    mSavedLocalCopied = 0;
    mSavedRemoteWritten = 0;
}

bool BuiltFileInfo::IsSaveDue() const
{
    return mForceSave || mLocalCopied + mRemoteWritten > mSavedLocalCopied + mSavedRemoteWritten + kSaveInterval ||
           mLocalCopied == mLocalTotal || mRemoteWritten == mRemoteTotal;
}

void BuiltFileInfo::MarkSaved()
{
    mSavedLocalCopied = mLocalCopied;
    mSavedRemoteWritten = mRemoteWritten;
    mForceSave = false;
}

} // namespace Patch
} // namespace Yarro
