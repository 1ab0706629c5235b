#include "services/rest/OfflineModeReply.h"

#include "services/rest/RestError.h"

namespace Velmar {
namespace Services {

OfflineModeReply::OfflineModeReply(QNetworkAccessManager::Operation operation,
                                   const QNetworkRequest& request, QNetworkReply::NetworkError error)
    : QNetworkReply(nullptr)
{
    registerRestMetaTypes();
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    setError(error, QString());
    // Open like a real failed reply, so that reading it yields nothing rather than a warning.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // QNetworkReply passes errorOccurred on to the older error signal itself, so receivers of
    // either one see the failure before finished(), as with Qt's own replies.
    QMetaObject::invokeMethod(this, "errorOccurred", Qt::QueuedConnection,
                              Q_ARG(QNetworkReply::NetworkError, error));
    setFinished(true);
    QMetaObject::invokeMethod(this, "finished", Qt::QueuedConnection);
}

OfflineModeReply::~OfflineModeReply() = default;

void OfflineModeReply::abort()
{
}

qint64 OfflineModeReply::readData(char*, qint64)
{
    return -1;
}

} // namespace Services
} // namespace Velmar
