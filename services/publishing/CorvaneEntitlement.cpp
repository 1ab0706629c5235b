#include "services/publishing/CorvaneEntitlement.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace Services {
namespace Publishing {

namespace {

void logUnavailable()
{
    LOG_ERROR << "entitlement record unavailable";
}

} // namespace

CorvaneEntitlement::CorvaneEntitlement()
{
    setId(0);
}

CorvaneEntitlement::~CorvaneEntitlement() = default;

bool CorvaneEntitlement::recordsAvailable()
{
    logUnavailable();
    return false;
}

QSharedPointer<CorvaneEntitlement> CorvaneEntitlement::fromJson(const QJsonObject&)
{
    logUnavailable();
    return QSharedPointer<CorvaneEntitlement>();
}

bool CorvaneEntitlement::parseJson(const QByteArray&, QList<QSharedPointer<CorvaneEntitlement>>&)
{
    logUnavailable();
    return false;
}

int CorvaneEntitlement::convertEntitlementStatus(const QString&)
{
    logUnavailable();
    return 3;
}

int CorvaneEntitlement::convertExternalType(const QString&)
{
    logUnavailable();
    return 0;
}

quint64 CorvaneEntitlement::id() const
{
    return value(QStringLiteral("id")).toULongLong();
}

int CorvaneEntitlement::status() const
{
    return value(QStringLiteral("status")).toInt();
}

int CorvaneEntitlement::externalType() const
{
    return value(QStringLiteral("externalType")).toInt();
}

void CorvaneEntitlement::setId(quint64 id)
{
    store(QStringLiteral("id"), id);
}

void CorvaneEntitlement::setStatus(int status)
{
    store(QStringLiteral("status"), status);
}

void CorvaneEntitlement::setExternalType(int type)
{
    store(QStringLiteral("externalType"), type);
}

QVariant CorvaneEntitlement::value(const QString& key) const
{
    QReadLocker locker(&mLock);
    const auto found = mOverrides.constFind(key);
    return found != mOverrides.constEnd() ? found.value() : mProperties.value(key);
}

void CorvaneEntitlement::store(const QString& key, const QVariant& value)
{
    QWriteLocker locker(&mLock);
    mProperties.insert(key, value);
}

} // namespace Publishing
} // namespace Services
} // namespace Velmar
