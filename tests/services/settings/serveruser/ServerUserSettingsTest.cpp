// The server-side user settings against a local social service that keeps one payload per
// category: reading them, writing them back, the queries' outcomes and the settings manager's use.

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/session/SessionService.h"
#include "services/settings/ServerUserSettings.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/HttpTestServer.h"
#include "helpers/OnlineLoginSession.h"

#include <QCoreApplication>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

using namespace Velmar::Services;
using namespace Velmar::Services::ServerUserSettings;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;
using VelmarTest::OnlineLoginSession;

namespace {

// The service: one payload per category, read as the collection, replaced by a POST. Made once
// per process, since the client takes the service's address once.
class SettingsService {
public:
    static SettingsService& instance()
    {
        static SettingsService service;
        return service;
    }

    void reset(const std::map<QString, QString>& payloads = {})
    {
        std::lock_guard<std::mutex> guard(mLock);
        mPayloads = payloads;
        mHoldReads.reset();
        mWriteStatus = 200;
        mFirstRequest = server.requestCount();
    }
    QString payload(const QString& category) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mPayloads.find(category);
        return found == mPayloads.end() ? QString() : found->second;
    }
    void holdReads(std::shared_ptr<VelmarTest::ResponseLatch> latch)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHoldReads = latch;
    }
    void setWriteStatus(int status)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mWriteStatus = status;
    }
    // The requests since the last reset.
    QList<HttpRequest> writes() const { return since("POST"); }
    int reads() const { return since("GET").size(); }

    HttpTestServer server;
    const QByteArray collection = "/ferro/users/" + QByteArray::number(OnlineLoginSession::kUserId) + "/privacySettings";

private:
    QList<HttpRequest> since(const QByteArray& method) const
    {
        QList<HttpRequest> found;
        const QList<HttpRequest> all = server.requests();
        std::lock_guard<std::mutex> guard(mLock);
        for (int i = mFirstRequest; i < all.size(); ++i)
            if (all.at(i).method == method)
                found.append(all.at(i));
        return found;
    }

    SettingsService()
    {
        server.route("GET", collection, [this](const HttpRequest&) {
            std::lock_guard<std::mutex> guard(mLock);
            QByteArray body = "<privacySettings>";
            for (const auto& entry : mPayloads)
                body += "<privacySetting><userId>" + QByteArray::number(OnlineLoginSession::kUserId) +
                        "</userId><category>" + entry.first.toHtmlEscaped().toUtf8() + "</category><payload>" +
                        entry.second.toHtmlEscaped().toUtf8() + "</payload></privacySetting>";
            HttpResponse response = answer(200, body + "</privacySettings>");
            response.latch = mHoldReads;
            return response;
        });
        server.routePrefix("POST", collection + "/", [this](const HttpRequest& request) {
            std::lock_guard<std::mutex> guard(mLock);
            if (mWriteStatus == 200)
                mPayloads[QString::fromUtf8(request.path().mid(collection.size() + 1))] = QString::fromUtf8(request.body);
            return answer(mWriteStatus);
        });
        writeSetting(SETTING_FerroURL, Variant(server.url(QStringLiteral("/ferro")).toString()));
    }

    mutable std::mutex mLock;
    std::map<QString, QString> mPayloads;
    std::shared_ptr<VelmarTest::ResponseLatch> mHoldReads;
    int mWriteStatus = 200;
    int mFirstRequest = 0;
};

class ServerUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareMachine();
        setConnectivity("0x40");
        Monitor::init();
        Session::SessionService::init();
        service().reset();
        session = OnlineLoginSession::create(QStringLiteral("tok"));
        Session::SessionService::beginSessionAsync([this] { return session; }, Session::AbstractSessionConfiguration());
    }
    void TearDown() override
    {
        Session::SessionService::release();
        Monitor::release();
        clearConnectivityFiles();
    }

    static SettingsService& service() { return SettingsService::instance(); }

    // A cache for the session that has taken over its first result.
    std::unique_ptr<ServerUserSettingsManager> loadedCache()
    {
        std::unique_ptr<ServerUserSettingsManager> cache(new ServerUserSettingsManager(session, nullptr));
        QSignalSpy loaded(cache.get(), &ServerUserSettingsManager::loaded);
        EXPECT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
        return cache;
    }
    // Waits until the service has received `count` writes in all.
    bool waitForWrites(int count)
    {
        return waitUntil([count] { return service().writes().size() >= count; });
    }
    // Through the monitor's own setter: the detector's reports of a changed connectivity file may
    // come late and in any order, and the session reacts to each.
    void goOffline()
    {
        Monitor::setSimulateIsInternetReachable(false);
        // The session takes the change too: it drops its access token.
        ASSERT_TRUE(waitUntil([this] { return Session::SessionService::accessToken(session).isEmpty(); }));
    }
    void goOnline()
    {
        Monitor::setSimulateIsInternetReachable(true);
        // Going offline dropped the session's access token; a new sign-in restores it, as the
        // answer to the session's relogin would.
        auto* online = static_cast<OnlineLoginSession*>(session.data());
        online->setAccessToken(QStringLiteral("tok"));
        online->setSingleLoginCheckCompleted(true);
        ASSERT_TRUE(waitUntil([this] { return Connection::ConnectionStatesService::isUserOnline(session); }));
    }

    Session::SessionRef session;
};

const QVariant kAbsent(QStringLiteral("<absent>"));

TEST_F(ServerUser, ReadsEachCategorysPayload)
{
    struct Case {
        std::map<QString, QString> payloads;
        QString key;
        QVariant expected; // kAbsent: the key is not in the result
    } cases[] = {
        {{{"FAVORITEGAMES", "a;;b"}}, FavoriteProductIdsKey, QStringList{"a", "b"}},
        {{{"HIDDENGAMES", "1.0|a;;b"}}, HiddenProductIdsKey, QStringList{"a", "b"}},
        {{{"HIDDENGAMES", "1.0|"}}, HiddenProductIdsKey, QStringList()},
        {{{"HIDDENGAMES", "2.0|a"}}, HiddenProductIdsKey, kAbsent},
        {{{"HIDDENGAMES", "1.0|a|b"}}, HiddenProductIdsKey, kAbsent},
        {{}, EnableTelemetryKey, true},
        {{{"GENERAL", "cloud_saves_enabled=0"}}, EnableTelemetryKey, true},
        {{{"GENERAL", "telemetry_enabled=false"}}, EnableTelemetryKey, false},
        {{{"GENERAL", "SHOWVELMARAFTERGAMEPLAY=1"}}, ShowVelmarAfterGameplayKey, true},
        {{{"GENERAL", "ShowVelmarAfterGameplay=true"}}, ShowVelmarAfterGameplayKey, false},
        {{{"GENERAL", "Cloud_Saves_Enabled=false"}}, EnableCloudSavesKey, kAbsent},
        {{{"GENERAL", "cloud_saves_enabled=false=true"}}, EnableCloudSavesKey, false},
        {{{"GENERAL", "cloud_saves_enabled=FALSE;cloud_saves_enabled=yes"}}, EnableCloudSavesKey, true},
        {{{"general", "cloud_saves_enabled=0"}}, EnableCloudSavesKey, false},
        {{{"GENERAL", "last_dissmissed_oth_offer=x"}}, OthOfferKey, kAbsent},
        {{{"INGAME", "in_game_all_games=true"}}, EnableLumoForAllGamesKey, false},
        {{{"INGAME", "in_game_all_games=1"}}, EnableLumoForAllGamesKey, true},
        {{{"INGAME", "IN_GAME_ALL_GAMES=1"}}, EnableLumoForAllGamesKey, kAbsent},
        {{{"BROADCASTING", "t=1;u|v"}}, BroadcastTokenKey, QStringLiteral("t=1;u|v")},
        {{{"ENABLELUMO", "in_game_all_games=1"}}, EnableLumoForAllGamesKey, kAbsent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " from " + (c.payloads.empty() ? std::string() : c.payloads.begin()->second.toStdString()));
        service().reset(c.payloads);
        std::unique_ptr<ServerUserSettingsManager> cache = loadedCache();
        EXPECT_TRUE(cache->isLoaded());
        EXPECT_EQ(cache->get(c.key, kAbsent), c.expected);
    }
}

