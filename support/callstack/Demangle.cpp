#include "support/callstack/Demangle.h"

#include "support/callstack/DemangleNode.h"
#include "support/callstack/DemangleTree.h"

#include <cstdlib>
#include <cstring>

namespace Yarro {
namespace Callstack {

namespace {

char* fail(int32_t code, int* status)
{
    if (status)
        *status = code;
    return nullptr;
}

// Hands `text` (`size` characters with the terminator) to the caller: in `buffer` when it has room,
// else in a block of exactly that size that replaces it.
char* deliver(const char* text, size_t size, char* buffer, size_t* length, int* status)
{
    const size_t capacity = buffer ? *length : 0;
    if (size > capacity) {
        char* grown = static_cast<char*>(std::realloc(buffer, size));
        if (!grown) {
            std::free(buffer);
            return fail(kDemangleMemory, status);
        }
        buffer = grown;
        if (length)
            *length = size;
    }
    std::memcpy(buffer, text, size - 1);
    buffer[size - 1] = 0;
    if (status)
        *status = kDemangleOk;
    return buffer;
}

// The text of a parsed tree. Substitutions print their subtree at every use, so the size of the
// text does not follow from the size of the tree: it is printed into a small temporary when it
// fits, and otherwise measured exactly (bounded by the output cap) and printed into a block of
// that size. Nothing is ever written past the room a pass was given.
char* buildResult(DemangleTree tree, char* buffer, size_t* length, int* status)
{
    if (tree.status != kDemangleOk)
        return fail(tree.status, status);

    char temporary[kDemangleOfferedBytes];
    DemanglePass small(temporary, int64_t(sizeof temporary) - 1);
    demanglePrintWhole(tree.root, small);
    if (small.ok())
        return deliver(temporary, size_t(small.count()) + 1, buffer, length, status);
    if (small.status() != kDemangleMemory)
        return fail(small.status(), status);

    DemanglePass measuring(nullptr, 0);
    const int64_t total = tree.root->totalLength(measuring);
    if (!measuring.ok())
        return fail(measuring.status(), status);
    char* text = static_cast<char*>(std::malloc(size_t(total) + 1));
    if (!text)
        return fail(kDemangleMemory, status);
    DemanglePass printing(text, total);
    demanglePrintWhole(tree.root, printing);
    if (!printing.ok()) {
        std::free(text);
        return fail(printing.status(), status);
    }
    text[total] = 0;
    const size_t size = size_t(total) + 1;
    if (buffer && size <= *length) {
        std::memcpy(buffer, text, size);
        std::free(text);
    } else {
        std::free(buffer);
        buffer = text;
        if (length)
            *length = size;
    }
    if (status)
        *status = kDemangleOk;
    return buffer;
}

} // namespace

char* Demangle(const char* mangled, char* buffer, size_t* length, int* status)
{
    if (!mangled || (buffer && !length))
        return fail(kDemangleInvalidArguments, status);
    alignas(16) unsigned char offered[kDemangleOfferedBytes];
    DemangleTree tree;
    if (tree.setUp(mangled, offered, sizeof offered))
        DemangleParse(tree);
    return buildResult(std::move(tree), buffer, length, status);
}

} // namespace Callstack
} // namespace Yarro
