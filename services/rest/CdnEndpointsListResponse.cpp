#include "services/rest/CdnEndpointsListResponse.h"

#include "oslayer/JsonText.h"
#include "services/log/Logger.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Velmar {
namespace Services {

bool CdnEndpointsListResponse::parseSuccessBody(QIODevice* body)
{
    // 1.
    const QJsonDocument document = oslayer::ParseJsonText(body->readAll());
    if (document.isNull() || !document.isObject()) {
        LOG_ERROR << "JSON document empty or invalid";
        return false;
    }
    // 2.
    const QJsonValue vendors = document.object().value(QStringLiteral("vendorUrls"));
    if (!vendors.isArray()) {
        LOG_ERROR << "JSON response is not an array";
        return false;
    }
    const QJsonArray entries = vendors.toArray();
    if (entries.isEmpty()) {
        LOG_ERROR << "JSON array is empty";
        return false;
    }
    // 3. Only vendors with both publish points count.
    bool taken = false;
    for (const QJsonValue& entry : entries) {
        const QJsonObject vendor = entry.toObject();
        const QJsonValue http = vendor.value(QStringLiteral("publishPoint"));
        const QJsonValue https = vendor.value(QStringLiteral("publishPointHttps"));
        if (!http.isString() || !https.isString())
            continue;
        mHttpVendors.append(http.toString());
        mHttpsVendors.append(https.toString());
        taken = true;
    }
    // 4.
    if (taken)
        LOG_DEBUG << "JSON parsing successful";
    return taken;
}

} // namespace Services
} // namespace Velmar
