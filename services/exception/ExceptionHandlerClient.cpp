#include "services/exception/ExceptionHandlerClient.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"
#include "oslayer/DebuggerPresence.h"
#include "oslayer/Exceptions.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/RootVariable.h"
#include "oslayer/TrustedProgram.h"
#include "services/exception/CrashDataRecord.h"
#include "services/exception/ExceptionReportWriter.h"
#include "services/log/Logger.h"
#include "services/platform/ExecutablePath.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "support/debug/ExceptionHandler.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryFile>

#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Velmar {
namespace Services {
namespace Exception {
namespace {

bool gCrashHandled = false;

const char kReporterName[] = "VelmarCrashReporter.exe";

QByteArray CrashCodeOf(const Yarro::Debug::ExceptionHandler* handler)
{
    // Without an exception record (a simulated crash) the code is "0000".
    const oslayer::EXCEPTION_POINTERS* pointers = handler->GetExceptionPointers();
    const std::uintptr_t address = pointers && pointers->ExceptionRecord
                                       ? reinterpret_cast<std::uintptr_t>(pointers->ExceptionRecord->ExceptionAddress)
                                       : 0;
    return QByteArray::number(static_cast<uint>(address & 0xFFFF), 16).rightJustified(4, '0');
}

const char* PreferenceText(int preference)
{
    return preference == 0 ? "always" : preference == 1 ? "never" : "askme";
}

// The record in a temporary file of the owner alone, kept for the reporter; its path, or empty.
QString WriteRecord(const CrashDataRecord& record)
{
    QTemporaryFile file;
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    QDataStream stream(&file);
    stream << record;
    const QString path = file.fileName();
    file.close();
    if (stream.status() != QDataStream::Ok) {
        QFile::remove(path);
        return QString();
    }
    return path;
}

void StartReporter(const QString& recordPath)
{
    const QString own = PlatformService::executableFilePath();
    if (own.isEmpty() || recordPath.isEmpty()) {
        LOG_ERROR << "Crash reporter not started: " << (own.isEmpty() ? "own path unknown" : "no crash data written");
        return;
    }
    const QString folder = own.left(own.lastIndexOf(QLatin1Char('/')) + 1);
    const QString reporter = folder + QLatin1String(kReporterName);
    // Only a reporter that no other account could have put or changed on the way (root's alone
    // for root) runs, and the very file checked: the descriptor is what starts.
    std::string why;
    const oslayer::UniqueFd image = oslayer::OpenTrustedProgram(reporter.toStdString(), &why);
    if (!image.isValid()) {
        LOG_ERROR << "Crash reporter not started: " << QString::fromStdString(why);
        return;
    }
    LOG_EVENT << "Launching crash helper: " << reporter;
    if (QCoreApplication::instance())
        QCoreApplication::quit();
    QProcess process;
    process.setProgram(QStringLiteral("/proc/self/fd/%1").arg(image.get()));
    process.setArguments({recordPath});
    process.setWorkingDirectory(folder);
    if (::geteuid() == 0) {
        // Root's reporter acts on root's choices alone, as every program root starts.
        std::vector<std::string> own;
        for (char** entry = environ; *entry; ++entry)
            own.emplace_back(*entry);
        QStringList environment;
        for (const std::string& entry : oslayer::RootChildEnvironment(own, oslayer::MachineRoot()))
            environment << QString::fromStdString(entry);
        process.setEnvironment(environment);
    }
    process.startDetached();
}

} // namespace

void ExceptionHandlerClient::Notify(Yarro::Debug::ExceptionHandler* handler, int eventId)
{
    const bool haveSettings = SettingsManager::isInitialized();
    const int preference = haveSettings ? static_cast<int>(readSetting(SETTING_CRASH_DATA_OPTOUT)) : 2;
    // A full-memory dump holds everything the process had; never for a user who said "never".
    if (haveSettings && handler && static_cast<bool>(readSetting(SETTING_FullMemoryDump)) && preference != 1)
        handler->SetMiniDumpType(2);
    if (eventId == Yarro::Debug::ExceptionHandler::kEventExceptionCaught) {
        // The crash path takes locks of a damaged process; it must end even when one never comes free.
        oslayer::StartCrashWatchdog(kWatchdogSeconds, 255);
        return;
    }
    if (eventId != Yarro::Debug::ExceptionHandler::kEventReportWritten || !handler)
        return;
    if (gCrashHandled) {
        LOG_EVENT << "Crash re-entry detected";
        return;
    }
    LOG_EVENT << "Crash handler called";
    gCrashHandled = true;

    auto* writer = dynamic_cast<ExceptionReportWriter*>(handler->GetReportWriter());
    if (!writer) {
        LOG_ERROR << "Crash report writer missing";
        return;
    }
    int budget = kReportBudget - static_cast<int>(writer->GetReportTextLength());
    CrashDataRecord record;
    record.locale = QLocale().name();
    if (record.locale == QLatin1String("nb_NO"))
        record.locale = QStringLiteral("no_NO");
    record.applicationPath = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                          : PlatformService::executableFilePath();
    record.faqUrl = GetLocalizedFaqUrl();
    record.reportPreference = preference;
    record.environment = haveSettings && static_cast<bool>(readSetting(SETTING_UseTestServer)) ? 1 : 2;
    record.productId = GetSku().replace(QLatin1Char(' '), QLatin1Char('_'));
    record.build = QStringLiteral("Release.10,5,86,45038");
    record.crashCode = CrashCodeOf(handler);
    LOG_EVENT << "Crash Code: " << record.crashCode.constData();

    budget -= writer->WriteYarroCoreIniToCrashReport();
    // A minidump larger than what is left would crowd out the logs: its file stays for the user.
    const QString miniDump = QString::fromUtf8(handler->GetMiniDumpPath());
    const bool embed = !miniDump.isEmpty() && QFileInfo(miniDump).size() <= budget;
    const int m = writer->WriteMiniDumpToCrashReport(embed ? miniDump : QString());
    const int b = writer->WriteBootstrapLogToCrashReport(kBootstrapTailBytes);
    const int rest = budget - m - b;
    const int logSize = rest >= 1 ? rest / 1024 : 0;
    if (Logger* logger = Logger::Instance()) {
        QString tail;
        logger->GetLogFile(tail, logSize);
        writer->WriteLine(tail.toUtf8().constData(), false);
    }
    record.report = QByteArray(writer->GetReportText(), static_cast<int>(writer->GetReportTextLength()));
    LOG_EVENT << "Encoded report length: " << 4 * ((record.report.size() + 2) / 3) << " bytes";

    SendCrashReportTelemetry(record.crashCode, PreferenceText(preference));
    // The report holds what the process had in memory: only for a debugger the user attached.
    if (oslayer::IsDebuggerPresent())
        oslayer::OutputDebugStringA(record.report.constData());

    const QString recordPath = WriteRecord(record);
    if (!recordPath.isEmpty())
        LOG_EVENT << "Wrote temporary crash data to " << recordPath;
    StartReporter(recordPath);
    oslayer::StartCrashWatchdog(0, 255);
}

QString ExceptionHandlerClient::GetLocalizedFaqUrl()
{
    return QStringLiteral("file:///%1").arg(PlatformService::clientLogFilename());
}

QString ExceptionHandlerClient::GetSku() { return QStringLiteral("yarro.vesk.kairo.%1").arg("Windows on X86"); }

void ExceptionHandlerClient::SendCrashReportTelemetry(const QByteArray& crashCode, const QByteArray& reportPreference)
{
    const bool shuttingDown = PlatformService::velmarState() == 1;
    GetTelemetryInterface()->Metric_ERROR_CRASH(crashCode.constData(), reportPreference.constData(), shuttingDown);
    VelmarTelemetry::release();
}

} // namespace Exception
} // namespace Services
} // namespace Velmar
