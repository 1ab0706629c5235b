#pragma once
// One entitlement of the signed-in user as the account service describes it. The record's readers
// are not part of this build yet: they log an error and read nothing, so that the responses that
// use them report a failure rather than an empty list.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Velmar {
namespace Services {
namespace Publishing {

class CorvaneEntitlement : public QObject {
    Q_OBJECT

public:
    CorvaneEntitlement();
    ~CorvaneEntitlement() override;

    // False while the readers are unavailable; their callers then fail.
    static bool recordsAvailable();

    // Null for an object that names no entitlement (and, for now, for every object).
    static QSharedPointer<CorvaneEntitlement> fromJson(const QJsonObject& object);
    // Appends the entitlements of the document's "entitlements" array; false when nothing could
    // be read.
    static bool parseJson(const QByteArray& json, QList<QSharedPointer<CorvaneEntitlement>>& entitlements);

    static int convertEntitlementStatus(const QString& status);
    static int convertExternalType(const QString& type);

    quint64 id() const;
    int status() const;
    int externalType() const;

    void setId(quint64 id);
    void setStatus(int status);
    void setExternalType(int type);

signals:
    void entitlementChanged();

private:
    QVariant value(const QString& key) const;
    void store(const QString& key, const QVariant& value);

    QHash<QString, QVariant> mProperties;
    QHash<QString, QVariant> mOverrides;
    mutable QReadWriteLock mLock;
};

} // namespace Publishing
} // namespace Services
} // namespace Velmar