TEST_F(ServerUser, WritesGoBackPerCategory)
{
    service().reset({{"GENERAL", "cloud_saves_enabled=true;telemetry_enabled=true"}});
    std::unique_ptr<ServerUserSettingsManager> cache = loadedCache();
    QSignalSpy changed(cache.get(), &ServerUserSettingsManager::valueChanged);

    // Writes within the gathering time make one write-back; every general setting travels in one
    // payload, so that the last write of the category keeps the others.
    EXPECT_TRUE(cache->set(EnableTelemetryKey, false));
    EXPECT_TRUE(cache->set(ShowVelmarAfterGameplayKey, false));
    EXPECT_TRUE(cache->set(OthOfferKey, QStringLiteral("offer-7")));
    EXPECT_TRUE(cache->set(EnableLumoForAllGamesKey, true));
    EXPECT_TRUE(cache->set(HiddenProductIdsKey, QStringList{"p1", "p2"}));
    EXPECT_TRUE(cache->set(FavoriteProductIdsKey, QStringList{"f1", "f2"}));
    EXPECT_TRUE(cache->set(BroadcastTokenKey, QStringLiteral("bt")));
    EXPECT_TRUE(cache->set(BroadcastTokenKey, QStringLiteral("bt")));
    EXPECT_EQ(changed.count(), 7);
    EXPECT_EQ(changed.first().at(2).toBool(), false);
    ASSERT_TRUE(waitForWrites(5));
    QSet<QString> firstCategories;
    for (const HttpRequest& write : service().writes().mid(0, 5))
        firstCategories.insert(QString::fromUtf8(write.path()).section(QLatin1Char('/'), -1));
    EXPECT_EQ(firstCategories.size(), 5) << "the gathered writes made one write-back, one request per category";
    // A later write is the next request: it carries the general category again. The first five
    // may still be unconfirmed when it leaves (their answers on their way), and then travel with it.
    EXPECT_TRUE(cache->set(EnableCloudSavesKey, false));
    ASSERT_TRUE(waitUntil([] {
        const QList<HttpRequest> writes = service().writes();
        for (int i = 5; i < writes.size(); ++i)
            if (writes.at(i).path().endsWith("/GENERAL"))
                return true;
        return false;
    }));
    struct Write {
        QString category;
        QString payload;
    } writes[] = {
        {"GENERAL", "cloud_saves_enabled=false;telemetry_enabled=false;last_dissmissed_oth_offer=offer-7;"
                    "showvelmaraftergameplay=0"},
        {"INGAME", "in_game_all_games=1"},
        {"HIDDENGAMES", "1.0|p1;p2"},
        {"FAVORITEGAMES", "f1;f2"},
        {"BROADCASTING", "bt"},
    };
    for (const Write& w : writes)
        EXPECT_EQ(service().payload(w.category), w.payload) << w.category.toStdString();
    for (const HttpRequest& request : service().writes())
        EXPECT_EQ(request.header("Content-Type"), "text/plain");

    // What was written reads back the same.
    std::unique_ptr<ServerUserSettingsManager> reread = loadedCache();
    EXPECT_EQ(reread->get(EnableTelemetryKey, true), false);
    EXPECT_EQ(reread->get(ShowVelmarAfterGameplayKey, true), false);
    EXPECT_EQ(reread->get(EnableLumoForAllGamesKey, false), true);
    EXPECT_EQ(reread->get(HiddenProductIdsKey, QStringList()), QStringList({"p1", "p2"}));

    // Values the payload cannot carry are refused.
    RestTest::LogRecorder log;
    EXPECT_FALSE(cache->set(OthOfferKey, QStringLiteral("a;b")));
    EXPECT_FALSE(cache->set(OthOfferKey, QStringLiteral("a=b")));
    EXPECT_FALSE(cache->set(HiddenProductIdsKey, QStringList{"p|3"}));
    EXPECT_FALSE(cache->set(FavoriteProductIdsKey, QStringList{"f;3"}));
    EXPECT_TRUE(cache->set(FavoriteProductIdsKey, QStringList{"f|3"}));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Server side setting ")), 4);
    EXPECT_EQ(cache->get(OthOfferKey, QVariant()), QStringLiteral("offer-7"));
}

