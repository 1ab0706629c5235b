#pragma once
// The priority queue of a download session: numbered groups in the owner's order, each with an
// enabled state and the request ids submitted into it. Groups are never removed and ids stay in
// their groups after their requests are closed, so the queue only grows during a session's life.
// Not locked itself: the session holds its queue lock around every use.

#include "services/downloader/RequestId.h"

#include <QSet>
#include <QVector>

#include <list>

namespace Velmar {
namespace Downloader {

struct PriorityGroup {
    int groupId = 0;
    bool enabled = false;
    QVector<RequestId> requests; // in the order added; an id may stand in other groups too
};

class PriorityQueue {
public:
    using Groups = std::list<PriorityGroup>;

    // Appends to the first group of that id (which takes `enabled` as its state), or appends a new
    // group at the end of the queue.
    void addRequestToGroup(RequestId id, int group, bool enabled);
    void addRequestsToGroup(const QVector<RequestId>& ids, int group, bool enabled);
    void setGroupEnabled(int group, bool enabled);
    // Puts the first group of that id in front, enabled; nothing when there is none.
    void moveGroupToTop(int group);
    // The named groups lead in the given order (an id named twice counts at its first place), all
    // enabled; the others follow in their previous relative order.
    void setGroupOrder(const QVector<int>& order);
    QVector<int> groupOrder() const;

    const Groups& groups() const { return mGroups; }

private:
    Groups::iterator findGroup(int group);

    Groups mGroups;
};

// One walk over the queue: every distinct id of the enabled groups once, in the order of its first
// appearance among them; disabled groups and groups without requests are passed over.
class PriorityQueueIterator {
public:
    explicit PriorityQueueIterator(const PriorityQueue* queue);

    RequestId value() const; // -1 when invalid
    bool next();
    bool isValid() const { return mValid; }

private:
    // Takes the first unvisited id at or behind the current position, moving on to the following
    // enabled groups as needed.
    bool advance();

    const PriorityQueue* mQueue;
    bool mValid = false;
    QSet<RequestId> mVisited;
    PriorityQueue::Groups::const_iterator mGroup;
    int mPosition = 0;
};

} // namespace Downloader
} // namespace Velmar
