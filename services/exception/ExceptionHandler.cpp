#include "services/exception/ExceptionHandler.h"

#include "services/platform/PlatformServiceFolders.h"

#include <QString>

namespace Velmar {
namespace Services {
namespace Exception {
namespace {

const char kBuildConfiguration[] = "Release";
const char kVersionText[] = "10,5,86,45038";

} // namespace

ExceptionHandler::ExceptionHandler(bool minidump)
{
    SetReportDirectory(reinterpret_cast<const char16_t*>(PlatformService::logDirectory().utf16()));
    SetReportTypes(minidump ? kReportTypeText | kReportTypeMinidump : kReportTypeText);
    const QString base = QStringLiteral("%1.%2")
                             .arg(QString::fromLatin1(kBuildConfiguration).left(1), QString::fromLatin1(kVersionText))
                             .replace(QLatin1Char(' '), QLatin1Char('_'));
    SetBaseName(base.toUtf8().constData());
}

ExceptionHandler::~ExceptionHandler() = default;

unsigned ExceptionHandler::GetReportFilePath(char* buffer, unsigned capacity, ReportTypeMask type)
{
    return static_cast<unsigned>(Yarro::Debug::ExceptionHandler::GetReportFilePath(buffer, capacity, type));
}

void ExceptionHandler::SetBaseName(const char* name) { SetBaseNameText(name); }

} // namespace Exception
} // namespace Services
} // namespace Velmar
