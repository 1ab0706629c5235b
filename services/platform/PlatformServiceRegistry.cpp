#include "services/platform/PlatformServiceRegistry.h"

#include "services/log/Logger.h"
#include "services/platform/ExecutablePath.h"
#include "services/platform/PlatformServiceFolders.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/Registry.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

namespace Velmar {
namespace Services {
namespace PlatformService {

namespace {

const char16_t kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char16_t kAutoStartValue[] = u"Mirrek";
const QString kPluginsToken = QStringLiteral("%PluginsDir%");

bool hiveForName(const QString& name, oslayer::RegPredefinedKey& hive)
{
    struct Row {
        const char* name;
        oslayer::RegPredefinedKey hive;
    };
    static const Row rows[] = {
        {"HKEY_LOCAL_MACHINE", oslayer::HKEY_LOCAL_MACHINE}, {"HKEY_CLASSES_ROOT", oslayer::HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_CONFIG", oslayer::HKEY_CURRENT_CONFIG}, {"HKEY_CURRENT_USER", oslayer::HKEY_CURRENT_USER},
        {"HKEY_USERS", oslayer::HKEY_USERS},
    };
    for (const Row& row : rows) {
        if (name == QLatin1String(row.name)) {
            hive = row.hive;
            return true;
        }
    }
    return false;
}

void reportRegistryError(const char* telemetryName, const QString& message, oslayer::DWORD code)
{
    const QByteArray codeText = QByteArray::number(code);
    GetTelemetryInterface()->Metric_CRITICAL_ERROR_NOTIFY(telemetryName, codeText.constData());
    LOG_ERROR << "[RegistryAccessError]" << message << " due to error code: " << code;
}

QStringList anchoredParts(const QString& osPath)
{
    return osPath.split(QRegularExpression(QStringLiteral("[\\[\\]]")), Qt::SkipEmptyParts);
}

bool startsWithPluginsToken(const QString& osPath)
{
    return osPath.startsWith(kPluginsToken, Qt::CaseInsensitive);
}

// The plug-ins folder in place of the token; the remainder's "\" separators become "/".
QString withPluginsFolder(const QString& osPath)
{
    QString path = osPath;
    path.replace(kPluginsToken, pluginsDirectory(), Qt::CaseInsensitive);
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

bool registryQueryValue(QString path, QString& value, bool use64BitView, bool valueRequired)
{
    // 1.
    const int first = path.indexOf(QLatin1Char('\\'));
    const int last = path.lastIndexOf(QLatin1Char('\\'));
    if (first < 0)
        return false;
    // A single "\" names a value directly under the hive.
    const QString keyPath = last > first ? path.mid(first + 1, last - first - 1) : QString();
    const std::u16string valueName = path.mid(last + 1).toStdU16String();

    // 2. A hive name that names no hive opens as a null handle would.
    oslayer::RegKey key;
    oslayer::RegPredefinedKey hive = oslayer::HKEY_LOCAL_MACHINE;
    oslayer::DWORD error = oslayer::ERROR_INVALID_HANDLE;
    if (hiveForName(path.left(first), hive)) {
        const oslayer::REGSAM access = oslayer::KEY_QUERY_VALUE | (use64BitView ? oslayer::KEY_WOW64_64KEY : 0);
        error = oslayer::RegOpenKeyExW(hive, keyPath.toStdU16String(), 0, access, key);
    }
    if (error != oslayer::ERROR_SUCCESS) {
        if (error != oslayer::ERROR_FILE_NOT_FOUND)
            reportRegistryError("RegistryOpenError", " Unable to open registry path: " + path, error);
        return false;
    }

    // 3.
    oslayer::DWORD size = 0;
    error = oslayer::RegQueryValueExW(key, valueName, nullptr, nullptr, &size);
    if (error != oslayer::ERROR_SUCCESS) {
        if (error != oslayer::ERROR_FILE_NOT_FOUND)
            reportRegistryError("RegistryQueryError", " Unable to get value for registry path" + path, error);
        return !valueRequired;
    }

    // 4. Room for the data and a terminator, whatever its type.
    if (size > 2) {
        std::vector<char16_t> buffer(size + 1, u'\0');
        oslayer::DWORD bufferSize = static_cast<oslayer::DWORD>(buffer.size() * sizeof(char16_t));
        error = oslayer::RegQueryValueExW(key, valueName, nullptr, buffer.data(), &bufferSize);
        if (error == oslayer::ERROR_SUCCESS)
            value = QString::fromUtf16(buffer.data());
        else if (error != oslayer::ERROR_FILE_NOT_FOUND)
            reportRegistryError("RegistryQueryError", " Unable to get value for registry path" + path, error);
    }

    // 5.
    oslayer::RegCloseKey(key);
    return true;
}

bool OSPathExists(QString path)
{
    QString scratch;
    return registryQueryValue(path, scratch, false, false);
}

QString dirFromRegistry(QString osPath, bool use64BitView)
{
    const QStringList parts = anchoredParts(osPath);
    if (parts.isEmpty())
        return QString();
    QString value;
    if (!registryQueryValue(parts.first(), value, use64BitView, false))
        return QString();
    return value;
}

QString pathFromRegistry(QString osPath, bool use64BitView)
{
    const QStringList parts = anchoredParts(osPath);
    if (parts.size() != 2)
        return osPath;
    QString path;
    registryQueryValue(parts.first(), path, use64BitView, false);
    if (path.isEmpty())
        return QString();
    if (path.endsWith(QLatin1Char('"'))) {
        path.chop(1);
        if (path.startsWith(QLatin1Char('"')))
            path.remove(0, 1);
    }
    if (!path.endsWith(QLatin1Char('\\')))
        path += QLatin1Char('\\');
    path += parts.at(1);
    // A network path keeps its two leading backslashes.
    const bool network = path.startsWith(QStringLiteral("\\\\"));
    path.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    if (network)
        path.prepend(QLatin1Char('\\'));
    return path.trimmed();
}

QString localDirectoryFromOSPath(QString osPath, bool use64BitView)
{
    if (startsWithPluginsToken(osPath))
        return QFileInfo(withPluginsFolder(osPath)).absolutePath();
    return dirFromRegistry(osPath, use64BitView).remove(QLatin1Char('"'));
}

QString localFilePathFromOSPath(QString osPath)
{
    if (startsWithPluginsToken(osPath))
        return QFileInfo(withPluginsFolder(osPath)).absoluteFilePath();
    return pathFromRegistry(osPath, false);
}

bool isBeta()
{
    QString value = QStringLiteral("false");
    registryQueryValue(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Velmar\\IsBeta"), value, false, false);
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool isAutoStart()
{
    QString value;
    registryQueryValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\")
                           + QString::fromStdU16String(kAutoStartValue),
                       value, false, false);
    return !value.isEmpty();
}

bool setAutoStart(bool on)
{
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(oslayer::HKEY_CURRENT_USER, kRunKey, 0, oslayer::KEY_SET_VALUE, key)
        != oslayer::ERROR_SUCCESS)
        return false;
    oslayer::DWORD result = oslayer::ERROR_SUCCESS;
    if (on) {
        QString command = executableFilePath();
        command.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const std::u16string data = (command + QStringLiteral(" -AutoStart")).toStdU16String();
        result = oslayer::RegSetValueExW(key, kAutoStartValue, 0, oslayer::REG_SZ, data.data(),
                                         static_cast<oslayer::DWORD>(data.size() * sizeof(char16_t)));
    } else {
        result = oslayer::RegDeleteValueW(key, kAutoStartValue);
        // No entry is what was asked for.
        if (result == oslayer::ERROR_FILE_NOT_FOUND)
            result = oslayer::ERROR_SUCCESS;
    }
    oslayer::RegCloseKey(key);
    if (result != oslayer::ERROR_SUCCESS)
        LOG_ERROR << "Unable to " << (on ? "set" : "remove") << " the auto start entry, error: " << result;
    return result == oslayer::ERROR_SUCCESS;
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
