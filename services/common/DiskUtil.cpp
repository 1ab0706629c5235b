#include "services/common/DiskUtil.h"

#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <QFile>

#include <atomic>
#include <cerrno>

namespace Velmar {
namespace Util {
namespace DiskUtil {

namespace {

const char kContext[] = "DiskUtil_DeleteFileWithRetry";

std::atomic<QuickEscalateFunction> sQuickEscalate {nullptr};

QString quoted(const QFile& file) { return QLatin1Char('"') + QString::fromLocal8Bit(file.fileName().toLocal8Bit()) + QLatin1Char('"'); }

// One attempt; the system's error number of a failure goes to `nativeError`.
bool removeOnce(QFile& file, int& nativeError)
{
    errno = 0;
    const bool removed = file.remove();
    nativeError = removed ? 0 : errno;
    return removed;
}

void reportDeleteFailure(const QFile& file, int nativeError)
{
    LOG_ERROR << "Failed to delete " << quoted(file) << " FileError:" << static_cast<int>(file.error())
              << " NativeError:" << nativeError;
    GetTelemetryInterface()->Metric_ERROR_DELETE_FILE(kContext, file.fileName().toLocal8Bit().constData(),
                                                      nativeError);
}

// The file's folder as the privileged service is asked for it.
QString folderOf(const QFile& file)
{
    QString folder = file.fileName();
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? folder : folder.left(slash);
}

bool escalatedAttempt(QFile& file)
{
    const QString folder = folderOf(file);
    const QString reason = QStringLiteral("CreateDirectoryAllAccess (") + folder + QLatin1Char(')');
    int error = 0;
    QSharedPointer<Escalation::IEscalationClient> client;
    const QuickEscalateFunction escalate = sQuickEscalate.load();
    const bool escalated = escalate ? escalate(reason, error, client)
                                    : Escalation::IEscalationClient::quickEscalate(reason, error, client);
    if (!escalated || !client) {
        LOG_ERROR << "Failed to Escalate " << quoted(file) << " EscalationError:" << error;
        GetTelemetryInterface()->Metric_ERROR_DELETE_FILE(kContext, file.fileName().toLocal8Bit().constData(), error);
        return false;
    }
    const RestrictedAccessModeService* mode = RestrictedAccessModeService::instance();
    const char* acl = mode && mode->getRestrictedAccessMode() ? RestrictedAccessModeService::getSubfolderRestrictedDacl()
                                                              : RestrictedAccessModeService::getSubfolderUnrestrictedDacl();
    const int result = client->createDirectory(folder, QString::fromLatin1(acl));
    if (!Escalation::IEscalationClient::evaluateEscalationResult(reason, QStringLiteral("createDirectory"), result,
                                                                 client->getSystemError())) {
        LOG_ERROR << "Failed to Delete " << quoted(file) << " due to being unable to set ACL";
        GetTelemetryInterface()->Metric_ERROR_DELETE_FILE(kContext, file.fileName().toLocal8Bit().constData(),
                                                          client->getSystemError());
        return false;
    }
    int nativeError = 0;
    if (removeOnce(file, nativeError)) {
        LOG_EVENT << "Succeeded in deleting file after setting ACL on path.";
        return true;
    }
    reportDeleteFailure(file, nativeError);
    return false;
}

} // namespace

bool DeleteFileWithRetry(QString path)
{
    // 1. and 2.
    if (path.isEmpty())
        return false;
    if (!QFile::exists(path)) {
        LOG_DEBUG << "EnvUtils::DeleteFileWithRetry - Called with no file on disk: " << path;
        return false;
    }
    // 3. and 4.
    QFile file(path);
    int nativeError = 0;
    if (removeOnce(file, nativeError))
        return true;
    reportDeleteFailure(file, nativeError);
    // 5. and 6. Write permission for owner, user and group.
    const QFileDevice::Permissions old = file.permissions();
    LOG_ERROR << "Old Permissions:" << static_cast<int>(old);
    const QFileDevice::Permissions added = old | QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup;
    LOG_ERROR << "New Permissions:" << static_cast<int>(added);
    file.setPermissions(added);
    if (removeOnce(file, nativeError)) {
        LOG_EVENT << "Succeeded in deleting file after changing permissions.";
        return true;
    }
    reportDeleteFailure(file, nativeError);
    // 7.
    return escalatedAttempt(file);
}

void SetQuickEscalateForTest(QuickEscalateFunction function) { sQuickEscalate = function; }

} // namespace DiskUtil
} // namespace Util
} // namespace Velmar
