#include "services/rest/UpdateQueryResponse.h"

#include <QDomDocument>
#include <QDomElement>
#include <QIODevice>

namespace Velmar {
namespace Services {

namespace {

// A date with a zone or offset is converted to UTC; one without is read as UTC.
QDateTime utcDate(const QString& text)
{
    QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (date.timeSpec() == Qt::LocalTime)
        date.setTimeSpec(Qt::UTC);
    else
        date = date.toUTC();
    return date;
}

} // namespace

UpdateQueryResponse::UpdateQueryResponse(QNetworkReply* reply) : VelmarServiceResponse(reply)
{
    setDeleteOnFinish(true);
}

bool UpdateQueryResponse::parseSuccessBody(QIODevice* body)
{
    // 1.
    QDomDocument document;
    if (!document.setContent(body->readAll()))
        return false;
    // 2. A later element of a name overwrites an earlier one.
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        const QString tag = element.tagName();
        const QString value = element.firstChild().nodeValue();
        if (tag == QLatin1String("version")) {
            mUpdate.version = value;
        } else if (tag == QLatin1String("buildType")) {
            mUpdate.buildType = value;
        } else if (tag == QLatin1String("downloadURL")) {
            mUpdate.downloadURL = value;
        } else if (tag == QLatin1String("updateRule")) {
            if (value == QLatin1String("OPTIONAL"))
                mUpdate.updateRule = AvailableUpdate::Optional;
            else if (value == QLatin1String("REQUIRED"))
                mUpdate.updateRule = AvailableUpdate::Required;
            else if (value == QLatin1String("MANDATORY"))
                mUpdate.updateRule = AvailableUpdate::Mandatory;
        } else if (tag == QLatin1String("eulaVersion")) {
            mUpdate.eulaVersion = value;
        } else if (tag == QLatin1String("eulaURL")) {
            mUpdate.eulaURL = value;
        } else if (tag == QLatin1String("activationDate")) {
            mUpdate.activationDate = utcDate(value);
        }
    }
    // 3.
    return true;
}

} // namespace Services
} // namespace Velmar
