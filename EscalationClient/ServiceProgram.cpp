#include "EscalationClient/ServiceProgram.h"

#include "EscalationClient/EscalationServiceWin.h"
#include "EscalationClient/InstallTool.h"
#include "EscalationClient/ServiceHost.h"
#include "EscalationClient/ServiceSwitches.h"

#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/log/Logger.h"
#include "services/log/LoggerFilter.h"
#include "services/platform/EnvUtils.h"
#include "services/platform/PlatformServiceQtFolders.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/Sync.h"
#include "oslayer/SystemVersion.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/WindowStation.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char kServiceLogFolderSddl[] = "D:(A; OICI; FR;;; AU)(A; OICI; GA;;; SY)(A; OICI; GA;;; BA)(A; OICI; FRFW;;;SU)";

namespace {

// The single-instance key of the program without switches.
constexpr char kInstanceKey[] = "VelmarClientService";

QString gLogBaseName = QStringLiteral("VelmarClientService_Log");

QString logBaseNameFor(int mode)
{
    if (mode >= kServiceModeInstall && mode <= kServiceModeConfig)
        return QStringLiteral("VelmarClientService_InstallTool_Log");
    if (mode == kServiceModeEnableRestricted || mode == kServiceModeDisableRestricted)
        return QStringLiteral("VelmarClientService_RestrictedAccessMode_Log");
    return QStringLiteral("VelmarClientService_Log");
}

bool trustedFolder(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

} // namespace

bool prepareTrustedFolder(const QString& base, const QString& relative)
{
    oslayer::UniqueFd folder(::open(base.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid() || !trustedFolder(folder.get()))
        return false;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray name = part.toLocal8Bit();
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return false;
        if (::mkdirat(folder.get(), name.constData(), 0755) != 0 && errno != EEXIST)
            return false;
        // A link planted in the folder's place is refused here, never followed.
        oslayer::UniqueFd next(::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isValid() || !trustedFolder(next.get()))
            return false;
        folder = std::move(next);
    }
    return true;
}

void startServiceLog(int argc, char** argv)
{
    // 1.
    std::u16string appData;
    if (oslayer::SHGetFolderPathW(oslayer::CSIDL_COMMON_APPDATA | oslayer::CSIDL_FLAG_CREATE, appData) != oslayer::S_OK)
        return;
    // 2. The log folder must be one that only root can change before anything is written in it.
    const QString base = QString::fromStdU16String(appData);
    if (!prepareTrustedFolder(base, QStringLiteral("Velmar/ServiceLogs")))
        return;
    const QString folder = base + QStringLiteral("/Velmar/ServiceLogs/");
    // 3.
    Velmar::Services::Logger::Instance()->Init(folder + gLogBaseName, true);
    // 4.
    setFolderACL(folder, kServiceLogFolderSddl);
    // 5.
    QString commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += QString::fromLocal8Bit(argv[i]) + QLatin1Char(' ');
    Velmar::Services::LoggerFilter::DumpCommandLineToLog("Cmdline Param", commandLine);
}

bool setFolderACL(QString folder, const char* sddl)
{
    // 1.
    oslayer::SecurityDescriptorPtr descriptor;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(QString::fromLatin1(sddl).toStdU16String(), 1,
                                                                      descriptor)) {
        LOG_ERROR << "Failed to convert string SD to SD: " << sddl;
        return false;
    }
    // 2.
    LOG_DEBUG << "DACL converted successfully";
    bool present = false;
    bool defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    oslayer::GetSecurityDescriptorDacl(*descriptor, present, dacl, defaulted);
    // 3.
    const oslayer::DWORD error = oslayer::SetNamedSecurityInfoW(
        folder.toStdU16String(), oslayer::SE_FILE_OBJECT,
        oslayer::DACL_SECURITY_INFORMATION | oslayer::PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
        nullptr);
    // 4.
    if (error != oslayer::ERROR_SUCCESS) {
        LOG_ERROR << "Failed to set permissions on directory: " << folder << " Error: " << error;
        return false;
    }
    LOG_DEBUG << "SetNamedSecurityInfo succeeded";
    return true;
}

bool isVisibleWindowStation()
{
    const oslayer::HWINSTA station = oslayer::GetProcessWindowStation();
    if (!station)
        return true;
    oslayer::USEROBJECTFLAGS flags;
    if (!oslayer::GetUserObjectInformationW(station, oslayer::UOI_FLAGS, flags))
        return true;
    return (flags.dwFlags & oslayer::WSF_VISIBLE) != 0;
}

