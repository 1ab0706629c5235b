#pragma once
// Drives a node document as its readers and writers do: a walk over the whole tree that reads
// every name, text and attribute it passes, and a script of cursor and write operations, one per
// byte, so that the fuzzer also reaches the cursor states no reader of today produces.

#include <cstddef>
#include <cstdint>

class INodeDocument;

namespace VelmarFuzz {

// Walks from where the document stands into every child, array element and attribute. The
// number of steps is bounded, so a cursor that never runs out of siblings ends the walk too.
// Returns the deepest level entered (0: where the walk began).
int walkWholeDocument(INodeDocument& doc);

// Runs the operations of `script` in order, then serialises the document.
void runScript(INodeDocument& doc, const uint8_t* script, std::size_t size);

// A parsed input is the document text up to the first NUL, and what follows it the script.
struct DocumentInput {
    const uint8_t* script = nullptr;
    std::size_t scriptSize = 0;
};
DocumentInput scriptOf(const uint8_t* data, std::size_t size);

} // namespace VelmarFuzz
