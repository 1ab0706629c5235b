#include "netlib/WexoConn.h"

namespace {
constexpr std::int32_t kSocketLayerDidNotStart = -3;
constexpr std::int32_t kSelectorOpen = ('o' << 24) | ('p' << 16) | ('e' << 8) | 'n';
constexpr std::int32_t kNotStarted = -1;
} // namespace

std::int32_t WexoConnStartup(const char*)
{
    return kSocketLayerDidNotStart;
}

std::int32_t WexoConnStatus(std::int32_t selector, std::int32_t, void*, std::int32_t)
{
    return selector == kSelectorOpen ? 0 : kNotStarted;
}

const char* WexoConnMachineId()
{
    return "";
}