int runServiceProgram(int argc, char** argv)
{
    // 1. Plug-ins come from the program's own folder only; for root, from the system's Qt folder
    // alone, and none of Qt's switches count.
    Velmar::Services::PlatformService::confineQtForRoot(argc, argv);
    const bool root = ::geteuid() == 0;
    if (argc > 0 && !root)
        QCoreApplication::setLibraryPaths({QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath()});
    // 2.
    RestrictedAccessModeService::createRestrictedAccessModeServer();
    // 3.
    const ServiceSwitches switches(argc, argv);
    if (!switches.valid)
        return 0;
    if (!switches.executablePath.isEmpty() && !root)
        QCoreApplication::setLibraryPaths({QFileInfo(switches.executablePath).absolutePath()});
    // 4.
    gLogBaseName = logBaseNameFor(switches.mode);
    // 5. A named mutex, freed by the system when its holder dies (a crashed instance does not
    // keep the next one out); held until the process ends.
    if (switches.mode == kServiceModeNone) {
        oslayer::HMUTEX instance = oslayer::CreateMutexA(false, kInstanceKey);
        const oslayer::DWORD taken = instance ? oslayer::WaitForSingleObject(instance, 0) : oslayer::WAIT_FAILED;
        if (instance && taken != oslayer::WAIT_OBJECT_0 && taken != oslayer::WAIT_ABANDONED)
            return 0;
    }
    // 6.
    startServiceLog(argc, argv);
    // 7.
    const bool visible = isVisibleWindowStation();
    if (visible)
        LOG_EVENT << "Velmar Client Service: Running as normal executable.";
    else
        LOG_EVENT << "Velmar Client Service: Running as service.";
    // 8.
    oslayer::OSVERSIONINFOEXW version;
    version.dwOSVersionInfoSize = sizeof version;
    EnvUtils::GetRealOSVersionInfo(version);
    LOG_EVENT << "OS Version: "
              << QStringLiteral("%1.%2.%3").arg(version.dwMajorVersion).arg(version.dwMinorVersion).arg(version.dwBuildNumber);
    int exitCode = 0;
    if (!visible) {
        // 9.
        LOG_EVENT << "Velmar Client Service starting up...";
        saveProgramArguments(argc, argv);
        if (oslayer::StartServiceCtrlDispatcherW({{kClientServiceName, ServiceMain}})) {
            exitCode = 1;
        } else {
            const oslayer::DWORD error = oslayer::GetLastError();
            LOG_ERROR << "Failed to start Service Control Dispatcher.  LastError: " << error;
            exitCode = static_cast<int>(error);
        }
    } else {
        // 10.
        bool running = false;
        const bool installed = Velmar::Escalation::QueryVelmarServiceStatus(QString::fromStdU16String(kClientServiceName),
                                                                           running);
        RestrictedAccessModeService* restricted = RestrictedAccessModeService::instance();
        if (switches.mode == kServiceModeEnableRestricted || switches.mode == kServiceModeDisableRestricted) {
            const bool enable = switches.mode == kServiceModeEnableRestricted;
            LOG_EVENT << (enable ? "Velmar Client Service Enable restricted access Mode"
                                 : "Velmar Client Service Disable restricted access Mode");
            if (enable ? restricted->enableRestrictedAccessMode() : restricted->disableRestrictedAccessMode()) {
                exitCode = 1;
            } else {
                // Undo what part of the switch was made, quietly.
                restricted->SetLogging(false);
                if (enable)
                    restricted->disableRestrictedAccessMode();
                else
                    restricted->enableRestrictedAccessMode();
            }
        } else if (switches.mode != kServiceModeNone) {
            LOG_EVENT << "Velmar Client Service Installed: " << boolText(installed) << " Running: "
                      << boolText(installed && running);
            exitCode = InstallToolMain(switches, installed);
        } else {
            QCoreApplication application(argc, argv);
            {
                Velmar::Escalation::EscalationServiceWin service(false, QStringList());
                if (service.isRunning())
                    exitCode = application.exec();
            }
        }
    }
    // 11.
    Velmar::Services::Logger::Instance()->Shutdown();
    return exitCode;
}
