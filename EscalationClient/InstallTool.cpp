#include "EscalationClient/InstallTool.h"

#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/escalation/ServiceStartStop.h"
#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/CaseInsensitivePath.h"
#include "oslayer/ServiceControl.h"
#include "oslayer/TrustedProgram.h"
#include "oslayer/VersionInfo.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <vector>

namespace {

const QString kServiceName = QStringLiteral("Velmar Client Service");

// The longest quoted executable path a registration is updated to.
constexpr int kMaxQuotedPathLength = 260;
// The longest version-resource key that is asked for.
constexpr int kMaxTagNameLength = 128;

QString unquoted(QString path)
{
    path = path.trimmed();
    if (path.size() >= 2 && path.startsWith(QLatin1Char('"'))) {
        const int end = path.indexOf(QLatin1Char('"'), 1);
        if (end > 0)
            return path.mid(1, end - 1);
    }
    return path;
}

bool statCaseInsensitive(const QString& path, struct stat& st)
{
    const std::string wanted = path.toStdString();
    if (wanted.empty() || wanted[0] != '/')
        return false;
    oslayer::CaseInsensitiveLookup lookup;
    std::string found;
    if (wanted == "/")
        found = wanted;
    else if (!lookup.Find("/", wanted.substr(1), found))
        return false;
    return ::stat(found.c_str(), &st) == 0;
}

} // namespace

int InstallToolMain(const ServiceSwitches& switches, bool installed)
{
    switch (switches.mode) {
    case kServiceModeInstall:
    case kServiceModeSelfInstall:
        LOG_EVENT << (switches.mode == kServiceModeInstall ? "Install mode." : "Self-Install mode.");
        if (switches.fromNsis)
            LOG_EVENT << "Running from NSIS.";
        if (installed)
            LOG_EVENT << "Velmar Client Service already installed, checking config...";
        if (!Velmar::Escalation::RegisterService(kServiceName, switches.executablePath, true, false))
            return 0;
        LOG_EVENT << "Operation Successful.";
        return 1;
    case kServiceModeUninstall:
        LOG_EVENT << "Uninstall mode.";
        if (switches.fromNsis)
            LOG_EVENT << "Running from NSIS.";
        if (!installed) {
            LOG_EVENT << "Velmar Client Service not installed.";
            return 0;
        }
        if (!Velmar::Escalation::UnRegisterService(kServiceName))
            return 0;
        LOG_EVENT << "Operation Successful.";
        return 1;
    case kServiceModeConfig: {
        LOG_EVENT << "Read Config mode.";
        QString binaryPath;
        if (!Velmar::Escalation::QueryVelmarServiceConfig(kServiceName, true, binaryPath))
            return 0;
        LOG_EVENT << "Operation Successful.";
        return 1;
    }
    default:
        return 0;
    }
}

