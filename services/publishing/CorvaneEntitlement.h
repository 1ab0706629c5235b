#pragma once
// One entitlement of the signed-in user as the account service describes it. Values live in a
// property hash under a read-write lock, so records handed out through shared pointers can be read
// from several threads while the owner still sets them.

#include "services/common/SharedMutex.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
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

    void setId(quint64 id);
    void setProductId(const QString& productId);
    void setTag(const QString& tag);
    void setType(const QString& type);
    void setGrantDate(const QDateTime& grantDate);
    void setVelmarPermissions(int velmarPermissions);
    void setStatus(int status);
    void setSource(const QString& source);
    void setGroupName(const QString& groupName);
    void setProductCatalog(const QString& productCatalog);
    void setProjectId(const QString& projectId);
    void setTerminationDate(const QDateTime& terminationDate);
    void setUseCount(int useCount);
    void setIsConsumable(bool isConsumable);
    void setVersion(int version);
    void setUpdatedDate(const QDateTime& updatedDate);
    void setSuppressedOfferIds(const QStringList& suppressedOfferIds);
    void setSuppressedBy(const QStringList& suppressedBy);
    void setExternalType(int externalType);
    void setExternalId(const QString& externalId);
    void setStatusReasonCode(int statusReasonCode);

    quint64 id() const;
    QString productId() const;
    QString tag() const;
    QString type() const;
    QDateTime grantDate() const;
    int velmarPermissions() const;
    int status() const;
    QString source() const;
    QString groupName() const;
    QString productCatalog() const;
    QString projectId() const;
    QDateTime terminationDate() const;
    int useCount() const;
    bool isConsumable() const;
    int version() const;
    QDateTime updatedDate() const;
    QStringList suppressedOfferIds() const;
    QStringList suppressedBy() const;
    int externalType() const;
    QString externalId() const;
    int statusReasonCode() const;

    // 0 "ACTIVE", 1 "DELETED", 2 "DISABLED", 3 anything else (logged).
    static int convertEntitlementStatus(const QString& status);
    // 1 subscription, 2 steam, 3 steam_subscription, 4 steam_vault_game, 5 epic, else 0.
    static int convertExternalType(const QString& externalType);

    // A null pointer when the object names no entitlement id or no product.
    static QSharedPointer<CorvaneEntitlement> fromJson(const QJsonObject& object);
    // Appends the document's "entitlements"; false (list untouched) when it is not JSON.
    static bool parseJson(const QByteArray& json, QList<QSharedPointer<CorvaneEntitlement>>& entitlements);

signals:
    void entitlementChanged();

private:
    void writeProperty(const QString& key, const QVariant& value);
    QVariant readProperty(const QString& key) const;

    QHash<QString, QVariant> mProperties;
    // Values that win over the set ones when present; the client never writes any.
    QHash<QString, QVariant> mOverrides;
    // Writers exclusive, readers shared, not recursive; a waiting writer goes before new readers.
    mutable SharedMutex mLock;
};

} // namespace Publishing
} // namespace Services
} // namespace Velmar
