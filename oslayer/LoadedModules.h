#pragma once
// The modules loaded in this process, the stand-in for the process-status module list: the
// program and each shared object the dynamic loader mapped (the kernel's vdso is left out).

#include <cstdint>
#include <string>
#include <vector>

namespace oslayer {

struct LoadedModule {
    const void* handle = nullptr; // the loader's load bias, unique per module
    std::string path;             // absolute; the program's from /proc/self/exe
    std::uint64_t base = 0;       // lowest mapped address
    std::uint64_t size = 0;       // span of the loadable segments
    std::uint64_t loadBias = 0;   // run-time address minus file address
};

// The program first, then the shared objects in load order.
std::vector<LoadedModule> ListLoadedModules();

} // namespace oslayer
