#pragma once
// The server-side user settings: settings of the logged-in user that the online service keeps in
// the user's privacy settings. One cache per login session loads them after login, answers reads,
// takes writes and sends changed values back.

#include "services/rest/ApiValues.h"
#include "services/rest/PrivacyGetSettingResponse.h"
#include "services/rest/RestError.h"
#include "services/session/AbstractSession.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <mutex>
#include <QVariant>
#include <QVariantHash>

class QTimer;

namespace Velmar {
namespace Services {
namespace ServerUserSettings {

// The settings' keys, as the service names them.
extern const QString BroadcastTokenKey;
extern const QString EnableCloudSavesKey;
extern const QString EnableLumoForAllGamesKey;
extern const QString EnableTelemetryKey;
extern const QString FavoriteProductIdsKey;
extern const QString HiddenProductIdsKey;
extern const QString OthOfferKey;
extern const QString ShowVelmarAfterGameplayKey;

// How long a query waits for the service's answer.
extern const unsigned ServerQueryTimeoutMs;

// The cache of one login session.
class ServerUserSettingsManager : public QObject {
    Q_OBJECT

public:
    ServerUserSettingsManager(Session::SessionRef session, QObject* parent);
    ~ServerUserSettingsManager() override;

    // False before the first result has been loaded, and for a value the service's payload format
    // cannot carry; true otherwise, also when the value is unchanged.
    bool set(const QString& key, const QVariant& value);
    QVariant get(const QString& key, const QVariant& defaultValue) const;
    bool isLoaded() const;
    Session::SessionRef session() const { return mSession; }

    void queryServerSettings();

    // The query's thread and the cache's hand each other calls with their arguments through Qt's
    // posted-event queue, which orders them in a way ThreadSanitizer cannot see. This lock, held
    // around each post and taken again before a queued call is unpacked (event()), states that
    // order in the open.
    static std::recursive_mutex& handOverLock();

protected:
    bool event(QEvent* event) override;

signals:
    void loaded();
    void valueChanged(QString key, QVariant value, bool fromServer);

public slots:
    void userOnlineAllChecksCompleted(bool online, Velmar::Services::Session::SessionRef session);
    void querySucceeded(QVariantHash result);
    void immediateServerUpdate();
    void serverUpdateSucceeded();

private:
    // The caller holds the mutex. The timer itself starts on the cache's thread.
    void scheduleWriteBackLocked();

    mutable QMutex mMutex;
    const Session::SessionRef mSession;
    QVariantHash mValues;
    bool mLoaded = false;
    QSet<QString> mUnconfirmedKeys;
    bool mWriteBackScheduled = false;
    bool mRequeryOwed = false;
};

// Reads every category of the user's privacy settings in one request, on a thread of its own.
class ServerUserSettingsQuery : public QObject {
    Q_OBJECT

public:
    ServerUserSettingsQuery();
    ~ServerUserSettingsQuery() override;

    Q_INVOKABLE void startQuery(Velmar::Services::Session::SessionRef session);

protected:
    bool event(QEvent* event) override;

public:

    // The settings that the service's records carry, by key.
    static QVariantHash readSettings(const QList<PrivacyGetSettingResponse::UserPrivacySetting>& settings);

signals:
    void finished();
    void success(QVariantHash result);
    void error();

private slots:
    void onPrivacySettingsRequestSuccess();
    void onPrivacySettingsRequestError(Velmar::Services::restError code);
    void onPrivacySettingsTimeoutError();

private:
    // Ends the request; false when the query already has its outcome.
    bool settle();

    QVariantHash mResult;
    QPointer<QTimer> mTimeoutTimer;
    QPointer<QObject> mResponse;
    bool mSettled = false;
};

// Sends the changed settings back, one request per category.
class ServerUserSettingsUpdate : public QObject {
    Q_OBJECT

public:
    ServerUserSettingsUpdate(Session::SessionRef session, const QVariantHash& values,
                             const QSet<QString>& unconfirmedKeys);
    ~ServerUserSettingsUpdate() override;

    const QVariantHash& values() const { return mValues; }
    const QSet<QString>& unconfirmedKeys() const { return mUnconfirmedKeys; }

signals:
    void finished();
    void success();
    void error();

private slots:
    void onCategoryUpdateSuccess();
    void onCategoryUpdateError();

private:
    void send(Session::SessionRef session, ApiValues::privacySettingCategory category, const QString& payload);

    const QVariantHash mValues;
    const QSet<QString> mUnconfirmedKeys;
    int mPendingCount = 0;
};

} // namespace ServerUserSettings
} // namespace Services
} // namespace Velmar
