#include "services/session/IdTokenClaims.h"

#include "services/config/INodeDocument.h"
#include "services/config/JsonDocument.h"

#include <QStringList>

#include <memory>

namespace Velmar {
namespace Services {
namespace Session {

namespace {

// Id tokens are base64url without padding; the standard alphabet is read too.
QByteArray decodePayload(const QString& part)
{
    QByteArray bytes = part.toUtf8();
    bytes.replace('-', '+').replace('_', '/');
    return QByteArray::fromBase64(bytes);
}

void takeClaim(const QString& name, const QString& value, IdTokenClaims& claims)
{
    if (name == QLatin1String("cid")) {
        const QStringList keys = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (!keys.isEmpty()) {
            claims.offlineKey = keys.last();
            claims.hasOfflineKey = true;
        }
        if (keys.size() >= 2) {
            claims.backupOfflineKey = keys.first();
            claims.hasBackupOfflineKey = true;
        }
    } else if (name == QLatin1String("login_as_invisible")) {
        claims.loginAsInvisible = value;
        claims.hasLoginAsInvisible = true;
    }
}

} // namespace

bool decodeIdTokenClaims(const QString& idToken, IdTokenClaims& claims)
{
    const QStringList parts = idToken.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return false;
    const QByteArray payload = decodePayload(parts.at(1));
    std::unique_ptr<INodeDocument, void (*)(INodeDocument*)> document(createJsonDocument(),
                                                                      [](INodeDocument* d) {
                                                                          if (d)
                                                                              d->release();
                                                                      });
    if (!document || !document->parse(payload.constData()) || !document->firstAttribute())
        return true;
    do {
        // The document hands out one text buffer: the name is copied before the value is asked.
        const QString name = QString::fromUtf8(document->attributeName());
        const QString value = QString::fromUtf8(document->lastAttributeValue());
        takeClaim(name, value, claims);
    } while (document->nextAttribute());
    return true;
}

} // namespace Session
} // namespace Services
} // namespace Velmar
