#include "services/settings/ServerUserSettings.h"

#include "services/connection/ConnectionStatesService.h"
#include "services/log/Logger.h"
#include "services/rest/FerroServiceClient.h"
#include "services/rest/VelmarServiceResponse.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"

#include <QEvent>
#include <QMutexLocker>
#include <QPair>
#include <QThread>
#include <QTimer>

namespace Velmar {
namespace Services {
namespace ServerUserSettings {

const unsigned ServerQueryTimeoutMs = 5000;

namespace {

const QString kGeneral = QStringLiteral("GENERAL");
const QString kInGame = QStringLiteral("INGAME");
const QString kHiddenGames = QStringLiteral("HIDDENGAMES");
const QString kFavoriteGames = QStringLiteral("FAVORITEGAMES");
const QString kBroadcasting = QStringLiteral("BROADCASTING");
const QString kHiddenGamesVersion = QStringLiteral("1.0");

// How long set() calls gather before one write-back.
const int kWriteBackDelayMs = 50;

using Pair = QPair<QString, QString>;
using Pairs = QList<Pair>;

// "k=v;k2=v2" in payload order, duplicates kept; text after a second "=" is dropped.
Pairs readPairs(const QString& payload)
{
    Pairs pairs;
    for (const QString& part : payload.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList pieces = part.split(QLatin1Char('='));
        pairs.append(qMakePair(pieces.at(0), pieces.value(1)));
    }
    return pairs;
}

// The last value given for `key`; false when the key is not there.
bool lastValue(const Pairs& pairs, const QString& key, QString& value)
{
    for (auto pair = pairs.crbegin(); pair != pairs.crend(); ++pair)
        if (pair->first == key) {
            value = pair->second;
            return true;
        }
    return false;
}

bool readFlag(const QString& text)
{
    return text == QLatin1String("1");
}

QString flagText(const QVariant& value)
{
    return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
}

QString writePairs(const Pairs& pairs)
{
    QStringList items;
    for (const Pair& pair : pairs)
        items.append(pair.first.toLower() + QLatin1Char('=') + pair.second);
    return items.join(QLatin1Char(';'));
}

bool isCategory(const QString& category, const QString& name)
{
    return category.compare(name, Qt::CaseInsensitive) == 0;
}

void readGeneral(const QString& payload, QVariantHash& result, bool& telemetrySeen)
{
    const Pairs pairs = readPairs(payload);
    QString text;
    if (lastValue(pairs, EnableTelemetryKey, text))
        telemetrySeen = true;
    for (const Setting* definition : {&SETTING_EnableCloudSaves, &SETTING_ServerSideEnableTelemetry}) {
        if (!lastValue(pairs, definition->name(), text))
            continue;
        QVariant value(text);
        if (value.convert(QVariant::Bool))
            result.insert(definition->name(), value);
    }
    for (const Pair& pair : pairs)
        if (pair.first.compare(ShowVelmarAfterGameplayKey, Qt::CaseInsensitive) == 0)
            result.insert(ShowVelmarAfterGameplayKey, readFlag(pair.second));
}

void readHiddenGames(const QString& payload, QVariantHash& result)
{
    const QStringList parts = payload.split(QLatin1Char('|'));
    if (parts.size() != 2 || parts.at(0) != kHiddenGamesVersion)
        return;
    LOG_EVENT << "Received hidden games: " << payload;
    result.insert(HiddenProductIdsKey, parts.at(1).split(QLatin1Char(';'), Qt::SkipEmptyParts));
}

// The payload formats have no escape: a separator inside a value would split it on the way back.
bool fitsPayload(const QString& key, const QVariant& value)
{
    auto holdsAny = [](const QString& text, const char* separators) {
        for (const char* c = separators; *c; ++c)
            if (text.contains(QLatin1Char(*c)))
                return true;
        return false;
    };
    if (key == OthOfferKey)
        return !holdsAny(value.toString(), ";=");
    const char* listSeparators = key == HiddenProductIdsKey ? ";|" : key == FavoriteProductIdsKey ? ";" : nullptr;
    if (listSeparators)
        for (const QString& id : value.toStringList())
            if (holdsAny(id, listSeparators))
                return false;
    return true;
}

} // namespace

// ---- the cache ----

ServerUserSettingsManager::ServerUserSettingsManager(Session::SessionRef session, QObject* parent)
    : QObject(parent), mSession(session)
{
    if (Session::SessionService* sessions = Session::SessionService::instance())
        connect(sessions, SIGNAL(userOnlineAllChecksCompleted(bool, Velmar::Services::Session::SessionRef)), this,
                SLOT(userOnlineAllChecksCompleted(bool, Velmar::Services::Session::SessionRef)));
    queryServerSettings();
}

ServerUserSettingsManager::~ServerUserSettingsManager()
{
    QMutexLocker lock(&mMutex);
    if (!mUnconfirmedKeys.isEmpty())
        LOG_WARNING << "Destroying server-side user settings while local settings are dirty. Setting changes may be lost.";
}

bool ServerUserSettingsManager::set(const QString& key, const QVariant& value)
{
    bool stored = false;
    {
        QMutexLocker lock(&mMutex);
        // 1.
        if (!mLoaded) {
            LOG_WARNING << "Server side settings are not loaded.";
            return false;
        }
        if (!fitsPayload(key, value)) {
            LOG_WARNING << "Server side setting " << key << " not changed: its value holds a separator the service cannot store.";
            return false;
        }
        // 2.
        if (mValues.value(key) != value) {
            mValues.insert(key, value);
            mUnconfirmedKeys.insert(key);
            scheduleWriteBackLocked();
            stored = true;
        }
    }
    // 3.
    if (stored)
        emit valueChanged(key, value, false);
    return true;
}

QVariant ServerUserSettingsManager::get(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker lock(&mMutex);
    return mValues.value(key, defaultValue);
}

bool ServerUserSettingsManager::isLoaded() const
{
    QMutexLocker lock(&mMutex);
    return mLoaded;
}

void ServerUserSettingsManager::scheduleWriteBackLocked()
{
    if (mWriteBackScheduled)
        return;
    mWriteBackScheduled = true;
    // set() may come from any thread; the timer belongs to the cache's, where it is made as the
    // next event, also when set() came from there.
    QMetaObject::invokeMethod(
        this, [this] { QTimer::singleShot(kWriteBackDelayMs, this, &ServerUserSettingsManager::immediateServerUpdate); },
        Qt::QueuedConnection);
}

void ServerUserSettingsManager::queryServerSettings()
{
    // 1.
    if (!Connection::ConnectionStatesService::isUserOnline(mSession))
        return;
    // 2.
    auto* query = new ServerUserSettingsQuery();
    auto* thread = new QThread();
    thread->start();
    query->moveToThread(thread);
    // 3.
    connect(query, &ServerUserSettingsQuery::success, this, &ServerUserSettingsManager::querySucceeded);
    connect(query, &ServerUserSettingsQuery::finished, query, &QObject::deleteLater);
    connect(query, &ServerUserSettingsQuery::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // 4.
    query->startQuery(mSession);
}

void ServerUserSettingsManager::querySucceeded(QVariantHash result)
{
    QList<QPair<QString, QVariant>> changed;
    bool requery = false;
    {
        QMutexLocker lock(&mMutex);
        // 1.
        if (!mUnconfirmedKeys.isEmpty())
            LOG_WARNING << "Loading new server-side user settings while local settings are dirty. Setting changes may be lost.";
        // 2.
        for (auto entry = result.constBegin(); entry != result.constEnd(); ++entry)
            if (mValues.value(entry.key()) != entry.value())
                changed.append(qMakePair(entry.key(), entry.value()));
        mValues = result;
        mLoaded = true;
        requery = mRequeryOwed;
        mRequeryOwed = false;
    }
    // 3.
    if (requery)
        queryServerSettings();
    // 4.
    emit loaded();
    for (const auto& entry : changed)
        emit valueChanged(entry.first, entry.second, true);
}

void ServerUserSettingsManager::immediateServerUpdate()
{
    // 1.
    {
        QMutexLocker lock(&mMutex);
        mWriteBackScheduled = false;
    }
    // 2.
    if (!Connection::ConnectionStatesService::isUserOnline(mSession))
        return;
    QMutexLocker lock(&mMutex);
    auto* update = new ServerUserSettingsUpdate(mSession, mValues, mUnconfirmedKeys);
    connect(update, &ServerUserSettingsUpdate::finished, update, &QObject::deleteLater);
    connect(update, &ServerUserSettingsUpdate::success, this, &ServerUserSettingsManager::serverUpdateSucceeded);
}

void ServerUserSettingsManager::serverUpdateSucceeded()
{
    const auto* update = qobject_cast<ServerUserSettingsUpdate*>(sender());
    if (!update)
        return;
    QMutexLocker lock(&mMutex);
    // A key changed again while its request ran waits for its own write-back.
    for (const QString& key : update->unconfirmedKeys())
        if (update->values().value(key) == mValues.value(key))
            mUnconfirmedKeys.remove(key);
}

void ServerUserSettingsManager::userOnlineAllChecksCompleted(bool online, Session::SessionRef session)
{
    if (!online || session != mSession)
        return;
    bool dirty = false;
    {
        QMutexLocker lock(&mMutex);
        dirty = !mUnconfirmedKeys.isEmpty();
        if (dirty) {
            scheduleWriteBackLocked();
            mRequeryOwed = true;
        }
    }
    if (!dirty)
        queryServerSettings();
}

std::recursive_mutex& ServerUserSettingsManager::handOverLock()
{
    static std::recursive_mutex lock;
    return lock;
}

namespace {

// Before a queued call is unpacked: whatever its poster did under the hand-over lock is seen.
void passHandOver(QEvent* event)
{
    if (event->type() == QEvent::MetaCall) {
        ServerUserSettingsManager::handOverLock().lock();
        ServerUserSettingsManager::handOverLock().unlock();
    }
}

} // namespace

bool ServerUserSettingsManager::event(QEvent* event)
{
    passHandOver(event);
    return QObject::event(event);
}

// ---- the query ----

ServerUserSettingsQuery::ServerUserSettingsQuery() = default;

bool ServerUserSettingsQuery::event(QEvent* event)
{
    passHandOver(event);
    return QObject::event(event);
}

ServerUserSettingsQuery::~ServerUserSettingsQuery() = default;

void ServerUserSettingsQuery::startQuery(Session::SessionRef session)
{
    // 1.
    if (QThread::currentThread() != thread()) {
        std::lock_guard<std::recursive_mutex> post(ServerUserSettingsManager::handOverLock());
        QMetaObject::invokeMethod(this, "startQuery", Qt::QueuedConnection,
                                  Q_ARG(Velmar::Services::Session::SessionRef, session));
        return;
    }
    // 2.
    PrivacyGetSettingResponse* response = FerroServiceClient::privacySetting(session, ApiValues::ALL);
    mResponse = response;
    // 3.
    auto* timer = new QTimer(this);
    mTimeoutTimer = timer;
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ServerUserSettingsQuery::onPrivacySettingsTimeoutError);
    timer->start(static_cast<int>(ServerQueryTimeoutMs));
    // 4.
    connect(response, &VelmarServiceResponse::success, this, &ServerUserSettingsQuery::onPrivacySettingsRequestSuccess);
    connect(response, QOverload<restError>::of(&VelmarServiceResponse::error), this,
            &ServerUserSettingsQuery::onPrivacySettingsRequestError);
}

bool ServerUserSettingsQuery::settle()
{
    // The time-out's abort makes the response fail as well; the query has one outcome.
    if (mSettled)
        return false;
    mSettled = true;
    if (mTimeoutTimer)
        mTimeoutTimer->stop();
    mTimeoutTimer = nullptr;
    return true;
}

void ServerUserSettingsQuery::onPrivacySettingsRequestSuccess()
{
    auto* response = qobject_cast<PrivacyGetSettingResponse*>(sender());
    if (!response) {
        LOG_DEBUG << "[error] response is NULL";
        return;
    }
    if (!settle())
        return;
    mResult = readSettings(response->privacySettings());
    {
        // The result is copied here for the cache's thread.
        std::lock_guard<std::recursive_mutex> post(ServerUserSettingsManager::handOverLock());
        emit success(mResult);
    }
    emit finished();
    response->deleteLater();
}

void ServerUserSettingsQuery::onPrivacySettingsRequestError(restError code)
{
    if (!settle())
        return;
    auto* response = qobject_cast<PrivacyGetSettingResponse*>(sender());
    if (response)
        LOG_DEBUG << "[error] error [" << static_cast<int>(code) << "] error string [" << response->errorString()
                  << "] http status [" << static_cast<int>(response->httpStatus()) << "]";
    else
        LOG_DEBUG << "[error] error [" << static_cast<int>(code) << "] Response is NULL";
    emit error();
    emit finished();
    if (response)
        response->deleteLater();
}

void ServerUserSettingsQuery::onPrivacySettingsTimeoutError()
{
    if (!settle())
        return;
    LOG_DEBUG << "[error] response timed out";
    if (auto* response = qobject_cast<HttpServiceResponse*>(mResponse.data())) {
        response->disconnect(this);
        response->abort();
        response->deleteLater();
    }
    emit error();
    emit finished();
}

QVariantHash ServerUserSettingsQuery::readSettings(const QList<PrivacyGetSettingResponse::UserPrivacySetting>& settings)
{
    QVariantHash result;
    bool telemetrySeen = false;
    for (const PrivacyGetSettingResponse::UserPrivacySetting& setting : settings) {
        const QString& payload = setting.payload;
        if (isCategory(setting.category, kInGame)) {
            QString text;
            if (lastValue(readPairs(payload), EnableLumoForAllGamesKey, text))
                result.insert(EnableLumoForAllGamesKey, readFlag(text));
        } else if (isCategory(setting.category, kGeneral)) {
            readGeneral(payload, result, telemetrySeen);
        } else if (isCategory(setting.category, kBroadcasting)) {
            result.insert(BroadcastTokenKey, payload);
        } else if (isCategory(setting.category, kFavoriteGames)) {
            result.insert(FavoriteProductIdsKey, payload.split(QLatin1Char(';'), Qt::SkipEmptyParts));
        } else if (isCategory(setting.category, kHiddenGames)) {
            readHiddenGames(payload, result);
        }
    }
    if (!telemetrySeen)
        result.insert(EnableTelemetryKey, true);
    return result;
}

// ---- the write-back ----

ServerUserSettingsUpdate::ServerUserSettingsUpdate(Session::SessionRef session, const QVariantHash& values,
                                                   const QSet<QString>& unconfirmedKeys)
    : mValues(values), mUnconfirmedKeys(unconfirmedKeys)
{
    const QVariantHash& v = mValues;
    const QSet<QString>& d = mUnconfirmedKeys;
    // 1.
    if (d.contains(EnableLumoForAllGamesKey) && v.contains(EnableLumoForAllGamesKey))
        send(session, ApiValues::INGAME,
             writePairs({qMakePair(EnableLumoForAllGamesKey, flagText(v.value(EnableLumoForAllGamesKey)))}));
    // 2. The service keeps one payload per category: every general setting goes into one, the
    // flag among the value pairs, so that writing one cannot erase the others.
    if (d.contains(EnableCloudSavesKey) || d.contains(EnableTelemetryKey) || d.contains(OthOfferKey) ||
        d.contains(ShowVelmarAfterGameplayKey)) {
        Pairs pairs;
        for (const QString& key : {EnableCloudSavesKey, EnableTelemetryKey, OthOfferKey})
            if (v.contains(key))
                pairs.append(qMakePair(key, v.value(key).toString()));
        if (v.contains(ShowVelmarAfterGameplayKey))
            pairs.append(qMakePair(ShowVelmarAfterGameplayKey, flagText(v.value(ShowVelmarAfterGameplayKey))));
        if (!pairs.isEmpty())
            send(session, ApiValues::GENERAL, writePairs(pairs));
    }
    // 3.
    if (d.contains(BroadcastTokenKey))
        send(session, ApiValues::BROADCASTING, v.value(BroadcastTokenKey).toString());
    // 4.
    if (d.contains(HiddenProductIdsKey)) {
        const QString payload =
            kHiddenGamesVersion + QLatin1Char('|') + v.value(HiddenProductIdsKey).toStringList().join(QLatin1Char(';'));
        LOG_EVENT << "Updating hidden games to: " << payload;
        send(session, ApiValues::HIDDENGAMES, payload);
    }
    // 5.
    if (d.contains(FavoriteProductIdsKey))
        send(session, ApiValues::FAVORITEGAMES, v.value(FavoriteProductIdsKey).toStringList().join(QLatin1Char(';')));
    // 6.
    if (mPendingCount == 0) {
        QMetaObject::invokeMethod(this, "success", Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, "finished", Qt::QueuedConnection);
    }
}

ServerUserSettingsUpdate::~ServerUserSettingsUpdate() = default;

void ServerUserSettingsUpdate::send(Session::SessionRef session, ApiValues::privacySettingCategory category,
                                    const QString& payload)
{
    VelmarServiceResponse* response = FerroServiceClient::setPrivacySetting(session, category, payload);
    response->setDeleteOnFinish(true);
    connect(response, &VelmarServiceResponse::success, this, &ServerUserSettingsUpdate::onCategoryUpdateSuccess);
    connect(response, QOverload<restError>::of(&VelmarServiceResponse::error), this,
            &ServerUserSettingsUpdate::onCategoryUpdateError);
    ++mPendingCount;
}

void ServerUserSettingsUpdate::onCategoryUpdateSuccess()
{
    if (mPendingCount == 0)
        return;
    if (--mPendingCount == 0) {
        emit success();
        emit finished();
    }
}

void ServerUserSettingsUpdate::onCategoryUpdateError()
{
    if (mPendingCount == 0)
        return;
    mPendingCount = 0;
    emit error();
    emit finished();
}

} // namespace ServerUserSettings
} // namespace Services
} // namespace Velmar
