#include "services/downloader/PriorityGroup.h"

namespace Velmar {
namespace Downloader {

PriorityQueue::Groups::iterator PriorityQueue::findGroup(int group)
{
    for (auto it = mGroups.begin(); it != mGroups.end(); ++it)
        if (it->groupId == group)
            return it;
    return mGroups.end();
}

void PriorityQueue::addRequestToGroup(RequestId id, int group, bool enabled)
{
    addRequestsToGroup(QVector<RequestId> {id}, group, enabled);
}

void PriorityQueue::addRequestsToGroup(const QVector<RequestId>& ids, int group, bool enabled)
{
    const auto it = findGroup(group);
    if (it == mGroups.end()) {
        mGroups.push_back(PriorityGroup {group, enabled, ids});
        return;
    }
    it->enabled = enabled;
    it->requests += ids;
}

void PriorityQueue::setGroupEnabled(int group, bool enabled)
{
    const auto it = findGroup(group);
    if (it != mGroups.end())
        it->enabled = enabled;
}

void PriorityQueue::moveGroupToTop(int group)
{
    const auto it = findGroup(group);
    if (it == mGroups.end())
        return;
    it->enabled = true;
    if (it != mGroups.begin())
        mGroups.splice(mGroups.begin(), mGroups, it);
}

void PriorityQueue::setGroupOrder(const QVector<int>& order)
{
    for (int i = order.size() - 1; i >= 0; --i)
        moveGroupToTop(order.at(i));
}

QVector<int> PriorityQueue::groupOrder() const
{
    QVector<int> order;
    order.reserve(static_cast<int>(mGroups.size()));
    for (const PriorityGroup& group : mGroups)
        order.append(group.groupId);
    return order;
}

PriorityQueueIterator::PriorityQueueIterator(const PriorityQueue* queue) : mQueue(queue)
{
    if (!mQueue)
        return;
    // Sized once for every id the walk may meet, so that it does not rehash as it goes.
    int ids = 0;
    for (const PriorityGroup& group : mQueue->groups())
        ids += group.enabled ? group.requests.size() : 0;
    mVisited.reserve(ids);
    mGroup = mQueue->groups().cbegin();
    mPosition = 0;
    mValid = advance();
}

RequestId PriorityQueueIterator::value() const
{
    if (!mValid)
        return -1;
    return mGroup->requests.at(mPosition);
}

bool PriorityQueueIterator::next()
{
    if (!mValid)
        return false;
    ++mPosition;
    mValid = advance();
    return mValid;
}

bool PriorityQueueIterator::advance()
{
    const auto end = mQueue->groups().cend();
    while (mGroup != end) {
        if (mGroup->enabled) {
            const QVector<RequestId>& ids = mGroup->requests;
            for (; mPosition < ids.size(); ++mPosition) {
                if (!mVisited.contains(ids.at(mPosition))) {
                    mVisited.insert(ids.at(mPosition));
                    return true;
                }
            }
        }
        ++mGroup;
        mPosition = 0;
    }
    return false;
}

} // namespace Downloader
} // namespace Velmar
