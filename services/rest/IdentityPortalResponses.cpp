#include "services/rest/IdentityPortalResponses.h"

#include "oslayer/JsonText.h"
#include "services/common/JsonWrapper.h"
#include "services/rest/JsonBodyDocument.h"
#include "services/log/Logger.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>


namespace Velmar {
namespace Services {

namespace {

using Publishing::CorvaneEntitlement;

QVariant searchBody(QIODevice* device, const QString& name)
{
    JsonUtil::JsonWrapper wrapper;
    wrapper.parse(device ? device->readAll() : QByteArray());
    return wrapper.search(name);
}

bool isNonEmptyMap(const QVariant& value)
{
    return value.type() == QVariant::Map && !value.toMap().isEmpty();
}

// Every value of the map found under `name` that is itself a non-empty map, in key order.
bool collectMaps(QIODevice* device, const QString& name, QList<QMap<QString, QVariant>>& list)
{
    const QVariant found = searchBody(device, name);
    if (!isNonEmptyMap(found))
        return false;
    for (const QVariant& value : found.toMap()) {
        const QVariantMap map = value.toMap();
        if (!map.isEmpty())
            list.append(map);
    }
    return !list.isEmpty();
}

// The "value" of the first entry of `entries` whose "profileType" is `type`, ignoring case.
QString firstOfType(const QVariant& entries, const QString& type)
{
    if (!isNonEmptyMap(entries))
        return QString();
    for (const QVariant& entry : entries.toMap()) {
        if (entry.type() != QVariant::Map)
            continue;
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("profileType")).toString().compare(type, Qt::CaseInsensitive) == 0)
            return map.value(QStringLiteral("value")).toString();
    }
    return QString();
}

} // namespace

IdentityPortalUserResponse::IdentityPortalUserResponse(QNetworkReply* reply) : VelmarServiceResponse(reply) {}

IdentityPortalUserResponse::~IdentityPortalUserResponse() = default;

bool IdentityPortalUserResponse::parseSuccessBody(QIODevice* device)
{
    JsonBodyDocument document(device);
    return document.forEachScalarOf("pid", [this](const QString& name, const QString& value) {
        mUserInfo.insert(name, value);
    }) > 0;
}

IdentityPortalPersonasResponse::IdentityPortalPersonasResponse(QNetworkReply* reply) : VelmarServiceResponse(reply)
{
}

IdentityPortalPersonasResponse::~IdentityPortalPersonasResponse() = default;

bool IdentityPortalPersonasResponse::parseSuccessBody(QIODevice* device)
{
    JsonBodyDocument document(device);
    if (!document.parsed() || !document->enterChild("personas") || !document->enterArray("personaUri") ||
        !document->firstElement())
        return false;
    mPersonaUri = QString::fromUtf8(document->nodeText());
    return true;
}

IdentityPortalPersonasResponse2::IdentityPortalPersonasResponse2(QNetworkReply* reply) : VelmarServiceResponse(reply)
{
}

IdentityPortalPersonasResponse2::~IdentityPortalPersonasResponse2() = default;

bool IdentityPortalPersonasResponse2::parseSuccessBody(QIODevice* device)
{
    if (!mUserInfo)
        return false;
    JsonBodyDocument document(device);
    return document.forEachScalarOf("persona", [this](const QString& name, const QString& value) {
        mUserInfo->insert(name.toUpper(), value);
    }) > 0;
}

IdentityPortalExpandedPersonasResponse::IdentityPortalExpandedPersonasResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
}

IdentityPortalExpandedPersonasResponse::~IdentityPortalExpandedPersonasResponse() = default;

qint64 IdentityPortalExpandedPersonasResponse::personaId() const
{
    if (mPersonaList.isEmpty() || !mPersonaList.first().contains(QStringLiteral("personaId")))
        return -1;
    return mPersonaList.first().value(QStringLiteral("personaId")).toLongLong();
}

QString IdentityPortalExpandedPersonasResponse::velmarId() const
{
    return mPersonaList.isEmpty() ? QString() : mPersonaList.first().value(QStringLiteral("displayName")).toString();
}

