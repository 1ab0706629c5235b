#include "services/rest/PrivacyGetSettingResponse.h"

#include "services/common/XmlUtil.h"

#include <QDomDocument>
#include <QIODevice>

namespace Velmar {
namespace Services {

namespace {

PrivacyGetSettingResponse::UserPrivacySetting recordOf(const QDomElement& element)
{
    PrivacyGetSettingResponse::UserPrivacySetting record;
    record.userId = element.firstChildElement(QStringLiteral("userId")).text().toULongLong();
    record.category = element.firstChildElement(QStringLiteral("category")).text();
    record.payload = element.firstChildElement(QStringLiteral("payload")).text();
    return record;
}

} // namespace

PrivacyGetSettingResponse::PrivacyGetSettingResponse(AuthReply reply) : VelmarAuthServiceResponse(reply) {}

PrivacyGetSettingResponse::~PrivacyGetSettingResponse() = default;

bool PrivacyGetSettingResponse::parseSuccessBody(QIODevice* device)
{
    if (!device || device->bytesAvailable() <= 0)
        return true;
    return parseBody(device->readAll(), mPrivacySettings);
}

bool PrivacyGetSettingResponse::parseBody(const QByteArray& body, QList<UserPrivacySetting>& settings)
{
    if (body.isEmpty())
        return true;
    QDomDocument document;
    if (!Util::XmlUtil::parseDocument(document, body))
        return false;
    const QDomElement root = document.documentElement();
    if (root.nodeName() != QLatin1String("privacySettings"))
        return parseSuccessBodySingle(root, settings);
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement() || child.nodeName() != QLatin1String("privacySetting"))
            return false;
        settings.append(recordOf(child.toElement()));
    }
    return true;
}

bool PrivacyGetSettingResponse::parseSuccessBodySingle(const QDomElement& root, QList<UserPrivacySetting>& settings)
{
    if (root.nodeName() != QLatin1String("privacySetting"))
        return false;
    if (root.firstChildElement().isNull())
        return false;
    settings.append(recordOf(root));
    return !settings.isEmpty();
}

} // namespace Services
} // namespace Velmar
