#pragma once
// The state of one demangling: one block holds the node arena, the substitution table, the
// template-parameter table and a copy of the name, so a demangling makes at most one allocation.

#include "support/callstack/DemangleNode.h"

#include <cstddef>
#include <new>
#include <utility>

namespace Yarro {
namespace Callstack {

// Every node kind fits one arena slot (checked where nodes are placed).
constexpr size_t kDemangleSlotSize = (sizeof(DemangleNode) + sizeof(void*) + 15) / 16 * 16;
// Bytes of the block per character of the name: two nodes, one entry in each table, the character.
constexpr size_t kDemangleBytesPerChar = 2 * kDemangleSlotSize + 2 * sizeof(DemangleNode*) + 1;
// The entry's own buffer; names whose block fits in it need no heap.
constexpr size_t kDemangleOfferedBytes = 4096;

struct DemangleTree {
    DemangleTree() = default;
    DemangleTree(DemangleTree&& other) noexcept { *this = std::move(other); }
    DemangleTree& operator=(DemangleTree&& other) noexcept;
    DemangleTree(const DemangleTree&) = delete;
    DemangleTree& operator=(const DemangleTree&) = delete;
    ~DemangleTree();

    // Lays the block out over `offered` or over a heap block; false (status -1) when no block.
    bool setUp(const char* mangled, void* offered, size_t offeredSize);

    template <class Kind, class... Args>
    Kind* make(Args&&... args)
    {
        static_assert(sizeof(Kind) <= kDemangleSlotSize, "node kind larger than an arena slot");
        if (nodeNext >= nodeLimit) {
            status = kDemangleMemory;
            return nullptr;
        }
        Kind* node = new (nodeNext) Kind(std::forward<Args>(args)...);
        nodeNext += kDemangleSlotSize;
        root = node;
        return node;
    }
    bool addSubstitution(DemangleNode* node);
    bool addTemplateParam(DemangleNode* node);
    size_t nodeCount() const { return size_t(nodeNext - nodeBegin) / kDemangleSlotSize; }
    // Clears the walk marks that forward resolution leaves in every node.
    void resetMarks();

    const char* nameBegin = nullptr;
    const char* nameEnd = nullptr;
    int32_t status = kDemangleInvalidName;
    DemangleNode* root = nullptr;
    unsigned char* nodeBegin = nullptr;
    unsigned char* nodeNext = nullptr;
    unsigned char* nodeLimit = nullptr;
    DemangleNode** substitutionBegin = nullptr;
    DemangleNode** substitutionEnd = nullptr;
    DemangleNode** substitutionLimit = nullptr;
    DemangleNode** templateParamBegin = nullptr;
    DemangleNode** templateParamEnd = nullptr;
    DemangleNode** templateParamLimit = nullptr;
    bool tagTemplateArgs = true;
    bool forwardReferencesPending = false;
    bool ownsBlock = false;
    void* block = nullptr;
};

// Parses the name held by `tree` and sets its status.
void DemangleParse(DemangleTree& tree);

} // namespace Callstack
} // namespace Yarro