QString IdentityPortalExpandedPersonasResponse::showPersona() const
{
    return mPersonaList.isEmpty() ? QString() : mPersonaList.first().value(QStringLiteral("showPersona")).toString();
}

bool IdentityPortalExpandedPersonasResponse::parseSuccessBody(QIODevice* device)
{
    return collectMaps(device, QStringLiteral("persona"), mPersonaList);
}

IdentityPortalUserIdResponse::IdentityPortalUserIdResponse(QNetworkReply* reply) : VelmarServiceResponse(reply) {}

IdentityPortalUserIdResponse::~IdentityPortalUserIdResponse() = default;

bool IdentityPortalUserIdResponse::parseSuccessBody(QIODevice* device)
{
    JsonUtil::JsonWrapper wrapper;
    wrapper.parse(device ? device->readAll() : QByteArray());
    QString uri;
    const QVariant personas = wrapper.search(QStringLiteral("personas"));
    if (isNonEmptyMap(personas)) {
        const QVariant personaUri = personas.toMap().value(QStringLiteral("personaUri"));
        if (!isNonEmptyMap(personaUri))
            return false;
        uri = personaUri.toMap().value(QStringLiteral("0")).toString();
    } else {
        const QVariant pidUri = wrapper.search(QStringLiteral("pidUri"));
        if (isNonEmptyMap(pidUri))
            uri = pidUri.toMap().value(QStringLiteral("0")).toString();
        if (uri.isEmpty())
            return false;
    }
    uri.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = uri.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return false;
    bool ok = false;
    const qint64 id = parts.at(1).toLongLong(&ok, 10);
    if (ok)
        mUserId = id;
    return ok;
}

IdentityPortalUserNameResponse::IdentityPortalUserNameResponse(QNetworkReply* reply) : VelmarServiceResponse(reply)
{
}

IdentityPortalUserNameResponse::~IdentityPortalUserNameResponse() = default;

bool IdentityPortalUserNameResponse::parseSuccessBody(QIODevice* device)
{
    const QVariant entries = searchBody(device, QStringLiteral("entryElement"));
    if (!isNonEmptyMap(entries))
        return false;
    for (const QVariant& entry : entries.toMap()) {
        if (!isNonEmptyMap(entry))
            continue;
        const QVariantMap map = entry.toMap();
        const QString type = map.value(QStringLiteral("profileType")).toString();
        if (type.compare(QLatin1String("FIRST_NAME"), Qt::CaseInsensitive) == 0)
            mFirstName = map.value(QStringLiteral("value")).toString();
        else if (type.compare(QLatin1String("LAST_NAME"), Qt::CaseInsensitive) == 0)
            mLastName = map.value(QStringLiteral("value")).toString();
    }
    return true;
}

IdentityPortalExpandedNameProfilesResponse::IdentityPortalExpandedNameProfilesResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
}

IdentityPortalExpandedNameProfilesResponse::~IdentityPortalExpandedNameProfilesResponse() = default;

QString IdentityPortalExpandedNameProfilesResponse::firstName() const
{
    if (mProfileList.isEmpty())
        return QString();
    return firstOfType(mProfileList.first().value(QStringLiteral("entryElement")), QStringLiteral("FIRST_NAME"));
}

QString IdentityPortalExpandedNameProfilesResponse::lastName() const
{
    if (mProfileList.isEmpty())
        return QString();
    return firstOfType(mProfileList.first().value(QStringLiteral("entryElement")), QStringLiteral("LAST_NAME"));
}

bool IdentityPortalExpandedNameProfilesResponse::parseSuccessBody(QIODevice* device)
{
    return collectMaps(device, QStringLiteral("pidProfileEntry"), mProfileList);
}

IdentityPortalUserProfileUrlsResponse::IdentityPortalUserProfileUrlsResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
    for (auto category = categoryTexts().constBegin(); category != categoryTexts().constEnd(); ++category)
        mProfileInfo.insert(category.key(), QStringList());
}

IdentityPortalUserProfileUrlsResponse::~IdentityPortalUserProfileUrlsResponse() = default;

