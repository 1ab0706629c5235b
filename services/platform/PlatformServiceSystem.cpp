#include "services/platform/PlatformServiceSystem.h"

#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/platform/ExecutablePath.h"
#include "services/platform/FixedFileVersion.h"

#include "oslayer/Registry.h"
#include "oslayer/SystemVersion.h"

#include <QCoreApplication>


namespace Velmar {
namespace Services {
namespace PlatformService {

namespace {

const char16_t kLayersKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
constexpr unsigned kModuleNameCapacity = 260;
constexpr unsigned kLayerTextBytes = 128;

// The layers that make a program believe it runs on an older Windows.
const char* const kOsLayers[] = {"WIN95",    "WIN98",    "WIN4SP5",  "WIN2000", "WINXPSP2",
                                 "WINXPSP3", "VISTARTM", "VISTASP1", "VISTASP2", "WIN7RTM",
                                 "WIN8RTM",  "WINSRV03SP1", "WINSRV08SP1"};

// Windows keeps the layer under the executable's path as the 260-character module name gives it.
std::u16string moduleFileName()
{
    const QString path = executableFilePath();
    if (path.size() >= static_cast<int>(kModuleNameCapacity))
        return {};
    return path.toStdU16String();
}

// The layer text of this executable in one hive; empty on any failure.
QString compatibilityLayerText(oslayer::RegPredefinedKey hive)
{
    const std::u16string valueName = moduleFileName();
    if (valueName.empty())
        return {};
    oslayer::REGSAM access = oslayer::KEY_QUERY_VALUE;
    if (EnvUtils::GetIS64BitOS())
        access |= oslayer::KEY_WOW64_64KEY;
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(hive, kLayersKey, 0, access, key) != oslayer::ERROR_SUCCESS)
        return {};
    char16_t data[kLayerTextBytes / sizeof(char16_t) + 1] = {};
    oslayer::DWORD type = 0;
    oslayer::DWORD size = kLayerTextBytes;
    if (oslayer::RegQueryValueExW(key, valueName, &type, data, &size) != oslayer::ERROR_SUCCESS
        || type != oslayer::REG_SZ)
        return {};
    return QString::fromUtf16(data);
}

bool namesOsLayer(const QString& layers)
{
    for (const char* layer : kOsLayers) {
        if (layers.contains(QLatin1String(layer), Qt::CaseSensitive)) {
            LOG_WARNING << "Compatibility mode enabled.";
            return true;
        }
    }
    return false;
}

Velmar::VersionInfo versionFromWords(oslayer::DWORD high, oslayer::DWORD low)
{
    return Velmar::VersionInfo(static_cast<int>(high >> 16), static_cast<int>(high & 0xFFFF),
                               static_cast<int>(low >> 16), static_cast<int>(low & 0xFFFF));
}

} // namespace

unsigned OSMajorVersion()
{
    oslayer::OSVERSIONINFOEXW info;
    return EnvUtils::GetRealOSVersionInfo(info) ? info.dwMajorVersion : 0;
}

unsigned OSMinorVersion()
{
    oslayer::OSVERSIONINFOEXW info;
    return EnvUtils::GetRealOSVersionInfo(info) ? info.dwMinorVersion : 0;
}

Velmar::VersionInfo currentOSVersion()
{
    return Velmar::VersionInfo(EnvUtils::GetOSVersion());
}

QString displayNameFromOSVersion(Velmar::VersionInfo version)
{
    const char* key = "--";
    switch (version.GetMajor() * 10 + version.GetMinor()) {
    case 51: key = "kairo_client_windows_xp"; break;
    case 60: key = "kairo_client_windows_vista"; break;
    case 61: key = "kairo_client_windows_7"; break;
    case 62: key = "kairo_client_windows_8"; break;
    default: break;
    }
    return QCoreApplication::translate("PlatformService", key);
}

bool querySupportedByCurrentOS(Velmar::VersionInfo min, Velmar::VersionInfo max)
{
    const Velmar::VersionInfo current = currentOSVersion();
    if (current < min)
        return false;
    if (max != Velmar::VersionInfo(0, 0, 0, 0) && max < current)
        return false;
    return true;
}

const QString getCompatibilityMode()
{
    const QString machine = compatibilityLayerText(oslayer::HKEY_LOCAL_MACHINE);
    return machine.isEmpty() ? compatibilityLayerText(oslayer::HKEY_CURRENT_USER) : machine;
}

bool isRunningInCompatibilityMode()
{
    return !compatibilityLayerText(oslayer::HKEY_LOCAL_MACHINE).isEmpty()
           || !compatibilityLayerText(oslayer::HKEY_CURRENT_USER).isEmpty();
}

bool isRunningOsCompatibilityMode()
{
    // The machine's layer, when there is one, is the one Windows applies.
    const QString machine = compatibilityLayerText(oslayer::HKEY_LOCAL_MACHINE);
    if (!machine.isEmpty())
        return namesOsLayer(machine);
    return namesOsLayer(compatibilityLayerText(oslayer::HKEY_CURRENT_USER));
}

Velmar::VersionInfo currentClientVersion()
{
    return Velmar::VersionInfo(QStringLiteral(VELMAR_CLIENT_VERSION));
}

bool getPluginVersionInfo(const QString& file, Velmar::VersionInfo& fileVersion,
                          Velmar::VersionInfo& productVersion)
{
    fileVersion = Velmar::VersionInfo(0, 0, 0, 0);
    productVersion = Velmar::VersionInfo(0, 0, 0, 0);
    oslayer::VS_FIXEDFILEINFO fixed {};
    if (!fixedFileVersionInfo(file, fixed) || fixed.dwSignature != oslayer::VS_FFI_SIGNATURE)
        return false;
    fileVersion = versionFromWords(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
    productVersion = versionFromWords(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
    return true;
}

VelmarPlatform runningPlatform()
{
    return PlatformPCWin;
}

VelmarPlatform resolvePlatform(VelmarPlatform platform)
{
    switch (platform) {
    case PlatformCurrent: return PlatformPCWin;
    case PlatformMacAlias: return PlatformMac;
    default: return platform;
    }
}

QString stringForPlatformId(VelmarPlatform platform)
{
    switch (platform) {
    case PlatformPCWin: return QStringLiteral("pc");
    case PlatformMac: return QStringLiteral("mac");
    default: return QStringLiteral("unknown");
    }
}

VelmarPlatform platformIdForString(const QString& text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("pc") || lower == QLatin1String("pcwin"))
        return PlatformPCWin;
    if (lower == QLatin1String("mac"))
        return PlatformMac;
    return PlatformUnknown;
}

QString catalogStringFromSupportedPlatfom(VelmarPlatform platform)
{
    switch (platform) {
    case PlatformPCWin: return QStringLiteral("PCWIN");
    case PlatformMac: return QStringLiteral("MAC");
    default:
        LOG_WARNING << "Unknown platform detected...";
        return QStringLiteral("UNKNOWN");
    }
}

QVector<VelmarPlatform> supportedPlatformsFromCatalogString(const QString& text)
{
    QVector<VelmarPlatform> platforms;
    for (const QString& part : text.toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("mac")) {
            platforms.append(PlatformMac);
        } else if (part == QLatin1String("pc") || part == QLatin1String("pcwin")) {
            platforms.append(PlatformPCWin);
        } else {
            LOG_EVENT << "Received unsupported platform ID in consolidated entitlements: " << part;
            platforms.append(PlatformUnknown);
        }
    }
    return platforms;
}

QMap<VelmarPlatform, QString> knownPlatformSuffixes()
{
    return {{PlatformPCWin, QString()}, {PlatformMac, QStringLiteral("_Mac")}};
}

QString stringForProcessorArchitecture(VelmarProcessorArchitecture architecture)
{
    switch (architecture) {
    case Architecture32: return QStringLiteral("32-bit");
    case Architecture64: return QStringLiteral("64-bit");
    case ArchitectureBoth: return QStringLiteral("32/64");
    default: return QStringLiteral("unknown");
    }
}

VelmarProcessorArchitecture availableArchitecturesFromCatalogString(const QString& text)
{
    if (text == QLatin1String("32/64"))
        return ArchitectureBoth;
    if (text == QLatin1String("32-bit"))
        return Architecture32;
    if (text == QLatin1String("64-bit"))
        return Architecture64;
    return ArchitectureNone;
}

VelmarProcessorArchitecture supportedArchitecturesOnThisMachine()
{
    return EnvUtils::GetIS64BitOS() ? ArchitectureBoth : Architecture32;
}

bool queryThisMachineCanExecute(VelmarProcessorArchitecture architecture)
{
    return (architecture & supportedArchitecturesOnThisMachine()) != 0;
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
