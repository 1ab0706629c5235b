#include "services/log/LogService.h"

#include "oslayer/KnownFolders.h"
#include "services/log/Logger.h"
#include "services/log/LoggerFilter.h"

#include <QCoreApplication>
#include <QDir>

namespace Velmar {
namespace Services {

void LogService::init(int argc, char** argv)
{
    std::u16string folder;
    if (oslayer::SHGetFolderPathW(oslayer::CSIDL_LOCAL_APPDATA | oslayer::CSIDL_FLAG_CREATE, folder)
        != oslayer::S_OK)
        return;

    const QString base = QString::fromStdU16String(folder) + QDir::separator()
        + QCoreApplication::applicationName() + QStringLiteral("/Logs/Client_Log");
    Logger::Instance()->Init(base, false);
    LOG_EVENT << "Version: " << QCoreApplication::applicationVersion();

    QString line;
    for (int i = 1; i < argc; ++i)
        line += QString::fromLocal8Bit(argv[i]) + QLatin1Char(' ');
    LoggerFilter::DumpCommandLineToLog("Cmdline Param", line);
}

} // namespace Services
} // namespace Velmar
