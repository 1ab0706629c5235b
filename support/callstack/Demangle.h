#pragma once
// Readable text for symbol names decorated by the Itanium C++ ABI rules ("_Z..."), with the calling
// contract of __cxa_demangle: the result is the caller's buffer (possibly reallocated) or a new heap
// block, which the caller frees. Status: 0 success, -1 memory, -2 invalid name, -3 invalid
// arguments, 1 a construct this demangler does not support. Every status but 0 is a failure.

#include <cstddef>

namespace Yarro {
namespace Callstack {

char* Demangle(const char* mangled, char* buffer, size_t* length, int* status);

} // namespace Callstack
} // namespace Yarro
