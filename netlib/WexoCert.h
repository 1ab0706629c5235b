#pragma once
// The CA-certificate client: fetches the issuers of untrusted certificate chains from the maker's
// certificate service named by "snam". Not part of this build yet: it does not start (-1, logged),
// and its status and control calls fail, so secure connections stay unavailable.

#include <cstdint>

std::int32_t WexoCertCreate();
void WexoCertDestroy();
std::int32_t WexoCertControl(std::int32_t selector, std::int32_t value, std::int32_t value2, void* pointer);
std::int32_t WexoCertStatus(std::int32_t selector, void* buffer, std::int32_t size);
