#pragma once
// The base of clients whose requests carry the session's access token in the social service's two
// token headers.

#include "services/rest/VelmarAuthServiceClient.h"

#include <QMap>
#include <QString>

namespace Velmar {
namespace Services {

class RequestClientBase : public VelmarAuthServiceClient {
public:
    ~RequestClientBase() override = 0;

protected:
    explicit RequestClientBase(NetworkAccessManager* manager);
    // The service path's URL with `query` added in key order, both token headers and a plain-text
    // content type.
    QNetworkRequest buildRequest(Session::SessionRef session, const QString& servicePath,
                                 const QMap<QString, QString>& query) const;
};

} // namespace Services
} // namespace Velmar