TEST_F(ServerUser, FailedOrOfflineWritesStayUnconfirmed)
{
    const QString dirty = QStringLiteral("Destroying server-side user settings while local settings are dirty.");
    RestTest::LogRecorder log;
    {
        // A 500 confirms nothing.
        service().setWriteStatus(500);
        std::unique_ptr<ServerUserSettingsManager> cache = loadedCache();
        cache->set(BroadcastTokenKey, QStringLiteral("two"));
        ASSERT_TRUE(waitForWrites(1));
        EXPECT_TRUE(waitUntil([&] { return log.countStartingWith(QStringLiteral("Failed with REST error code")) > 0; }));
    }
    EXPECT_TRUE(waitUntil([&] { return log.countStartingWith(dirty) == 1; }));
    service().setWriteStatus(200);
    {
        std::unique_ptr<ServerUserSettingsManager> cache = loadedCache();
        QSignalSpy loaded(cache.get(), &ServerUserSettingsManager::loaded);
        const int reads = service().reads();
        // Clean: the session's notification asks at once; another session's is not this cache's.
        emit Session::SessionService::instance()->userOnlineAllChecksCompleted(true, OnlineLoginSession::create());
        emit Session::SessionService::instance()->userOnlineAllChecksCompleted(true, session);
        ASSERT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
        // Offline, nothing goes out; back online, the change goes out first and the next result
        // taken over asks once more.
        goOffline();
        cache->set(BroadcastTokenKey, QStringLiteral("three"));
        goOnline();
        emit Session::SessionService::instance()->userOnlineAllChecksCompleted(true, session);
        ASSERT_TRUE(waitForWrites(2));
        EXPECT_TRUE(waitUntil([&] { return service().payload("BROADCASTING") == "three"; }));
        EXPECT_EQ(service().writes().size(), 2);
        EXPECT_EQ(service().reads(), reads + 1);
        cache->queryServerSettings();
        ASSERT_TRUE(waitUntil([&] { return loaded.count() == 3; }));
        EXPECT_EQ(service().reads(), reads + 3);
        EXPECT_EQ(cache->get(BroadcastTokenKey, QVariant()), QStringLiteral("three"));
    }
}

TEST_F(ServerUser, AKeyChangedWhileItsWriteRanStaysUnconfirmed)
{
    // The service refuses every write: only the confirmations given below count.
    service().setWriteStatus(500);
    std::unique_ptr<ServerUserSettingsManager> cache = loadedCache();
    cache->set(BroadcastTokenKey, QStringLiteral("new"));
    // Two write-backs that the service confirmed, one carrying an older value.
    ServerUserSettingsUpdate older(session, {{BroadcastTokenKey, QStringLiteral("old")}}, {BroadcastTokenKey});
    ServerUserSettingsUpdate current(session, {{BroadcastTokenKey, QStringLiteral("new")}}, {BroadcastTokenKey});
    QObject::connect(&older, &ServerUserSettingsUpdate::success, cache.get(), &ServerUserSettingsManager::serverUpdateSucceeded);
    QObject::connect(&current, &ServerUserSettingsUpdate::success, cache.get(), &ServerUserSettingsManager::serverUpdateSucceeded);
    RestTest::LogRecorder log;
    emit older.success();
    cache.reset();
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Destroying server-side user settings while local settings are dirty.")), 1);

    cache = loadedCache();
    cache->set(BroadcastTokenKey, QStringLiteral("new"));
    QObject::connect(&current, &ServerUserSettingsUpdate::success, cache.get(), &ServerUserSettingsManager::serverUpdateSucceeded);
    emit current.success();
    cache.reset();
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Destroying server-side user settings")), 1);
    // The two updates' own requests are refused before the next case changes the service.
    EXPECT_TRUE(waitForWrites(2));
}

