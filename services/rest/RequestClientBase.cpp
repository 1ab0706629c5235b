#include "services/rest/RequestClientBase.h"

#include "services/session/SessionService.h"

#include <QUrlQuery>

namespace Velmar {
namespace Services {

RequestClientBase::RequestClientBase(NetworkAccessManager* manager) : VelmarAuthServiceClient(manager) {}

RequestClientBase::~RequestClientBase() = default;

QNetworkRequest RequestClientBase::buildRequest(Session::SessionRef session, const QString& servicePath,
                                                const QMap<QString, QString>& query) const
{
    // 1.
    QUrl url = urlForServicePath(servicePath);
    // 2.
    QUrlQuery items(url);
    for (auto item = query.constBegin(); item != query.constEnd(); ++item)
        items.addQueryItem(item.key(), item.value());
    url.setQuery(items);
    // 3.
    QNetworkRequest request(url);
    // 4.
    request.setRawHeader("AuthToken", Session::SessionService::accessToken(session).token().toUtf8());
    request.setRawHeader("X-AccessToken", Session::SessionService::accessToken(session).token().toUtf8());
    // 5.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    return request;
}

} // namespace Services
} // namespace Velmar
