#pragma once
// GUID: the identifiers of trust actions, known folders and the like.

#include <cstdint>

namespace oslayer {

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
bool operator==(const GUID& a, const GUID& b);

} // namespace oslayer