TEST_F(ServerUser, ResultsAnnounceOnlyChanges)
{
    service().reset({{"BROADCASTING", "b"}, {"FAVORITEGAMES", "x"}});
    RestTest::LogRecorder log;
    std::unique_ptr<ServerUserSettingsManager> cache(new ServerUserSettingsManager(session, nullptr));
    EXPECT_FALSE(cache->set(BroadcastTokenKey, QStringLiteral("early")));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Server side settings are not loaded.")), 1);
    EXPECT_EQ(cache->get(BroadcastTokenKey, QStringLiteral("default")), QStringLiteral("default"));

    QSignalSpy loaded(cache.get(), &ServerUserSettingsManager::loaded);
    QSignalSpy changed(cache.get(), &ServerUserSettingsManager::valueChanged);
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
    EXPECT_EQ(changed.count(), 3); // the token, the favourites and the implied telemetry flag
    for (const QList<QVariant>& signal : changed)
        EXPECT_TRUE(signal.at(2).toBool());

    cache->queryServerSettings();
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 2; }));
    EXPECT_EQ(changed.count(), 3);

    // A category the service no longer has reads as the default again.
    service().reset({{"FAVORITEGAMES", "x"}});
    cache->queryServerSettings();
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 3; }));
    EXPECT_EQ(cache->get(BroadcastTokenKey, QStringLiteral("default")), QStringLiteral("default"));
}

TEST_F(ServerUser, AnUnansweredQueryEndsOnceAndChangesNothing)
{
    service().reset({{"BROADCASTING", "b"}});
    std::unique_ptr<ServerUserSettingsManager> cache = loadedCache();
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    service().holdReads(latch);
    service().reset({{"BROADCASTING", "changed"}});
    service().holdReads(latch);

    RestTest::LogRecorder log;
    cache->queryServerSettings();
    ServerUserSettingsQuery query;
    QSignalSpy errors(&query, &ServerUserSettingsQuery::error);
    QSignalSpy successes(&query, &ServerUserSettingsQuery::success);
    QSignalSpy finished(&query, &ServerUserSettingsQuery::finished);
    query.startQuery(session);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 8000));
    EXPECT_TRUE(waitUntil([&] { return log.countStartingWith(QStringLiteral("[error] response timed out")) == 2; }));
    latch->release();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(successes.count(), 0);
    EXPECT_TRUE(cache->isLoaded());
    EXPECT_EQ(cache->get(BroadcastTokenKey, QVariant()), QStringLiteral("b"));
}

TEST_F(ServerUser, ThroughTheSettingsManager)
{
    service().reset({{"GENERAL", "cloud_saves_enabled=false"}, {"HIDDENGAMES", "1.0|h"}});
    SettingsManager* manager = SettingsManager::instance();
    QSignalSpy loaded(manager, &SettingsManager::serverUserSettingsLoaded);
    QSignalSpy changed(manager, &SettingsManager::settingChanged);
    manager->initServerUserSettings();
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
    EXPECT_TRUE(SettingsManager::areServerUserSettingsLoaded());
    EXPECT_FALSE(static_cast<bool>(readSetting(SETTING_EnableCloudSaves)));
    EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_ServerSideEnableTelemetry)));
    EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_ShowVelmarAfterGameplay))); // the default
    EXPECT_EQ(readSetting(SETTING_HiddenProductIds).toStringList(), QStringList{"h"});
    const int announced = changed.count();
    EXPECT_GE(announced, 2);

    // Written through the manager: announced once, sent back, an equal value changes nothing.
    writeSetting(SETTING_EnableCloudSaves, Variant(true));
    writeSetting(SETTING_EnableCloudSaves, Variant(true));
    EXPECT_EQ(changed.count(), announced + 1);
    ASSERT_TRUE(waitForWrites(1));
    EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_EnableCloudSaves)));
    EXPECT_TRUE(waitUntil([] { return service().payload("GENERAL").startsWith("cloud_saves_enabled=true"); }));

    // The same session keeps its cache; logging out drops it.
    manager->initServerUserSettings();
    EXPECT_TRUE(SettingsManager::areServerUserSettingsLoaded());
    manager->onLogout();
    EXPECT_FALSE(SettingsManager::areServerUserSettingsLoaded());
    EXPECT_FALSE(static_cast<bool>(readSetting(SETTING_ShowVelmarAfterGameplay)));
}

} // namespace
