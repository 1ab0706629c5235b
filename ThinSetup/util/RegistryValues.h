#pragma once
// Writing and checking single registry values for the install registration and the runtime
// checks of the dependencies.

#include "ThinSetup/util/ThinSetupError.h"

#include "oslayer/Registry.h"

#include <QString>

namespace Velmar {
namespace ThinSetup {

// REG_SZ of the text, its terminating NUL not counted. kRegistryWriteError with the Windows error.
ThinSetupError setRegistryKeyString(const oslayer::RegKey& key, const QString& name, const QString& text);
// REG_DWORD. kRegistryWriteError with the Windows error.
ThinSetupError setRegistryKeyDWORD(const oslayer::RegKey& key, const QString& name, quint32 number);
// Whether HKEY_LOCAL_MACHINE\keyPath's value reads, raw and whatever its type, as the
// NUL-terminated UTF-16 text `expected` (case-sensitive). A REG_DWORD of 1 reads as U+0001.
bool VerifyRegistryValue(const QString& keyPath, const QString& valueName, const QString& expected);

} // namespace ThinSetup
} // namespace Velmar
