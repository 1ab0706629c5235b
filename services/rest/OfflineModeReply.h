#pragma once
// The reply a REST call hands back instead of sending anything while offline: finished from the
// start, failed with the given code, no data. Callers treat it exactly like a failed request.

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace Velmar {
namespace Services {

class OfflineModeReply : public QNetworkReply {
public:
    // The reply has no parent and no manager; the caller owns it. error and errorOccurred, then
    // finished, arrive from the event loop, after the caller has connected.
    OfflineModeReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
                     QNetworkReply::NetworkError error);
    ~OfflineModeReply() override;

    void abort() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
};

} // namespace Services
} // namespace Velmar
