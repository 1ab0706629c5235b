#include "services/platform/PlatformServicePrivileged.h"

#include "services/escalation/IEscalationClient.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"

#include <QFile>
#include <QFileInfo>

namespace Velmar {
namespace Services {
namespace PlatformService {

using Velmar::Escalation::IEscalationClient;

bool createYarroCore()
{
    const QString reason = QStringLiteral("PlatformService: Create YarroCore.ini");
    int error = 0;
    QSharedPointer<IEscalationClient> client;
    if (!IEscalationClient::quickEscalate(reason, error, client)) {
        LOG_ERROR << "Failed to escalate for YarroCore.ini creation.  Error: " << error;
        return false;
    }
    error = client->createYarroCore();
    if (!IEscalationClient::evaluateEscalationResult(reason, QStringLiteral("createYarroCore"), error,
                                                     client->getSystemError())) {
        LOG_ERROR << "Failed to create YarroCore.ini.  Error: " << error;
        return false;
    }
    return true;
}

bool backupYarroCore(const QString& path)
{
    const QString source = path.isEmpty() ? yarrocoreIniFilename() : path;
    if (!QFileInfo::exists(source))
        return true;
    const QString target = commonAppDataPath() + QFileInfo(source).fileName() + QStringLiteral(".bak");
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = input.readAll();
    // The bytes as they are: a text stream would re-encode the file and turn its line ends.
    QFile output(target);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (output.write(bytes) != bytes.size() || !output.flush()) {
        LOG_ERROR << "Unable to write the backup of " << source << " to " << target << ": "
                  << output.errorString();
        return false;
    }
    return true;
}

bool createFolderElevated(const QString& path, const QString& acl, bool* uacExpired, int* error,
                          int* systemError)
{
    // 1.
    if (error)
        *error = 0;
    if (systemError)
        *systemError = 0;
    // 2.
    if (path.isEmpty()) {
        LOG_WARNING << "createFolderElevated called with empty directory.";
        return false;
    }
    // 3.
    const QString reason = QStringLiteral("createFolderElevated (%1)").arg(path);
    int code = 0;
    QSharedPointer<IEscalationClient> client;
    if (!IEscalationClient::quickEscalate(reason, code, client)) {
        if (error)
            *error = code;
        return false;
    }
    // 4.
    code = client->createDirectory(path, acl);
    const int clientSystemError = client->getSystemError();
    if (uacExpired)
        *uacExpired = client->hasUACExpired();
    if (error)
        *error = code;
    if (systemError)
        *systemError = clientSystemError;
    return IEscalationClient::evaluateEscalationResult(reason, QStringLiteral("createDirectory"), code,
                                                       clientSystemError);
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
