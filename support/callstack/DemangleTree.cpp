#include "support/callstack/DemangleTree.h"

#include <cstdlib>
#include <cstring>

namespace Yarro {
namespace Callstack {

DemangleTree& DemangleTree::operator=(DemangleTree&& other) noexcept
{
    if (this == &other)
        return *this;
    if (ownsBlock)
        std::free(block);
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
    // The moved-from tree frees nothing.
    new (&other) DemangleTree();
    return *this;
}

DemangleTree::~DemangleTree()
{
    if (ownsBlock)
        std::free(block);
}

bool DemangleTree::setUp(const char* mangled, void* offered, size_t offeredSize)
{
    const size_t length = std::strlen(mangled);
    if (length > (SIZE_MAX - 16) / kDemangleBytesPerChar) {
        status = kDemangleMemory;
        return false;
    }
    const size_t bytes = length * kDemangleBytesPerChar;
    if (bytes > offeredSize) {
        block = std::malloc(bytes);
        if (!block) {
            status = kDemangleMemory;
            return false;
        }
        ownsBlock = true;
    } else {
        block = offered;
    }
    auto* bytesBegin = static_cast<unsigned char*>(block);
    nodeBegin = nodeNext = bytesBegin;
    nodeLimit = bytesBegin + 2 * length * kDemangleSlotSize;
    substitutionBegin = substitutionEnd = reinterpret_cast<DemangleNode**>(nodeLimit);
    substitutionLimit = substitutionBegin + length;
    templateParamBegin = templateParamEnd = substitutionLimit;
    templateParamLimit = templateParamBegin + length;
    char* name = reinterpret_cast<char*>(templateParamLimit);
    if (length)
        std::memcpy(name, mangled, length);
    nameBegin = name;
    nameEnd = name + length;
    return true;
}

bool DemangleTree::addSubstitution(DemangleNode* node)
{
    if (substitutionEnd >= substitutionLimit) {
        status = kDemangleMemory;
        return false;
    }
    *substitutionEnd++ = node;
    return true;
}

bool DemangleTree::addTemplateParam(DemangleNode* node)
{
    if (templateParamEnd >= templateParamLimit) {
        status = kDemangleMemory;
        return false;
    }
    *templateParamEnd++ = node;
    return true;
}

void DemangleTree::resetMarks()
{
    for (unsigned char* slot = nodeBegin; slot < nodeNext; slot += kDemangleSlotSize)
        reinterpret_cast<DemangleNode*>(slot)->cachedLength = -1;
}

} // namespace Callstack
} // namespace Yarro
