#pragma once
// PlatformService: registry values, paths anchored in the registry, the beta marker and the
// auto-start entry.
//
// A registry path text is hive, "\", key, "\", value name; the hives are named in full
// ("HKEY_LOCAL_MACHINE", exact case). An anchored path holds a registry path in square brackets,
// optionally followed by a relative remainder; "%PluginsDir%" at its start stands for the
// plug-ins folder instead.

#include <QString>

namespace Velmar {
namespace Services {
namespace PlatformService {

// Reads a string value into `value`, which is written only on success. A missing value counts as
// success unless `valueRequired`. Failures other than a missing key or value are logged and sent
// to telemetry.
bool registryQueryValue(QString path, QString& value, bool use64BitView, bool valueRequired);
bool OSPathExists(QString path);
QString dirFromRegistry(QString osPath, bool use64BitView);
QString pathFromRegistry(QString osPath, bool use64BitView);
QString localDirectoryFromOSPath(QString osPath, bool use64BitView);
QString localFilePathFromOSPath(QString osPath);

bool isBeta();
bool isAutoStart();
// True when the entry was written, or removed (also when there was none).
bool setAutoStart(bool on);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
