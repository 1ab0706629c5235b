#pragma once
// The symbol tool package the program carries: a cabinet holding "Addr2Line.exe", made from
// package/Addr2Line.sh when the library is built.

#include <cstddef>

namespace Yarro {
namespace Callstack {

extern const unsigned char kToolPackage[];
extern const size_t kToolPackageSize;

} // namespace Callstack
} // namespace Yarro
