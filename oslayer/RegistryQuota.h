#pragma once
// GetSystemRegistryQuota. The allowed size is kept in the machine root as one decimal number
// (<root>/system/registry-quota, believed only from a trusted owner), 4 GiB less one byte when
// there is none; the size in use is the disk the hive files take (RegistryHivesDiskUse).

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

// The file that holds the allowed size.
std::string RegistryQuotaPath();

// The allowed size alone (no hive is larger): the bound for reading a hive.
DWORD RegistryQuotaAllowed();

// Both outputs may be null. False, with the last error set, when the registry folder cannot be
// read.
bool GetSystemRegistryQuota(DWORD* allowed, DWORD* used);

} // namespace oslayer
