#pragma once
// PlatformService: the running Windows version, compatibility layers, the program's own version
// and the catalogue's platform and processor-architecture codes.

#include "services/common/VersionInfo.h"

#include <QMap>
#include <QString>
#include <QVector>

#include <cstdint>

namespace Velmar {
namespace Services {
namespace PlatformService {

// Catalogue platform id: -1 unknown, 0 the running platform, 1 Windows PC, 2 Mac, 3 resolves to 2.
enum VelmarPlatform : std::int32_t {
    PlatformUnknown = -1,
    PlatformCurrent = 0,
    PlatformPCWin = 1,
    PlatformMac = 2,
    PlatformMacAlias = 3,
};

// Bit set: 1 32-bit, 2 64-bit.
enum VelmarProcessorArchitecture : std::int32_t {
    ArchitectureNone = 0,
    Architecture32 = 1,
    Architecture64 = 2,
    ArchitectureBoth = 3,
};

// The real version, whatever a compatibility layer or the override setting says.
unsigned OSMajorVersion();
unsigned OSMinorVersion();
// The version text of the environment utilities, which honours the override setting.
Velmar::VersionInfo currentOSVersion();
QString displayNameFromOSVersion(Velmar::VersionInfo version);
// A `max` of 0.0.0.0 has no upper bound.
bool querySupportedByCurrentOS(Velmar::VersionInfo min, Velmar::VersionInfo max);

// The compatibility layer Windows keeps for this executable, the machine's before the user's.
const QString getCompatibilityMode();
bool isRunningInCompatibilityMode();
// Whether the layer makes the program believe it runs on an older Windows.
bool isRunningOsCompatibilityMode();

Velmar::VersionInfo currentClientVersion();
// The fixed version block of an executable; both outputs are 0.0.0.0 when it has none.
bool getPluginVersionInfo(const QString& file, Velmar::VersionInfo& fileVersion,
                          Velmar::VersionInfo& productVersion);

VelmarPlatform runningPlatform();
VelmarPlatform resolvePlatform(VelmarPlatform platform);
QString stringForPlatformId(VelmarPlatform platform);
VelmarPlatform platformIdForString(const QString& text);
QString catalogStringFromSupportedPlatfom(VelmarPlatform platform);
QVector<VelmarPlatform> supportedPlatformsFromCatalogString(const QString& text);
QMap<VelmarPlatform, QString> knownPlatformSuffixes();

QString stringForProcessorArchitecture(VelmarProcessorArchitecture architecture);
VelmarProcessorArchitecture availableArchitecturesFromCatalogString(const QString& text);
VelmarProcessorArchitecture supportedArchitecturesOnThisMachine();
bool queryThisMachineCanExecute(VelmarProcessorArchitecture architecture);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
