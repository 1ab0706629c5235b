#include "services/rest/FerroSettingsResponses.h"

#include "services/common/XmlUtil.h"

#include <QDomDocument>
#include <QIODevice>

namespace Velmar {
namespace Services {

namespace XmlUtil = Velmar::Util::XmlUtil;

AppSettingsResponse::AppSettingsResponse(QNetworkReply* reply) : VelmarServiceResponse(reply) {}

AppSettingsResponse::~AppSettingsResponse() = default;

bool AppSettingsResponse::parseSuccessBody(QIODevice* device)
{
    // An empty body is not a document either.
    QDomDocument document;
    if (!XmlUtil::parseDocument(document, device))
        return false;
    mAppSettings.defaultTab = XmlUtil::getString(document, QStringLiteral("xdt"), QStringLiteral("home"));
    mAppSettings.overrideTab = XmlUtil::getBool(document, QStringLiteral("overrideTab"), mAppSettings.overrideTab);
    return mAppSettings.isValid();
}

SearchOptionsResponseBase::SearchOptionsResponseBase(AuthReply reply) : VelmarAuthServiceResponse(reply) {}

SearchOptionsResponseBase::~SearchOptionsResponseBase() = default;

bool SearchOptionsResponseBase::parseSuccessBody(QIODevice* device)
{
    // An empty body is not a document either.
    QDomDocument document;
    if (!XmlUtil::parseDocument(document, device))
        return false;
    const QDomElement root = document.documentElement();
    if (root.nodeName() != QLatin1String("options"))
        return false;
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement() || child.nodeName() != QLatin1String("value"))
            return false;
        mValues.append(child.toElement().text());
    }
    return !mValues.isEmpty();
}

SearchOptionsResponse::SearchOptionsResponse(AuthReply reply) : SearchOptionsResponseBase(reply) {}

SearchOptionsResponse::~SearchOptionsResponse() = default;

SetSearchOptionsResponse::SetSearchOptionsResponse(AuthReply reply) : SearchOptionsResponseBase(reply) {}

SetSearchOptionsResponse::~SetSearchOptionsResponse() = default;

} // namespace Services
} // namespace Velmar
