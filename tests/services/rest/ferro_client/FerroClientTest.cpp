// The social service client beyond privacy: the request of every operation, the reading of its
// answers (fixtures checked against xmllint), and its failures.

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/FerroServiceClient.h"
#include "services/rest/FerroSettingsResponses.h"
#include "services/rest/FerroUserResponses.h"
#include "services/rest/RestAuthenticationFailureNotifier.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/HttpTestServer.h"
#include "helpers/OnlineLoginSession.h"
#include "helpers/TestCertificates.h"
#include "helpers/TestEnvironment.h"

#include <QDomDocument>
#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;
using VelmarTest::OnlineLoginSession;
using VelmarTest::TestCertificates;

namespace {

const QByteArray kUser = QByteArray::number(OnlineLoginSession::kUserId);
const QByteArray kBase = "/ferro/users/" + kUser;

// One HTTPS server for the process; the client's base URL points at it before its first use.
struct Portal {
    Portal()
    {
        prepareOnlineMachine();
        Session::SessionService::init();
        writeSetting(SETTING_FerroURL, Variant(server.url(QString()).toString() + QStringLiteral("/ferro")));
        beginSession();
    }
    void beginSession()
    {
        session = OnlineLoginSession::create(QStringLiteral("T"));
        Session::SessionRef current = session;
        Session::SessionService::beginSessionAsync([current] { return current; }, Session::AbstractSessionConfiguration());
    }
    OnlineLoginSession* login() const { return static_cast<OnlineLoginSession*>(session.data()); }
    HttpRequest last() const { return server.requests().last(); }