const QMap<IdentityPortalUserProfileUrlsResponse::ProfileInfoCategory, QString>&
IdentityPortalUserProfileUrlsResponse::categoryTexts()
{
    // Built once, safely, whichever thread makes the first response.
    static const QMap<ProfileInfoCategory, QString> texts{
        {MOBILE_INFO, QStringLiteral("MOBILE_INFO")},
        {NAME, QStringLiteral("NAME")},
        {ADDRESS, QStringLiteral("ADDRESS")},
        {SECURITY_QA, QStringLiteral("SECURITY_QA")},
        {GENDER, QStringLiteral("GENDER")},
        {BILLING_ADDRESS, QStringLiteral("BILLING_ADDRESS")},
        {SHIPPING_ADDRESS, QStringLiteral("SHIPPING_ADDRESS")},
        {USER_DEFAULTS, QStringLiteral("USER_DEFAULTS")},
        {SAFE_CHILD_INFO, QStringLiteral("SAFE_CHILD_INFO")},
    };
    return texts;
}

QString IdentityPortalUserProfileUrlsResponse::categoryText(ProfileInfoCategory category)
{
    return categoryTexts().value(category);
}

void IdentityPortalUserProfileUrlsResponse::classify(const QString& url)
{
    for (auto category = categoryTexts().constBegin(); category != categoryTexts().constEnd(); ++category) {
        if (url.contains(category.value(), Qt::CaseInsensitive))
            mProfileInfo[category.key()].append(url);
    }
}

void IdentityPortalUserProfileUrlsResponse::parseUrlArray(const QString& text)
{
    for (QString part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        part.remove(QLatin1Char('"'));
        classify(part);
    }
}

bool IdentityPortalUserProfileUrlsResponse::parseSuccessBody(QIODevice* device)
{
    const QVariant urls = searchBody(device, QStringLiteral("pidProfileUri"));
    if (!isNonEmptyMap(urls))
        return false;
    for (const QVariant& value : urls.toMap()) {
        const QString url = value.toString();
        if (!url.isEmpty())
            classify(url);
    }
    return true;
}

IdentityPortalEntitlementResponse::IdentityPortalEntitlementResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
}

IdentityPortalEntitlementResponse::~IdentityPortalEntitlementResponse() = default;

bool IdentityPortalEntitlementResponse::parseSuccessBody(QIODevice* device)
{
    // The list's own verdict is not consulted: a body without entitlements is an empty list.
    CorvaneEntitlement::parseJson(device ? device->readAll() : QByteArray(), mEntitlements);
    return true;
}

IdentityPortalSteamSubscriptionEntitlementResponse::IdentityPortalSteamSubscriptionEntitlementResponse(
    QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
}

IdentityPortalSteamSubscriptionEntitlementResponse::~IdentityPortalSteamSubscriptionEntitlementResponse() = default;

bool IdentityPortalSteamSubscriptionEntitlementResponse::hasSteamSubscription() const
{
    for (const auto& entitlement : mEntitlements) {
        if (entitlement->externalType() == 3 && entitlement->status() == 0)
            return true;
    }
    return false;
}

bool IdentityPortalSteamSubscriptionEntitlementResponse::parseSuccessBody(QIODevice* device)
{
    QJsonParseError error;
    const QJsonDocument document = oslayer::ParseJsonText(device ? device->readAll() : QByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    const QJsonArray list =
        document.object().value(QStringLiteral("entitlements")).toObject().value(QStringLiteral("entitlement")).toArray();
    for (const QJsonValue& element : list) {
        const QSharedPointer<CorvaneEntitlement> entitlement = CorvaneEntitlement::fromJson(element.toObject());
        if (entitlement.isNull()) {
            LOG_ERROR << "Failed to parse entitlement.";
            continue;
        }
        mEntitlements.append(entitlement);
    }
    return true;
}

InitiateSteamMtxTransactionResponse::InitiateSteamMtxTransactionResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
}

InitiateSteamMtxTransactionResponse::~InitiateSteamMtxTransactionResponse() = default;

FinalizeSteamMtxTransactionResponse::FinalizeSteamMtxTransactionResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
}

FinalizeSteamMtxTransactionResponse::~FinalizeSteamMtxTransactionResponse() = default;

} // namespace Services
} // namespace Velmar
