#pragma once
// The base of the demangler's parse-tree nodes, and the pass that measures or prints a tree.
//
// Nodes live in the fixed arena of one demangling and are never freed one by one. A tree can print
// far more text than it has nodes (every use of a substitution prints its subtree again), so every
// pass is bounded: in depth, in the number of node visits and in the characters it may produce.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Yarro {
namespace Callstack {

// Status values of a demangling.
enum : int32_t {
    kDemangleOk = 0,
    kDemangleMemory = -1,
    kDemangleInvalidName = -2,
    kDemangleInvalidArguments = -3,
    kDemangleUnsupported = 1,
};

// Deeper than this, a parse gives up with kDemangleInvalidName: no real symbol nests so far, and
// the limit keeps the stack of the crash reporter's thread safe. A pass over the tree may go four
// times as deep, since every substitution it follows adds the depth of the subtree it names.
constexpr int kDemangleMaxDepth = 512;
// The longest text a demangling produces; beyond it the status is kDemangleMemory.
constexpr int64_t kDemangleMaxOutput = int64_t(1) << 20;
// Node visits one pass may make (nodes that print nothing cost visits but no output).
constexpr uint64_t kDemangleMaxWork = uint64_t(1) << 24;

// One measuring (no buffer) or printing pass. Writing stops at the room given; the pass then fails
// with kDemangleMemory instead of writing further.
class DemanglePass {
public:
    DemanglePass(char* out, int64_t room) : mOut(out), mRoom(room) {}

    void put(const char* text, size_t count);
    void put(const char* text) { put(text, std::strlen(text)); }
    // `separator` is written before the next character, unless nothing follows before clear.
    void setPendingSeparator(const char* separator) { mPending = separator; }
    void clearPendingSeparator() { mPending = nullptr; }
    // The next character written is dropped when it is a space.
    void setDropSpace(bool drop) { mDropSpace = drop; }

    int64_t count() const { return mCount; }
    char last() const { return mLast; }
    int32_t status() const { return mStatus; }
    bool ok() const { return mStatus == kDemangleOk; }
    void fail(int32_t status)
    {
        if (mStatus == kDemangleOk)
            mStatus = status;
    }

    // Depth and work accounting of one node visit; false when the pass must stop.
    bool enter();
    void leave() { --mDepth; }

private:
    void write(const char* text, size_t count);

    char* mOut;
    int64_t mRoom;
    int64_t mCount = 0;
    char mLast = 0;
    const char* mPending = nullptr;
    bool mDropSpace = false;
    int mDepth = 0;
    uint64_t mWork = 0;
    int32_t mStatus = kDemangleOk;
};

class DemanglePassStep {
public:
    explicit DemanglePassStep(DemanglePass& pass) : mPass(pass), mEntered(pass.enter()) {}
    ~DemanglePassStep() { mPass.leave(); }
    explicit operator bool() const { return mEntered; }

private:
    DemanglePass& mPass;
    bool mEntered;
};

class DemangleNode {
public:
    DemangleNode(DemangleNode* left = nullptr, DemangleNode* right = nullptr, const char* text = nullptr,
                 int32_t number = 0)
        : text(text), number(number), left(left), right(right)
    {
    }

    // 1
    virtual ~DemangleNode() = default;
    // 2-4: lengths are what the printing writes, measured by a printing pass without a buffer.
    virtual int64_t firstLength(DemanglePass& pass);
    virtual int64_t secondLength(DemanglePass& pass);
    virtual int64_t totalLength(DemanglePass& pass);
    // 5-7
    virtual void printFirst(DemanglePass&) {}
    virtual void printSecond(DemanglePass&) {}
    virtual void printWhole(DemanglePass& pass);
    // 8-9
    virtual int64_t baseNameLength(DemanglePass& pass);
    virtual void printBaseName(DemanglePass& pass) { printWhole(pass); }
    // 10-16; `depth` bounds the walks through references and qualifiers.
    virtual bool endsWithTemplateArgs(bool parsing, int depth) const;
    virtual bool isCtorDtorOrConversion(int) const { return false; }
    virtual DemangleNode* baseNameNode(int) { return this; }
    virtual bool isRefOrPtrToFunctionOrArray(int) const { return false; }
    virtual bool isFunction(int) const { return false; }
    virtual bool isCvQualified(int) const { return false; }
    virtual bool isArray(int) const { return false; }
    // 17: resolves the forward template-parameter references below this node against `table`;
    // false when one lies beyond it or refers back into its own subtree.
    virtual bool resolveForward(DemangleNode* const* table, size_t count, DemanglePass& pass);
    // 18
    virtual DemangleNode* extractCvQualifiers(DemangleNode**) { return nullptr; }
    // 19-20
    virtual size_t listLength(int) const { return 0; }
    virtual bool isReference() const { return false; }

    // Set by kinds whose `text` holds a third child rather than characters.
    DemangleNode* third() const { return textIsNode ? thirdNode : nullptr; }

    union {
        const char* text;
        DemangleNode* thirdNode;
    };
    int32_t number;
    bool textIsNode = false;
    DemangleNode* left;
    DemangleNode* right;
    int64_t cachedLength = -1;
    double value = 0;

protected:
    int64_t measure(void (DemangleNode::*part)(DemanglePass&), DemanglePass& pass);
};

// Helpers the node kinds share.
inline bool demangleDeepEnough(int depth) { return depth > kDemangleMaxDepth; }
void demanglePrintWhole(DemangleNode* node, DemanglePass& pass);

} // namespace Callstack
} // namespace Yarro