    HttpTestServer server{TestCertificates::instance().valid()};
    Session::SessionRef session;
};

Portal& portal()
{
    static Portal* instance = new Portal;
    return *instance;
}

QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(VELMAR_FIXTURES "/portals/ferro/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// What xmllint makes of an XPath expression over a fixture.
std::string xpath(const QString& name, const std::string& expression)
{
    return toolOutput("xmllint --xpath '" + expression + "' '" VELMAR_FIXTURES "/portals/ferro/" + name.toStdString() +
                      "' 2>/dev/null");
}

template <typename Response>
std::unique_ptr<Response> serve(const QByteArray& path, const HttpResponse& reply, std::function<Response*()> call)
{
    portal().server.route("GET", path, reply);
    std::unique_ptr<Response> response(call());
    finishResponse(response.get());
    return response;
}

} // namespace

TEST(FerroRequests, EveryOperation)
{
    Portal& p = portal();
    p.server.routePrefix("", "/ferro/", [](const HttpRequest&) { return answer(200, "<ok/>"); });
    struct Row {
        const char* name;
        std::function<VelmarServiceResponse*()> call;
        QByteArray method;
        QByteArray target;
        QByteArray contentType;
        bool bothTokens;
    };
    QVector<QString> options{QStringLiteral("a&b"), QStringLiteral("c")};
    const Row rows[] = {
        {"appSettings", [&] { return FerroServiceClient::appSettings(p.session); }, "GET", kBase + "/appSettings", "text/plain", true},
        {"searchOptions", [&] { return FerroServiceClient::searchOptions(p.session); }, "GET", kBase + "/searchOptions", "text/plain", true},
        {"setSearchOptions", [&] { return FerroServiceClient::setSearchOptions(p.session, options); }, "PUT", kBase + "/searchOptions", "text/plain", true},
        {"shareAchievements", [&] { return FerroServiceClient::shareAchievements(p.session, 9); }, "GET", kBase + "/other/9/shareAchievements", "text/plain", true},
        {"userFriends", [&] { return FerroServiceClient::userFriends(p.session, 9); }, "GET", kBase + "/other/9/friends", "text/plain", true},
        {"userGames", [&] { return FerroServiceClient::userGames(p.session, 9); }, "GET", kBase + "/other/9/games", "text/plain", true},
        {"user", [&] { return FerroServiceClient::user(p.session); }, "GET", kBase, "text/plain", true},
        {"user(id)", [&] { return FerroServiceClient::user(p.session, 18446744073709551615ull); }, "GET", "/ferro/users/18446744073709551615", "text/plain", true},
        {"reportUser", [&] { return FerroServiceClient::reportUser(p.session, 7, FerroServiceClient::ContentAvatar, FerroServiceClient::Spam, "lobby", "rude"); }, "POST", kBase + "/reportUser/7", "application/xml", true},
        {"eulaAccepted", [&] { return FerroServiceClient::eulaAccepted(p.session, "1000123", "A-1", "77", "Terms v2"); }, "PUT", "/ferro/user/1000123/softwareId/A%252D1/eulaId/77/eulaName/Terms%2520v2", "text/plain", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<VelmarServiceResponse> response(row.call());
        finishResponse(response.get());
        const HttpRequest sent = p.last();
        EXPECT_EQ(sent.method, row.method);
        EXPECT_EQ(sent.target, row.target);
        EXPECT_EQ(sent.header("Content-Type"), row.contentType);
        EXPECT_EQ(sent.header("AuthToken"), "T");
        EXPECT_EQ(sent.header("X-AccessToken"), row.bothTokens ? QByteArray("T") : QByteArray());
    }
}

TEST(FerroRequests, UsersGoFiveToARequest)
{
    Portal& p = portal();
    p.server.route("GET", "/ferro/users", answer(200, fixture("users_list.xml")));
    for (int count : {0, 5, 6}) {
        SCOPED_TRACE(count);
        QList<quint64> ids;
        for (int i = 1; i <= count; ++i)
            ids << quint64(i);
        const int before = p.server.requestCount();
        QList<UserResponse*> responses = FerroServiceClient::user(p.session, ids);
        EXPECT_EQ(responses.size(), (count + 4) / 5);
        for (UserResponse* response : responses) {
            EXPECT_EQ(finishResponse(response), 0);
            EXPECT_EQ(response->users().size(), 2);
        }
        qDeleteAll(responses);
        const QList<HttpRequest> sent = p.server.requests().mid(before);
        ASSERT_EQ(sent.size(), responses.size());
        QStringList batches;
        for (const HttpRequest& request : sent)
            batches << QUrlQuery(QUrl(QString::fromLatin1(request.target)).query()).queryItemValue("userIds");
        if (count == 5)
            EXPECT_EQ(batches, QStringList({"1,2,3,4,5"}));
        if (count == 6)
            EXPECT_EQ(batches, QStringList({"1,2,3,4,5", "6"}));
    }
}

TEST(FerroRequests, ReportDocument)
{
    Portal& p = portal();
    p.server.routePrefix("POST", kBase + "/reportUser/", [](const HttpRequest&) { return answer(200); });
    auto report = [&](int type, int reason, const QString& location, const QString& comments) {
        std::unique_ptr<VelmarServiceResponse> response(FerroServiceClient::reportUser(
            p.session, 5, FerroServiceClient::ReportContentType(type), FerroServiceClient::ReportReason(reason),
            location, comments));
        finishResponse(response.get());
        QDomDocument document;
        EXPECT_TRUE(document.setContent(p.last().body));
        return document.documentElement();
    };
    // Empty texts leave their elements out; a reason outside the table is an empty element.
    const QDomElement bare = report(0, 8, QString(), QString());
    EXPECT_EQ(bare.tagName(), "reportUser");
    EXPECT_FALSE(p.last().body.startsWith("<?xml"));
    QTemporaryFile sent;
    ASSERT_TRUE(sent.open());
    sent.write(p.last().body);
    sent.flush();
    EXPECT_EQ(VelmarTest::runShell("xmllint --xpath 'count(/reportUser/*)' '" + sent.fileName().toStdString() + "'"), "2\n");
    EXPECT_EQ(VelmarTest::runShell("xmllint --xpath 'string(/reportUser/reportReason)' '" + sent.fileName().toStdString() + "'"), "\n");
    EXPECT_EQ(bare.firstChildElement("contentType").text(), "NAME");

    const QDomElement full = report(4, 7, QStringLiteral("a<b"), QStringLiteral("c&d"));
    QStringList order;
    for (QDomElement e = full.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        order << e.tagName();
    EXPECT_EQ(order, QStringList({"contentType", "reportReason", "location", "comments"}));
    EXPECT_EQ(full.firstChildElement("location").text(), "a<b");
    EXPECT_EQ(full.firstChildElement("comments").text(), "c&d");

    const char* types[] = {"NAME", "Avatar", "Custom Game Name", "Room Name", "In Game", ""};
    for (int type = 0; type <= 5; ++type)
        EXPECT_EQ(report(type, 0, {}, {}).firstChildElement("contentType").text(), types[type]) << type;
    const char* reasons[] = {"Child Solicitation", "Terrorist Threat", "Client Hack", "Harassment", "SPAM",
                             "Cheating", "Offensive Content", "Suicide Threat", ""};
    for (int reason : {0, 1, 2, 3, 4, 5, 6, 7, 8, -1})
        EXPECT_EQ(report(0, reason, {}, {}).firstChildElement("reportReason").text(), reasons[reason < 0 ? 8 : reason])
            << reason;
}

TEST(FerroRequests, EulaValuesStayInTheirSegments)
{
    Portal& p = portal();
    p.server.routePrefix("PUT", "/ferro/user/", [](const HttpRequest&) { return answer(200); });
    // An id that would climb out of its segment is encoded like the other two values.
    std::unique_ptr<VelmarServiceResponse> response(FerroServiceClient::eulaAccepted(
        p.session, QStringLiteral("../../users/9"), QStringLiteral("x/y"), QStringLiteral("1?a"), QString::fromUtf8("\xc3\xa9")));
    finishResponse(response.get());
    EXPECT_EQ(p.last().target, "/ferro/user/%252E%252E%252F%252E%252E%252Fusers%252F9/softwareId/x%252Fy/eulaId/"
                               "1%253Fa/eulaName/%25C3%25A9");
}

TEST(FerroRequests, SearchOptionsDocument)
{
    Portal& p = portal();
    p.server.route("PUT", kBase + "/searchOptions", answer(200, fixture("options.xml")));
    for (const QVector<QString>& values : {QVector<QString>(), QVector<QString>{"x", "y&z"}}) {
        QVector<QString> options = values;
        std::unique_ptr<SetSearchOptionsResponse> response(FerroServiceClient::setSearchOptions(p.session, options));
        EXPECT_EQ(finishResponse(response.get()), 0);
        EXPECT_EQ(response->values(), QStringList({"name", "email"}));
        const QByteArray body = p.last().body;
        EXPECT_TRUE(body.startsWith("<?xml version='1.0' encoding='UTF-8'?>")) << body.constData();
        QDomDocument document;
        ASSERT_TRUE(document.setContent(body));
        QStringList sent;
        for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            EXPECT_EQ(e.tagName(), "option");
            sent << e.text();
        }
        EXPECT_EQ(document.documentElement().tagName(), "options");
        EXPECT_EQ(sent, QStringList(values.toList()));
    }
}

TEST(FerroRequests, AppSettingsIgnoresTheUsersOwnOfflineChoice)
{
    Portal& p = portal();
    p.server.route("GET", kBase + "/appSettings", answer(200, fixture("app_settings_tab.xml")));
    p.server.route("GET", kBase, answer(200, fixture("user_single.xml")));
    p.login()->setManualOffline(true);
    const int before = p.server.requestCount();
    std::unique_ptr<AppSettingsResponse> settings(FerroServiceClient::appSettings(p.session));
    std::unique_ptr<UserResponse> user(FerroServiceClient::user(p.session));
    EXPECT_EQ(finishResponse(settings.get()), 0);
    EXPECT_NE(finishResponse(user.get()), 0);
    p.login()->setManualOffline(false);
    EXPECT_EQ(p.server.requestCount(), before + 1);
    EXPECT_EQ(settings->appSettings().defaultTab, "store");
}

TEST(FerroResponses, Users)
{
    struct Row {
        const char* file;
        int error;
        qint64 userId;
        int listSize;
    } rows[] = {
        {"user_single.xml", 0, 1000123, 0},
        {"user_single_no_id.xml", -1, 0, 0},
        {"user_single_bad_id.xml", -1, 0, 0},
        {"users_list.xml", 0, 0, 2},
        {"users_only_zero.xml", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        auto response = serve<UserResponse>(kBase, answer(200, fixture(row.file)),
                                            [] { return FerroServiceClient::user(portal().session); });
        EXPECT_EQ(response->error(), row.error);
        EXPECT_EQ(response->user().userId, row.userId);
        ASSERT_EQ(response->users().size(), row.listSize);
        // The list holds the records xmllint finds with a non-zero id.
        if (QByteArray(row.file).startsWith("users_"))
            EXPECT_EQ(std::to_string(row.listSize), xpath(row.file, "count(/users/user[userId!=0])"));
    }
    auto single = serve<UserResponse>(kBase, answer(200, fixture("user_single.xml")),
                                      [] { return FerroServiceClient::user(portal().session); });
    const User& user = single->user();
    EXPECT_EQ(user.personaId, OnlineLoginSession::kPersonaId);
    EXPECT_EQ(user.yarroId.toStdString(), xpath("user_single.xml", "string(//YarroID)"));
    EXPECT_EQ(user.firstName, "Ada");
    EXPECT_EQ(user.lastName, "Byron");
    EXPECT_EQ(user.email.toStdString(), xpath("user_single.xml", "string(//email)"));
    auto list = serve<UserResponse>(kBase, answer(200, fixture("users_list.xml")),
                                    [] { return FerroServiceClient::user(portal().session); });
    EXPECT_EQ(list->users()[0].email, "one@example.test");
    EXPECT_EQ(list->users()[1].userId, 13);
    EXPECT_EQ(list->users()[1].personaId, 0);
    EXPECT_EQ(list->users()[1].firstName, "T");
    // An empty body fails at once.
    auto empty = serve<UserResponse>(kBase, answer(200), [] { return FerroServiceClient::user(portal().session); });
    EXPECT_EQ(empty->error(), -1);
}

TEST(FerroResponses, Friends)
{
    const QByteArray path = kBase + "/other/3/friends";
    auto call = [] { return FerroServiceClient::userFriends(portal().session, 3); };
    RestTest::LogRecorder log;
    struct Row {
        const char* file;
        int error;
        int size;
    } rows[] = {{"friends.xml", 0, 3}, {"friends_empty.xml", 0, 0}, {"friends_missing_yarroid.xml", -1, 0}, {"friends_wrong_root.xml", -1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        auto response = serve<UserFriendsResponse>(path, answer(200, fixture(row.file)), call);
        EXPECT_EQ(response->error(), row.error);
        EXPECT_EQ(response->userFriends().size(), row.size);
    }
    EXPECT_EQ(log.countStartingWith("Unexpected root element name: friends"), 1);
    auto response = serve<UserFriendsResponse>(path, answer(200, fixture("friends.xml")), call);
    const QList<UserFriendData> friends = response->userFriends();
    EXPECT_EQ(friends[0].userId, 31u);
    EXPECT_EQ(friends[0].personaId, 41u);
    EXPECT_EQ(friends[0].yarroId, "Fern");
    EXPECT_EQ(friends[0].lastName, "Ash");
    // One empty name empties both; the ids stay.
    EXPECT_EQ(friends[1].yarroId.toStdString(), xpath("friends.xml", "string(/users/user[2]/YarroID)"));
    EXPECT_TRUE(friends[1].firstName.isEmpty());
    EXPECT_EQ(friends[1].personaId, 42u);
    EXPECT_EQ(friends[2].userId, 0u);
    EXPECT_TRUE(friends[2].firstName.isEmpty());
    auto empty = serve<UserFriendsResponse>(path, answer(200), call);
    EXPECT_EQ(empty->error(), -1);
}

TEST(FerroResponses, Games)
{
    const QByteArray path = kBase + "/other/3/games";
    auto call = [] { return FerroServiceClient::userGames(portal().session, 3); };
    auto response = serve<UserGamesResponse>(path, answer(200, fixture("games.xml")), call);
    ASSERT_EQ(response->error(), 0);
    const QList<UserGameData> games = response->userGames();
    ASSERT_EQ(games.size(), 2);
    EXPECT_EQ(games[0].productId, "P-1");
    EXPECT_EQ(games[0].cdnAssetRoot.toStdString(), xpath("games.xml", "string(//productInfo[1]/cdnAssetRoot)"));
    EXPECT_TRUE(games[0].imageServer.isEmpty());
    EXPECT_EQ(games[0].packArtSmall, "s.jpg");
    // The last PCWIN entry wins; another platform alone gives nothing.
    EXPECT_EQ(games[0].achievementSetOverride, "win-set-2");
    EXPECT_TRUE(games[1].achievementSetOverride.isEmpty());
    EXPECT_EQ(games[1].backgroundImage, "bg.jpg");

    auto noImage = serve<UserGamesResponse>(path, answer(200, fixture("games_no_image.xml")), call);
    EXPECT_EQ(noImage->error(), -1);
    EXPECT_TRUE(noImage->userGames().isEmpty());
    auto wrongRoot = serve<UserGamesResponse>(path, answer(200, fixture("friends.xml")), call);
    EXPECT_EQ(wrongRoot->error(), -1);
    auto empty = serve<UserGamesResponse>(path, answer(200), call);
    EXPECT_EQ(empty->error(), -1);
}

TEST(FerroResponses, ShareAchievements)
{
    const QByteArray path = kBase + "/other/3/shareAchievements";
    auto call = [] { return FerroServiceClient::shareAchievements(portal().session, 3); };
    struct Row {
        const char* file;
        bool shared;
    } rows[] = {{"share_true.xml", true}, {"share_caps.xml", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        auto response = serve<ShareAchievementsResponse>(path, answer(200, fixture(row.file)), call);
        EXPECT_EQ(response->error(), 0);
        EXPECT_EQ(response->isShareAchievements(), row.shared);
        EXPECT_EQ(response->userId().toStdString(), xpath(row.file, "string(/*/userId)"));
    }
    EXPECT_EQ(serve<ShareAchievementsResponse>(path, answer(200, "<a/>"), call)->error(), 0);
    EXPECT_EQ(serve<ShareAchievementsResponse>(path, answer(200), call)->error(), -1);
}

TEST(FerroResponses, AppSettingsAndSearchOptions)
{
    auto settings = [] { return FerroServiceClient::appSettings(portal().session); };
    struct SettingsRow {
        const char* file;
        int error;
        const char* tab;
        bool overrideTab;
    } settingsRows[] = {{"app_settings_caps.xml", 0, "home", true},
                        {"app_settings_tab.xml", 0, "store", false},
                        {"app_settings_empty_tab.xml", -1, "", true}};
    for (const SettingsRow& row : settingsRows) {
        SCOPED_TRACE(row.file);
        auto response = serve<AppSettingsResponse>(kBase + "/appSettings", answer(200, fixture(row.file)), settings);
        EXPECT_EQ(response->error(), row.error);
        EXPECT_EQ(response->appSettings().defaultTab, row.tab);
        EXPECT_EQ(response->appSettings().overrideTab, row.overrideTab);
    }
    EXPECT_EQ(serve<AppSettingsResponse>(kBase + "/appSettings", answer(200), settings)->error(), -1);

    auto options = [] { return FerroServiceClient::searchOptions(portal().session); };
    struct OptionsRow {
        const char* file;
        int error;
        int values;
    } optionRows[] = {{"options.xml", 0, 2}, {"options_empty.xml", -1, 0}, {"options_wrong_child.xml", -1, 1}};
    for (const OptionsRow& row : optionRows) {
        SCOPED_TRACE(row.file);
        auto response = serve<SearchOptionsResponse>(kBase + "/searchOptions", answer(200, fixture(row.file)), options);
        EXPECT_EQ(response->error(), row.error);
        EXPECT_EQ(response->values().size(), row.values);
        if (row.values)
            EXPECT_EQ(response->values().first().toStdString(), xpath(row.file, "string(/options/value[1])"));
    }
}

TEST(FerroErrors, ServiceCodesAndNotifier)
{
    Portal& p = portal();
    QSignalSpy notified(RestAuthenticationFailureNotifier::instance(), &RestAuthenticationFailureNotifier::authenticationError);
    auto call = [] { return FerroServiceClient::user(portal().session); };
    EXPECT_EQ(serve<UserResponse>(kBase, answer(400, "<error code=\"10044\"/>"), call)->error(), 10044);
    EXPECT_EQ(notified.size(), 1);
    EXPECT_EQ(serve<UserResponse>(kBase, answer(400, "<error code=\"20004\"/>"), call)->error(), 20004);
    EXPECT_EQ(notified.size(), 1);
    // A body cut inside an element is a transport failure, never half a record.
    HttpResponse cut = answer(200, fixture("user_single.xml"));
    cut.cutAfter = 40;
    EXPECT_EQ(serve<UserResponse>(kBase, cut, call)->error(), -4);
    (void)p;
}

TEST(FerroErrors, SessionEndedWhileHeld)
{
    Portal& p = portal();
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpResponse held = answer(200, fixture("user_single.xml"));
    held.latch = latch;
    HttpResponse heldSettings = answer(200, fixture("app_settings_tab.xml"));
    heldSettings.latch = latch;
    p.server.route("GET", kBase, held);
    p.server.route("GET", kBase + "/appSettings", heldSettings);
    const int before = p.server.requestCount();
    std::unique_ptr<UserResponse> user(FerroServiceClient::user(p.session));
    std::unique_ptr<AppSettingsResponse> settings(FerroServiceClient::appSettings(p.session));
    ASSERT_TRUE(p.server.waitForRequests(before + 2));
    Session::SessionService::endSessionAsync(p.session);
    RestTest::LogRecorder log;
    latch->release();
    EXPECT_EQ(finishResponse(user.get()), -10);
    EXPECT_EQ(finishResponse(settings.get()), 0);
    EXPECT_EQ(settings->appSettings().defaultTab, "store");
    EXPECT_TRUE(log.messages(LogError).isEmpty());
    p.beginSession();
}

TEST(FerroErrors, HostileDocuments)
{
    Portal& p = portal();
    auto friends = [] { return FerroServiceClient::userFriends(portal().session, 4); };
    const QByteArray path = kBase + "/other/4/friends";
    // A long list is read whole (its speed is the benchmark's business, not a timed test's).
    QByteArray many = "<users>";
    for (int i = 1; i <= 100000; ++i)
        many += "<user><userId>" + QByteArray::number(i) + "</userId><personaId>1</personaId><YarroID>u</YarroID></user>";
    many += "</users>";
    auto longList = serve<UserFriendsResponse>(path, answer(200, many), friends);
    EXPECT_EQ(longList->error(), 0);
    EXPECT_EQ(longList->userFriends().size(), 100000);

    const QByteArray deep = QByteArray("<users>") + QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000) + "</users>";
    EXPECT_EQ(serve<UserFriendsResponse>(path, answer(200, deep), friends)->error(), -1);
    const QByteArray entities =
        "<!DOCTYPE users [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
        "<users><user><userId>1</userId><personaId>1</personaId><YarroID>&g;</YarroID></user></users>";
    EXPECT_EQ(serve<UserFriendsResponse>(path, answer(200, entities), friends)->error(), -1);
    (void)p;
}

TEST(FerroErrors, OfflineAndCancelled)
{
    Portal& p = portal();
    p.server.route("GET", kBase + "/appSettings", answer(200, fixture("app_settings_tab.xml")));
    // Held, then the machine goes offline: the exchange is cancelled.
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpResponse held = answer(200, fixture("user_single.xml"));
    held.latch = latch;
    p.server.route("GET", kBase, held);
    const int before = p.server.requestCount();
    std::unique_ptr<UserResponse> user(FerroServiceClient::user(p.session));
    ASSERT_TRUE(p.server.waitForRequests(before + 1));
    Monitor::setSimulateIsInternetReachable(false);
    EXPECT_EQ(finishResponse(user.get()), -7);
    latch->release();
    // Offline: nothing is sent.
    std::unique_ptr<AppSettingsResponse> settings(FerroServiceClient::appSettings(p.session));
    EXPECT_EQ(finishResponse(settings.get()), -1);
    Monitor::setSimulateIsInternetReachable(true);
    EXPECT_EQ(p.server.requestCount(), before + 1);
    std::unique_ptr<AppSettingsResponse> again(FerroServiceClient::appSettings(p.session));
    EXPECT_EQ(finishResponse(again.get()), 0);
    // Going offline took the session's access token: the cases after this one get a new session.
    Session::SessionService::endSessionAsync(p.session);
    p.beginSession();
}