namespace Velmar {
namespace Escalation {

const char kUsersServiceAccessEntry[] = "(A;;RPWPCR;;;BU)";

bool IsTrustedServiceBinary(const QString& path, QString& why)
{
    std::string reason;
    const bool trusted = oslayer::IsRootOnlyProgram(QFileInfo(path).isAbsolute() ? path.toStdString() : std::string(),
                                                    reason);
    why = QString::fromStdString(reason);
    return trusted;
}

bool SameProgramFile(const QString& first, const QString& second)
{
    struct stat a {};
    struct stat b {};
    return statCaseInsensitive(unquoted(first), a) && statCaseInsensitive(unquoted(second), b)
           && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool RegisterService(QString serviceName, QString executablePath, bool runAsLocalSystem, bool autoStart)
{
    const std::u16string name = serviceName.toStdU16String();
    // 1.
    const QString quoted = QLatin1Char('"') + executablePath + QLatin1Char('"');
    // A service runs as root: never from a file or folder that another account can change.
    QString why;
    if (runAsLocalSystem && !IsTrustedServiceBinary(executablePath, why)) {
        LOG_ERROR << "Refusing to register " << executablePath << " to run as Local System: " << why;
        return false;
    }
    const oslayer::DWORD startType = autoStart ? oslayer::SERVICE_AUTO_START : oslayer::SERVICE_DEMAND_START;
    // 2.
    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"ServicesActive", oslayer::SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        LOG_ERROR << "Error opening SCM.  Error: " << oslayer::GetLastError();
        return false;
    }
    // 3.
    oslayer::SC_HANDLE service = oslayer::OpenServiceW(manager, name, oslayer::SERVICE_ALL_ACCESS);
    if (!service) {
        const oslayer::DWORD error = oslayer::GetLastError();
        if (error != oslayer::ERROR_SERVICE_DOES_NOT_EXIST) {
            LOG_ERROR << "Error opening service: " << serviceName << "  Error: " << error;
            return false;
        }
        LOG_EVENT << serviceName << " not registered in SCM database.";
        service = oslayer::CreateServiceW(manager, name, name, oslayer::SERVICE_ALL_ACCESS,
                                          oslayer::SERVICE_WIN32_OWN_PROCESS, startType, oslayer::SERVICE_ERROR_NORMAL,
                                          quoted.toStdU16String(),
                                          runAsLocalSystem ? u"" : u"NT AUTHORITY\\LocalService");
        if (!service) {
            LOG_ERROR << "Unable to create service.  Error: " << oslayer::GetLastError();
            return false;
        }
        LOG_EVENT << "Service registered successfully in SCM database.";
    } else {
        oslayer::SERVICE_STATUS_PROCESS status;
        oslayer::DWORD needed = 0;
        if (!oslayer::QueryServiceStatusEx(service, oslayer::SC_STATUS_PROCESS_INFO, &status, sizeof status, &needed)) {
            LOG_ERROR << "Unable to query service status. Service: " << serviceName
                      << " Error: " << oslayer::GetLastError();
            return false;
        }
        if (status.dwCurrentState != oslayer::SERVICE_STOPPED) {
            LOG_ERROR << "Cannot install or update config, Service is running.  Service: " << serviceName;
            return false;
        }
        oslayer::QUERY_SERVICE_CONFIGW config;
        needed = 0;
        if (!oslayer::QueryServiceConfigW(service, nullptr, 0, &needed)
            && oslayer::GetLastError() != oslayer::ERROR_INSUFFICIENT_BUFFER) {
            LOG_ERROR << "Unable to query service config. Service: " << serviceName
                      << " Error: " << oslayer::GetLastError();
            return false;
        }
        if (!oslayer::QueryServiceConfigW(service, &config, needed, &needed)) {
            LOG_ERROR << "Unable to query service config. Service: " << serviceName
                      << " Error: " << oslayer::GetLastError();
            return false;
        }
        const QString configured = QString::fromStdU16String(config.lpBinaryPathName);
        if (!SameProgramFile(configured, quoted)) {
            LOG_EVENT << "Already installed service bin path did not match current executable path.  Updating bin path.";
            LOG_EVENT << "Installed path: " << configured;
            LOG_EVENT << "New path: " << quoted;
            if (quoted.size() > kMaxQuotedPathLength) {
                LOG_ERROR << "Invalid executable path.  Exceeds MAX_PATH.";
                return false;
            }
            if (!oslayer::ChangeServiceConfigW(service, oslayer::SERVICE_WIN32_OWN_PROCESS, startType,
                                               oslayer::SERVICE_ERROR_NORMAL, quoted.toStdU16String())) {
                LOG_ERROR << "Unable to change service config. Service: " << serviceName
                          << "  Error: " << oslayer::GetLastError();
                return false;
            }
            LOG_EVENT << "Service bin path config updated.";
        }
    }
    // 4.
    std::u16string existing;
    if (!oslayer::QueryServiceObjectSecurity(service, existing)) {
        LOG_ERROR << "Unable to query service object security. Service: " << serviceName
                  << " Error: " << oslayer::GetLastError();
        return false;
    }
    QString sddl = QString::fromStdU16String(existing);
    LOG_EVENT << "Read Service Existing SDDL: " << sddl;
    // 5.
    if (sddl.contains(QLatin1String(kUsersServiceAccessEntry))) {
        LOG_EVENT << "DACL already contained the right entry.";
        return true;
    }
    // 6.
    sddl += QLatin1String(kUsersServiceAccessEntry);
    LOG_EVENT << "Amended Service SDDL: " << sddl;
    oslayer::SecurityDescriptorPtr descriptor;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.toStdU16String(), 1, descriptor)) {
        LOG_ERROR << "Unable to convert SDDL string to security descriptor. Service: " << serviceName
                  << "  Error: " << oslayer::GetLastError();
        return false;
    }
    if (!oslayer::SetServiceObjectSecurity(service, sddl.toStdU16String())) {
        LOG_ERROR << "Failed to set service security attributes, Service: " << serviceName
                  << " Error: " << oslayer::GetLastError();
        return false;
    }
    LOG_EVENT << "Set service security attributes successfully.  Service: " << serviceName;
    return true;
}

bool GetBinaryVersionTag(QString path, QString tagName, QString& value)
{
    // 1.
    if (tagName.size() > kMaxTagNameLength) {
        LOG_ERROR << "Invalid tagName length ; " << tagName.size();
        return false;
    }
    // 2.
    const std::u16string file = path.toStdU16String();
    oslayer::DWORD handle = 0;
    const oslayer::DWORD size = oslayer::GetFileVersionInfoSizeW(file, &handle);
    if (size == 0) {
        LOG_ERROR << "Couldn't load binary (GetFileVersionInfoSize) from: " << path << " ; " << oslayer::GetLastError();
        return false;
    }
    // 3.
    std::vector<unsigned char> block(size, 0);
    if (!oslayer::GetFileVersionInfoW(file, handle, size, block.data())) {
        LOG_ERROR << "Couldn't load binary version data (GetFileVersionInfo) from: " << path << " ; "
                  << oslayer::GetLastError();
        return false;
    }
    // 4.
    const void* table = nullptr;
    unsigned tableBytes = 0;
    if (oslayer::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &table, &tableBytes) && table) {
        const auto* pairs = static_cast<const unsigned char*>(table);
        for (unsigned offset = 0; offset + 4 <= tableBytes; offset += 4) {
            const unsigned language = pairs[offset] | (pairs[offset + 1] << 8);
            const unsigned codePage = pairs[offset + 2] | (pairs[offset + 3] << 8);
            // The query text has room for 255 characters.
            const QString query = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                                      .arg(language, 4, 16, QLatin1Char('0'))
                                      .arg(codePage, 4, 16, QLatin1Char('0'))
                                      .arg(tagName)
                                      .left(255);
            const void* text = nullptr;
            unsigned length = 0;
            if (oslayer::VerQueryValueW(block.data(), query.toStdU16String(), &text, &length) && text) {
                value = QString::fromUtf16(static_cast<const char16_t*>(text));
                return true;
            }
        }
    }
    // 5.
    LOG_ERROR << "Couldn't load binary version data (VerQueryValue, value: " << tagName << ") from: " << path
              << " ; " << oslayer::GetLastError();
    return false;
}

} // namespace Escalation
} // namespace Velmar
