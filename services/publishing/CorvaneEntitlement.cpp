#include "services/publishing/CorvaneEntitlement.h"

#include "oslayer/JsonText.h"
#include "services/log/Logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace Velmar {
namespace Services {
namespace Publishing {

namespace {

const QString kId = QStringLiteral("id");
const QString kProductId = QStringLiteral("productId");
const QString kTag = QStringLiteral("tag");
const QString kType = QStringLiteral("type");
const QString kGrantDate = QStringLiteral("grantDate");
const QString kVelmarPermissions = QStringLiteral("velmarPermissions");
const QString kStatus = QStringLiteral("status");
const QString kSource = QStringLiteral("source");
const QString kGroupName = QStringLiteral("groupName");
const QString kProductCatalog = QStringLiteral("productCatalog");
const QString kProjectId = QStringLiteral("projectId");
const QString kTerminationDate = QStringLiteral("terminationDate");
const QString kUseCount = QStringLiteral("useCount");
const QString kIsConsumable = QStringLiteral("isConsumable");
const QString kVersion = QStringLiteral("version");
const QString kUpdatedDate = QStringLiteral("updatedDate");
const QString kSuppressedOfferIds = QStringLiteral("suppressedOfferIds");
const QString kSuppressedBy = QStringLiteral("suppressedBy");
const QString kExternalType = QStringLiteral("externalType");
const QString kExternalId = QStringLiteral("externalId");
const QString kStatusReasonCode = QStringLiteral("statusReasonCode");

// A server-sent id outside quint64's range (negative, NaN, too large) would make the cast
// undefined; such an id names no entitlement we could match, so it reads as 0.
quint64 entitlementIdFromJson(const QJsonValue& value)
{
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0.0 || number >= 18446744073709551616.0) {
        return 0;
    }
    return static_cast<quint64>(number);
}

int permissionsFromJson(const QJsonValue& value)
{
    bool ok = false;
    const ushort permissions = value.toString().toUShort(&ok);
    return ok ? permissions : 0;
}

QDateTime dateFromJson(const QJsonValue& value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

QStringList textsFromJson(const QJsonValue& value)
{
    return value.toVariant().toStringList();
}

} // namespace

CorvaneEntitlement::CorvaneEntitlement()
{
    setId(0);
}

CorvaneEntitlement::~CorvaneEntitlement() = default;

void CorvaneEntitlement::writeProperty(const QString& key, const QVariant& value)
{
    std::unique_lock<SharedMutex> locker(mLock);
    mProperties.insert(key, value);
}

QVariant CorvaneEntitlement::readProperty(const QString& key) const
{
    std::shared_lock<SharedMutex> locker(mLock);
    const auto overridden = mOverrides.constFind(key);
    if (overridden != mOverrides.constEnd()) {
        return overridden.value();
    }
    return mProperties.value(key);
}

void CorvaneEntitlement::setId(quint64 id) { writeProperty(kId, QVariant::fromValue(id)); }
void CorvaneEntitlement::setProductId(const QString& productId) { writeProperty(kProductId, productId); }
void CorvaneEntitlement::setTag(const QString& tag) { writeProperty(kTag, tag); }
void CorvaneEntitlement::setType(const QString& type) { writeProperty(kType, type); }
void CorvaneEntitlement::setGrantDate(const QDateTime& grantDate) { writeProperty(kGrantDate, grantDate); }
void CorvaneEntitlement::setVelmarPermissions(int velmarPermissions) { writeProperty(kVelmarPermissions, velmarPermissions); }
void CorvaneEntitlement::setStatus(int status) { writeProperty(kStatus, status); }
void CorvaneEntitlement::setSource(const QString& source) { writeProperty(kSource, source); }
void CorvaneEntitlement::setGroupName(const QString& groupName) { writeProperty(kGroupName, groupName); }
void CorvaneEntitlement::setProductCatalog(const QString& productCatalog) { writeProperty(kProductCatalog, productCatalog); }
void CorvaneEntitlement::setProjectId(const QString& projectId) { writeProperty(kProjectId, projectId); }
void CorvaneEntitlement::setTerminationDate(const QDateTime& terminationDate) { writeProperty(kTerminationDate, terminationDate); }
void CorvaneEntitlement::setUseCount(int useCount) { writeProperty(kUseCount, useCount); }
void CorvaneEntitlement::setIsConsumable(bool isConsumable) { writeProperty(kIsConsumable, isConsumable); }
void CorvaneEntitlement::setVersion(int version) { writeProperty(kVersion, version); }
void CorvaneEntitlement::setUpdatedDate(const QDateTime& updatedDate) { writeProperty(kUpdatedDate, updatedDate); }
void CorvaneEntitlement::setSuppressedOfferIds(const QStringList& ids) { writeProperty(kSuppressedOfferIds, ids); }
void CorvaneEntitlement::setSuppressedBy(const QStringList& suppressedBy) { writeProperty(kSuppressedBy, suppressedBy); }
void CorvaneEntitlement::setExternalType(int externalType) { writeProperty(kExternalType, externalType); }
void CorvaneEntitlement::setExternalId(const QString& externalId) { writeProperty(kExternalId, externalId); }
void CorvaneEntitlement::setStatusReasonCode(int statusReasonCode) { writeProperty(kStatusReasonCode, statusReasonCode); }

quint64 CorvaneEntitlement::id() const { return readProperty(kId).toULongLong(); }
QString CorvaneEntitlement::productId() const { return readProperty(kProductId).toString(); }
QString CorvaneEntitlement::tag() const { return readProperty(kTag).toString(); }
QString CorvaneEntitlement::type() const { return readProperty(kType).toString(); }
QDateTime CorvaneEntitlement::grantDate() const { return readProperty(kGrantDate).toDateTime(); }
int CorvaneEntitlement::velmarPermissions() const { return readProperty(kVelmarPermissions).toInt(); }
int CorvaneEntitlement::status() const { return readProperty(kStatus).toInt(); }
QString CorvaneEntitlement::source() const { return readProperty(kSource).toString(); }
QString CorvaneEntitlement::groupName() const { return readProperty(kGroupName).toString(); }
QString CorvaneEntitlement::productCatalog() const { return readProperty(kProductCatalog).toString(); }
QString CorvaneEntitlement::projectId() const { return readProperty(kProjectId).toString(); }
QDateTime CorvaneEntitlement::terminationDate() const { return readProperty(kTerminationDate).toDateTime(); }
int CorvaneEntitlement::useCount() const { return readProperty(kUseCount).toInt(); }
bool CorvaneEntitlement::isConsumable() const { return readProperty(kIsConsumable).toBool(); }
int CorvaneEntitlement::version() const { return readProperty(kVersion).toInt(); }
QDateTime CorvaneEntitlement::updatedDate() const { return readProperty(kUpdatedDate).toDateTime(); }
QStringList CorvaneEntitlement::suppressedOfferIds() const { return readProperty(kSuppressedOfferIds).toStringList(); }
QStringList CorvaneEntitlement::suppressedBy() const { return readProperty(kSuppressedBy).toStringList(); }
int CorvaneEntitlement::externalType() const { return readProperty(kExternalType).toInt(); }
QString CorvaneEntitlement::externalId() const { return readProperty(kExternalId).toString(); }
int CorvaneEntitlement::statusReasonCode() const { return readProperty(kStatusReasonCode).toInt(); }

int CorvaneEntitlement::convertEntitlementStatus(const QString& status)
{
    if (status == QLatin1String("ACTIVE")) {
        return 0;
    }
    if (status == QLatin1String("DELETED")) {
        return 1;
    }
    if (status == QLatin1String("DISABLED")) {
        return 2;
    }
    LOG_DEBUG << "Unknown corvane entitlement status [" << status << "]";
    return 3;
}

int CorvaneEntitlement::convertExternalType(const QString& externalType)
{
    static const QHash<QString, int> types = {
        {QStringLiteral("subscription"), 1},
        {QStringLiteral("steam"), 2},
        {QStringLiteral("steam_subscription"), 3},
        {QStringLiteral("steam_vault_game"), 4},
        {QStringLiteral("epic"), 5},
    };
    return types.value(externalType.toLower(), 0);
}

QSharedPointer<CorvaneEntitlement> CorvaneEntitlement::fromJson(const QJsonObject& object)
{
    QString product;
    if (object.contains(QLatin1String("productId"))) {
        product = object.value(QLatin1String("productId")).toString();
    } else if (object.contains(QLatin1String("offerId"))) {
        product = object.value(QLatin1String("offerId")).toString();
    }
    if (!object.contains(QLatin1String("entitlementId")) || product.isEmpty()) {
        return QSharedPointer<CorvaneEntitlement>();
    }

    const auto text = [&object](const char* member) { return object.value(QLatin1String(member)).toString(); };
    QSharedPointer<CorvaneEntitlement> entitlement(new CorvaneEntitlement());
    entitlement->setId(entitlementIdFromJson(object.value(QLatin1String("entitlementId"))));
    entitlement->setProductId(product);
    entitlement->setTag(text("entitlementTag"));
    entitlement->setType(text("entitlementType"));
    entitlement->setGrantDate(dateFromJson(object.value(QLatin1String("grantDate"))));
    entitlement->setVelmarPermissions(permissionsFromJson(object.value(QLatin1String("velmarPermissions"))));
    entitlement->setStatus(convertEntitlementStatus(text("status")));
    entitlement->setSource(text("entitlementSource"));
    entitlement->setGroupName(text("groupName"));
    entitlement->setProductCatalog(text("productCatalog"));
    entitlement->setProjectId(text("projectId"));
    entitlement->setTerminationDate(dateFromJson(object.value(QLatin1String("terminationDate"))));
    entitlement->setUseCount(object.value(QLatin1String("useCount")).toInt(0));
    entitlement->setIsConsumable(object.value(QLatin1String("isConsumable")).toBool(false));
    entitlement->setVersion(object.value(QLatin1String("version")).toInt(0));
    // A non-empty last-modified date is the more recent statement and wins.
    for (const char* member : {"updatedDate", "lastModifiedDate"}) {
        const QString date = text(member);
        if (!date.isEmpty()) {
            entitlement->setUpdatedDate(QDateTime::fromString(date, Qt::ISODate));
        }
    }
    entitlement->setSuppressedOfferIds(textsFromJson(object.value(QLatin1String("suppressedOfferIds"))));
    entitlement->setSuppressedBy(textsFromJson(object.value(QLatin1String("suppressedBy"))));
    entitlement->setExternalType(convertExternalType(text("externalType")));
    entitlement->setExternalId(text("externalId"));
    entitlement->setStatusReasonCode(
        text("statusReasonCode").toLower() == QLatin1String("subscription_expired") ? 1 : 0);
    return entitlement;
}

bool CorvaneEntitlement::parseJson(const QByteArray& json, QList<QSharedPointer<CorvaneEntitlement>>& entitlements)
{
    QJsonParseError error;
    const QJsonDocument document = oslayer::ParseJsonText(json, &error);
    if (error.error != QJsonParseError::NoError) {
        return false;
    }
    const QJsonArray array = document.object().value(QLatin1String("entitlements")).toArray();
    for (const QJsonValue& element : array) {
        QSharedPointer<CorvaneEntitlement> entitlement = fromJson(element.toObject());
        if (entitlement.isNull()) {
            LOG_ERROR << "Failed to parse entitlement.";
            continue;
        }
        entitlements.append(entitlement);
    }
    return true;
}

} // namespace Publishing
} // namespace Services
} // namespace Velmar
