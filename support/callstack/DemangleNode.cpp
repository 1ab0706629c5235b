#include "support/callstack/DemangleNode.h"

namespace Yarro {
namespace Callstack {

void DemanglePass::write(const char* text, size_t count)
{
    if (count == 0 || mStatus != kDemangleOk)
        return;
    if (int64_t(count) > mRoom - mCount) {
        mStatus = kDemangleMemory;
        return;
    }
    if (mOut)
        std::memcpy(mOut + mCount, text, count);
    mCount += int64_t(count);
    mLast = text[count - 1];
}

void DemanglePass::put(const char* text, size_t count)
{
    if (count == 0)
        return;
    if (mDropSpace) {
        mDropSpace = false;
        if (text[0] == ' ') {
            ++text;
            if (--count == 0)
                return;
        }
    }
    if (mPending) {
        const char* pending = mPending;
        mPending = nullptr;
        write(pending, std::strlen(pending));
    }
    write(text, count);
}

bool DemanglePass::enter()
{
    ++mDepth;
    if (mStatus != kDemangleOk)
        return false;
    if (mDepth > kDemangleMaxDepth * 4)
        mStatus = kDemangleInvalidName;
    else if (++mWork > kDemangleMaxWork)
        mStatus = kDemangleMemory;
    return mStatus == kDemangleOk;
}

int64_t DemangleNode::measure(void (DemangleNode::*part)(DemanglePass&), DemanglePass& pass)
{
    DemanglePass counter(nullptr, kDemangleMaxOutput);
    (this->*part)(counter);
    if (!counter.ok())
        pass.fail(counter.status());
    return counter.count();
}

int64_t DemangleNode::firstLength(DemanglePass& pass) { return measure(&DemangleNode::printFirst, pass); }

int64_t DemangleNode::secondLength(DemanglePass& pass) { return measure(&DemangleNode::printSecond, pass); }

int64_t DemangleNode::totalLength(DemanglePass& pass)
{
    if (cachedLength < 0)
        cachedLength = measure(&DemangleNode::printWhole, pass);
    return cachedLength;
}

int64_t DemangleNode::baseNameLength(DemanglePass& pass) { return measure(&DemangleNode::printBaseName, pass); }

void DemangleNode::printWhole(DemanglePass& pass)
{
    printFirst(pass);
    printSecond(pass);
}

bool DemangleNode::endsWithTemplateArgs(bool, int) const { return false; }

bool DemangleNode::resolveForward(DemangleNode* const* table, size_t count, DemanglePass& pass)
{
    // The cached length marks the walk: -2 while below this node, -3 once done. The tree resets
    // every mark when the walk is over.
    if (cachedLength == -2)
        return false;
    if (cachedLength == -3)
        return true;
    DemanglePassStep step(pass);
    if (!step)
        return false;
    cachedLength = -2;
    DemangleNode* children[3] = {left, right, third()};
    for (DemangleNode* child : children)
        if (child && !child->resolveForward(table, count, pass))
            return false;
    cachedLength = -3;
    return true;
}

void demanglePrintWhole(DemangleNode* node, DemanglePass& pass)
{
    if (!node)
        return;
    DemanglePassStep step(pass);
    if (step)
        node->printWhole(pass);
}

} // namespace Callstack
} // namespace Yarro
