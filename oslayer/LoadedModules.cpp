#include "oslayer/LoadedModules.h"

#include <algorithm>
#include <utility>

#include <link.h>
#include <limits.h>
#include <unistd.h>

namespace oslayer {

namespace {

std::string programPath()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

int collect(struct dl_phdr_info* info, size_t, void* context)
{
    auto* state = static_cast<std::pair<bool, std::vector<LoadedModule>>*>(context);
    auto* modules = &state->second;
    const bool isProgram = state->first;
    state->first = false;
    std::string path = info->dlpi_name ? info->dlpi_name : "";
    if (isProgram)
        path = programPath();
    else if (path.empty() || path.compare(0, 10, "linux-vdso") == 0 || path[0] != '/')
        return 0; // the vdso has no file to read symbols from
    std::uint64_t low = ~std::uint64_t(0), high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        low = std::min<std::uint64_t>(low, ph.p_vaddr);
        high = std::max<std::uint64_t>(high, ph.p_vaddr + ph.p_memsz);
    }
    if (high == 0)
        return 0;
    LoadedModule m;
    m.handle = reinterpret_cast<const void*>(info->dlpi_addr);
    m.path = std::move(path);
    m.loadBias = info->dlpi_addr;
    m.base = info->dlpi_addr + low;
    m.size = high - low;
    modules->push_back(std::move(m));
    return 0;
}

} // namespace

std::vector<LoadedModule> ListLoadedModules()
{
    std::pair<bool, std::vector<LoadedModule>> state{true, {}};
    ::dl_iterate_phdr(collect, &state);
    return std::move(state.second);
}

} // namespace oslayer
