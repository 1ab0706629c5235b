// The identity portal client: the request of every operation, the reading of its answers
// (fixtures checked against jq) and its failures.

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/IdentityPortalServiceClient.h"
#include "services/rest/RestAuthenticationFailureNotifier.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/FreshProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestCertificates.h"
#include "helpers/TestEnvironment.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Client = IdentityPortalServiceClient;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;
using VelmarTest::TestCertificates;

namespace {

// One HTTPS server for the process; the portal's base URL points at it (plus an optional suffix
// from the environment) before the client's first use. A child process may ask for a server
// whose certificate has expired.
struct Portal {
    Portal()
    {
        prepareOnlineMachine();
        const char* suffix = std::getenv("VELMAR_TEST_BASE_SUFFIX");
        writeSetting(SETTING_IdentityPortalBaseUrl,
                     Variant(server.url(QString()).toString() + QString::fromLatin1(suffix ? suffix : "")));
        server.routePrefix("", "/", [](const HttpRequest&) { return answer(200, "{}"); });
    }
    HttpRequest last() const { return server.requests().last(); }

    HttpTestServer server{std::getenv("VELMAR_TEST_EXPIRED") ? TestCertificates::instance().expired()
                                                             : TestCertificates::instance().valid()};
};

Portal& portal()
{
    static Portal* instance = new Portal;
    return *instance;
}

QString fixturePath(const char* name)
{
    return QStringLiteral(VELMAR_FIXTURES "/portals/identity/") + QLatin1String(name);
}

QByteArray fixture(const char* name)
{
    QFile file(fixturePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// What jq makes of a filter over a fixture, as raw text without the final line feed.
std::string jq(const char* name, const std::string& filter)
{
    return toolOutput("jq -r '" + filter + "' '" + fixturePath(name).toStdString() + "'");
}

// Runs a python3 program over `data` (given on stdin); its output without the final line feed.
std::string python(const std::string& program, const QByteArray& data)
{
    QTemporaryFile input;
    EXPECT_TRUE(input.open());
    input.write(data);
    input.flush();
    return toolOutput(python3() + " -c '" + program + "' < '" + input.fileName().toStdString() + "'");
}

// Serves `body` on the next request of any path and waits for `call`'s response.
template <typename Response>
std::unique_ptr<Response> serve(const QByteArray& body, const std::function<Response*()>& call, int status = 200)
{
    portal().server.routePrefix("", "/", [body, status](const HttpRequest&) { return answer(status, body); });
    std::unique_ptr<Response> response(call());
    finishResponse(response.get());
    return response;
}

const QString kToken = QStringLiteral("T");

} // namespace

TEST(IdentityPortalRequests, EveryOperation)
{
    Portal& p = portal();
    struct Row {
        const char* name;
        std::function<VelmarServiceResponse*()> call;
        QByteArray method;
        QByteArray target;
        QList<QByteArray> headers; // raw headers that must carry "true"
    };
    const QList<QByteArray> none;
    const Row rows[] = {
        {"expandedPersonas", [] { return Client::expandedPersonas(kToken, 42, QString()); }, "GET",
         "/identity/pids/42/personas?namespaceName=cem_yarro_id", {"X-Expand-Results"}},
        {"expandedPersonas(ns)", [] { return Client::expandedPersonas(kToken, 42, QStringLiteral("other")); }, "GET",
         "/identity/pids/42/personas?namespaceName=other", {"X-Expand-Results"}},
        {"personas", [] { return Client::personas(kToken, -5, QString()); }, "GET",
         "/identity/pids/-5/personas?namespaceName=cem_yarro_id", none},
        {"personas2", [] { return Client::personas2(kToken, QStringLiteral("/pids/42/personas/7"), QStringLiteral("ns")); }, "GET",
         "/identity/pids/42/personas/7?namespaceName=ns", none},
        {"personasByYarroID", [] { return Client::personasByYarroID(kToken, QStringLiteral("Quill")); }, "GET",
         "/identity/personas?namespaceName=cem_yarro_id&displayName=Quill", none},
        {"pidByYarroID", [] { return Client::pidByYarroID(kToken, QStringLiteral("Quill")); }, "GET",
         "/identity/personas?namespaceName=cem_yarro_id&displayName=Quill", none},
        {"retrieveUserInfoByToken", [] { return Client::retrieveUserInfoByToken(kToken); }, "GET", "/identity/pids/me",
         {"X-Include-Underage", "X-Extended-Pids"}},
        {"retrieveUserInfoByPid", [] { return Client::retrieveUserInfoByPid(kToken, 42); }, "GET", "/identity/pids/42",
         {"X-Include-Underage", "X-Extended-Pids"}},
        {"retrieveUserName", [] { return Client::retrieveUserName(QStringLiteral("/pids/42/profileinfo/9"), kToken); }, "GET",
         "/identity/pids/42/profileinfo/9", none},
        {"retrieveExpandedNameProfiles", [] { return Client::retrieveExpandedNameProfiles(kToken, 42); }, "GET",
         "/identity/pids/42/profileinfo?profileInfoCategory=NAME", {"X-Expand-Results"}},
        {"retrieveUserProfileUrls(0)", [] { return Client::retrieveUserProfileUrls(kToken, 42, Client::ProfileInfoCategory(0)); }, "GET",
         "/identity/pids/42/profileinfo", none},
        {"retrieveUserProfileUrls(10)", [] { return Client::retrieveUserProfileUrls(kToken, 42, Client::ProfileInfoCategory(10)); }, "GET",
         "/identity/pids/42/profileinfo", none},
        {"retrieveUserProfileUrls(6)", [] { return Client::retrieveUserProfileUrls(kToken, 42, Client::ProfileInfoCategory(6)); }, "GET",
         "/identity/pids/42/profileinfo?profileInfoCategory=BILLING_ADDRESS", none},
        {"refreshExternalEntitlements", [] { return Client::refreshExternalEntitlements(kToken, QStringLiteral("E-1")); }, "GET",
         "/commerce/refreshexternalentitlements/E-1", none},
        {"refreshExternalEntitlementsByUser", [] { return Client::refreshExternalEntitlementsByUser(kToken, QStringLiteral("42"), false); }, "GET",
         "/commerce/pids/42/refreshexternalentitlements?status=ACTIVE", none},
        {"refreshExternalEntitlementsByUser(bypass)", [] { return Client::refreshExternalEntitlementsByUser(kToken, QStringLiteral("42"), true); }, "GET",
         "/commerce/pids/42/refreshexternalentitlements?status=ACTIVE", {"X-Bypass-Inventory-Cache"}},
        {"retrieveSteamSubscriptionEntitlement(true)", [] { return Client::retrieveSteamSubscriptionEntitlement(kToken, QStringLiteral("42"), true); }, "GET",
         "/identity/pids/42/entitlements?externalType=STEAM_SUBSCRIPTION&status=ACTIVE", {"X-Expand-Results"}},
        {"retrieveSteamSubscriptionEntitlement(false)", [] { return Client::retrieveSteamSubscriptionEntitlement(kToken, QStringLiteral("42"), false); }, "GET",
         "/commerce/pids/42/refreshexternalentitlements?externalType=STEAM_SUBSCRIPTION&status=ACTIVE", {"X-Expand-Results"}},
        {"finalizeSteamMtxTransaction", [] { return Client::finalizeSteamMtxTransaction(kToken, 18446744073709551615ull, false); }, "PUT",
         "/firstpartycheckout/firstpartycheckout?orderId=18446744073709551615&status=CANCELED", none},
        {"finalizeSteamMtxTransaction(confirmed)", [] { return Client::finalizeSteamMtxTransaction(kToken, 7, true); }, "PUT",
         "/firstpartycheckout/firstpartycheckout?orderId=7&status=CONFIRMED", none},
    };
    const QList<QByteArray> extras = {"X-Expand-Results", "X-Include-Underage", "X-Extended-Pids", "X-Bypass-Inventory-Cache"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<VelmarServiceResponse> response(row.call());
        finishResponse(response.get());
        const HttpRequest sent = p.last();
        EXPECT_EQ(sent.method, row.method);
        EXPECT_EQ(sent.target, row.target);
        EXPECT_EQ(sent.header("Authorization"), "Bearer T");
        for (const QByteArray& header : extras)
            EXPECT_EQ(sent.header(header), row.headers.contains(header) ? QByteArray("true") : QByteArray()) << header.constData();
        if (row.method == "PUT")
            EXPECT_TRUE(sent.body.isEmpty());
    }
    // An empty token still names the scheme.
    std::unique_ptr<VelmarServiceResponse> anonymous(Client::retrieveUserInfoByToken(QString()));
    finishResponse(anonymous.get());
    EXPECT_EQ(p.last().header("Authorization").trimmed(), "Bearer");
    bool found = false;
    for (const auto& header : p.last().headers)
        found = found || (header.first.toLower() == "authorization" && header.second.startsWith("Bearer"));
    EXPECT_TRUE(found);
}

TEST(IdentityPortalRequests, ValuesReachTheServerIntact)
{
    Portal& p = portal();
    // The address is encoded, so a form decoder gives it back unchanged.
    std::unique_ptr<VelmarServiceResponse> byEmail(Client::pidByEmail(kToken, QStringLiteral("a+b@x.c")));
    finishResponse(byEmail.get());
    EXPECT_EQ(p.last().path(), "/identity/pids");
    EXPECT_EQ(python("import sys,urllib.parse\nprint(urllib.parse.parse_qs(sys.stdin.read().split(\"?\",1)[1])[\"email\"][0])",
                     p.last().target),
              "a+b@x.c");

    // Names are written by a JSON writer: quotes and backslashes cannot add members.
    std::unique_ptr<VelmarServiceResponse> named(Client::updateUserName(QStringLiteral("/pids/42/profileinfo/9"), kToken,
                                                                        QStringLiteral("O\"Brien\\"), QStringLiteral("x\",\"admin\":\"1")));
    finishResponse(named.get());
    EXPECT_EQ(p.last().method, "PUT");
    EXPECT_EQ(p.last().target, "/identity/pids/42/profileinfo/9");
    EXPECT_TRUE(p.last().header("Content-Type").isEmpty());
    EXPECT_EQ(python("import sys,json\nd=json.loads(sys.stdin.read())\nprint(sorted(d), sorted(d[\"nameInfo\"]), d[\"nameInfo\"][\"first_name\"], d[\"nameInfo\"][\"last_name\"])",
                     p.last().body),
              "['nameInfo'] ['first_name', 'last_name'] O\"Brien\\ x\",\"admin\":\"1");
    EXPECT_FALSE(p.last().body.contains(' '));

    // Ids stay in their own segment.
    std::unique_ptr<VelmarServiceResponse> refreshed(Client::refreshExternalEntitlements(kToken, QStringLiteral("../x?y")));
    finishResponse(refreshed.get());
    EXPECT_EQ(p.last().target, "/commerce/refreshexternalentitlements/..%2Fx%3Fy");

    // A path that would leave the identity resource is not sent.
    RestTest::LogRecorder log;
    const int before = p.server.requestCount();
    for (const char* path : {"pids/42", "/../commerce/x", "/pids/42?admin=1", "/pids/42#f"}) {
        SCOPED_TRACE(path);
        std::unique_ptr<VelmarServiceResponse> name(Client::retrieveUserName(QString::fromLatin1(path), kToken));
        EXPECT_EQ(finishResponse(name.get()), -1);
        std::unique_ptr<VelmarServiceResponse> persona(Client::personas2(kToken, QString::fromLatin1(path), QString()));
        EXPECT_EQ(finishResponse(persona.get()), -1);
        std::unique_ptr<VelmarServiceResponse> update(Client::updateUserName(QString::fromLatin1(path), kToken, "a", "b"));
        EXPECT_EQ(finishResponse(update.get()), -1);
    }
    EXPECT_EQ(p.server.requestCount(), before);
    EXPECT_EQ(log.countStartingWith("Identity path refused: "), 12);
}

TEST(IdentityPortalRequests, CheckoutDocument)
{
    Portal& p = portal();
    std::unique_ptr<VelmarServiceResponse> started(Client::initiateSteamMtxTransaction(
        kToken, {"OFR-3", "OFR-1", "OFR-2"}, QStringLiteral("G-1"), QStringLiteral("de_DE"), QStringLiteral("2000456"), QStringLiteral("EUR")));
    EXPECT_EQ(finishResponse(started.get()), 0);
    const HttpRequest sent = p.last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/firstpartycheckout/firstpartycheckout");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(python("import sys,json\nd=json.loads(sys.stdin.read())\n"
                     "print(d[\"type\"], d[\"item.amount\"], d[\"gameId\"], d[\"locale\"], d[\"personaId\"], d[\"currency\"], "
                     "d[\"marketplaceAccountId\"], [o[\"offerId\"] for o in d[\"items\"]])",
                     sent.body),
              "MTX 3 G-1 de_DE 2000456 EUR 0 ['OFR-3', 'OFR-1', 'OFR-2']");
    // The first IPv4 address that is not 127.0.0.1, as the system lists them.
    std::string expected =
        toolOutput("ip -4 -o addr show | awk '{split($4,a,\"/\"); if (a[1] != \"127.0.0.1\") {print a[1]; exit}}'");
    if (expected.empty())
        expected = "127.0.0.1";
    EXPECT_EQ(python("import sys,json\nprint(json.loads(sys.stdin.read())[\"ipAddress\"])", sent.body), expected);
}

TEST(IdentityPortalRequests, CheckoutWithOnlyLoopback)
{
    // A network namespace of its own has only the loop-back interface.
    if (!VelmarTest::inFreshProcess()) {
        ASSERT_EQ(getuid(), 0u) << "needs root for a network namespace of its own";
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        int exitCode = -1;
        const std::string output = VelmarTest::runShell(
            std::string("unshare --net sh -c \"ip link set lo up && VELMAR_TEST_FRESH_PROCESS=1 '") + self +
                "' --gtest_filter=IdentityPortalRequests.CheckoutWithOnlyLoopback\" 2>&1",
            &exitCode);
        EXPECT_EQ(exitCode, 0) << output;
        return;
    }
    Portal& p = portal();
    std::unique_ptr<VelmarServiceResponse> started(Client::initiateSteamMtxTransaction(
        kToken, {"OFR-1"}, QStringLiteral("G"), QStringLiteral("en_US"), QStringLiteral("1"), QStringLiteral("USD")));
    EXPECT_EQ(finishResponse(started.get()), 0);
    EXPECT_EQ(python("import sys,json\nprint(json.loads(sys.stdin.read())[\"ipAddress\"])", p.last().body), "127.0.0.1");
}

TEST(IdentityPortalRequests, BaseEndingInSlashIsJoinedAsText)
{
    // The client reads its base URL once per process.
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "VELMAR_TEST_BASE_SUFFIX=/"), 0) << output;
        return;
    }
    Portal& p = portal();
    std::unique_ptr<VelmarServiceResponse> response(Client::retrieveUserInfoByToken(kToken));
    EXPECT_EQ(response->reply()->request().url().path(), QStringLiteral("//identity/pids/me"));
    finishResponse(response.get());
    // Qt's HTTP layer folds the empty segment away as it writes the request line.
    EXPECT_EQ(p.last().target, "/identity/pids/me");
}

TEST(IdentityPortalResponses, UserAndPersonas)
{
    auto user = [](const char* file) {
        return serve<IdentityPortalUserResponse>(fixture(file), [] { return Client::retrieveUserInfoByToken(kToken); });
    };
    auto ok = user("user.json");
    EXPECT_EQ(ok->error(), 0);
    // A number arrives as its digits.
    EXPECT_EQ(ok->pidId().toStdString(), jq("user.json", ".pid.pidId"));
    EXPECT_EQ(ok->email().toStdString(), jq("user.json", ".pid.email"));
    EXPECT_EQ(ok->tfaEnabled(), "false");
    EXPECT_EQ(ok->underagePid(), "null");
    EXPECT_TRUE(ok->country().isEmpty());
    EXPECT_EQ(std::to_string(ok->userInfo().size()),
              jq("user.json", "[.pid[] | select(type != \"object\" and type != \"array\")] | length"));
    EXPECT_EQ(user("user_containers_only.json")->error(), -1);
    EXPECT_EQ(user("personas.json")->error(), -1);

    struct PersonaRow {
        const char* file;
        int error;
    } personaRows[] = {{"personas.json", 0}, {"personas_empty.json", -1}, {"user.json", -1}};
    for (const PersonaRow& row : personaRows) {
        SCOPED_TRACE(row.file);
        auto response = serve<IdentityPortalPersonasResponse>(fixture(row.file), [] { return Client::personas(kToken, 1, QString()); });
        EXPECT_EQ(response->error(), row.error);
        if (row.error == 0)
            EXPECT_EQ(response->personaUri().toStdString(), jq(row.file, ".personas.personaUri[0]"));
    }

    QMap<QString, QString> info;
    auto persona2 = [&info](const char* file, bool withMap) {
        return serve<IdentityPortalPersonasResponse2>(fixture(file), [&info, withMap] {
            auto* response = Client::personas2(kToken, QStringLiteral("/pids/1/personas/2"), QString());
            if (withMap)
                response->setUserInfo(&info);
            return response;
        });
    };
    EXPECT_EQ(persona2("persona2.json", true)->error(), 0);
    EXPECT_EQ(info.value("DISPLAYNAME").toStdString(), jq("persona2.json", ".persona.displayName"));
    EXPECT_EQ(info.value("PERSONAID"), "2000456");
    EXPECT_FALSE(info.contains("NAME"));
    // A persona that is not an object, or no map to fill, fails.
    EXPECT_EQ(persona2("persona2_string.json", true)->error(), -1);
    EXPECT_EQ(persona2("persona2.json", false)->error(), -1);
}

TEST(IdentityPortalResponses, ExpandedPersonasAndUserIds)
{
    auto expanded = [](const char* file) {
        return serve<IdentityPortalExpandedPersonasResponse>(fixture(file), [] { return Client::expandedPersonas(kToken, 1, QString()); });
    };
    auto first = expanded("expanded_personas.json");
    EXPECT_EQ(first->error(), 0);
    EXPECT_EQ(std::to_string(first->personaId()), jq("expanded_personas.json", ".personas.persona[0].personaId"));
    EXPECT_EQ(first->velmarId(), "Quill");
    EXPECT_EQ(first->showPersona(), "EVERYONE");
    EXPECT_EQ(first->personaList().size(), 2);
    // Entries come in the order of their index text.
    auto twelve = expanded("expanded_personas_twelve.json");
    QStringList order;
    for (const auto& persona : twelve->personaList())
        order << persona.value("personaId").toString();
    EXPECT_EQ(order, QStringList({"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(expanded("expanded_personas_word_id.json")->personaId(), 0);
    auto none = expanded("expanded_personas_none.json");
    EXPECT_EQ(none->error(), -1);
    EXPECT_EQ(none->personaId(), -1);
    EXPECT_TRUE(none->velmarId().isEmpty());

    struct IdRow {
        const char* file;
        int error;
        qint64 userId;
    } idRows[] = {{"pid_uri.json", 0, 1000123},       {"pid_uri_backslash.json", 0, 1000123},
                  {"persona_uri.json", 0, 1000123},   {"pid_uri_single.json", -1, 0},
                  {"pid_uri_word.json", -1, 0},       {"personas_empty.json", -1, 0},
                  {"user.json", -1, 0}};
    for (const IdRow& row : idRows) {
        SCOPED_TRACE(row.file);
        auto response = serve<IdentityPortalUserIdResponse>(fixture(row.file), [] { return Client::pidByEmail(kToken, "a@b.c"); });
        EXPECT_EQ(response->error(), row.error);
        EXPECT_EQ(response->userId(), row.userId);
    }
}

TEST(IdentityPortalResponses, NamesAndProfileUrls)
{
    auto name = serve<IdentityPortalUserNameResponse>(fixture("user_name.json"),
                                                      [] { return Client::retrieveUserName("/pids/1/profileinfo/2", kToken); });
    EXPECT_EQ(name->error(), 0);
    // The later entry of a type wins here.
    EXPECT_EQ(name->firstName().toStdString(), jq("user_name.json", "[.pidProfileEntry.entryElement[] | select(.profileType|ascii_upcase == \"FIRST_NAME\")][-1].value"));
    EXPECT_EQ(name->lastName(), "Byron");
    auto unnamed = serve<IdentityPortalUserNameResponse>(fixture("user_name_none.json"),
                                                         [] { return Client::retrieveUserName("/pids/1/profileinfo/2", kToken); });
    EXPECT_EQ(unnamed->error(), 0);
    EXPECT_EQ(unnamed->firstName(), "UNKNOWN");
    EXPECT_EQ(serve<IdentityPortalUserNameResponse>(fixture("user.json"),
                                                    [] { return Client::retrieveUserName("/pids/1/profileinfo/2", kToken); })->error(), -1);

    auto profiles = serve<IdentityPortalExpandedNameProfilesResponse>(fixture("name_profiles.json"),
                                                                      [] { return Client::retrieveExpandedNameProfiles(kToken, 1); });
    EXPECT_EQ(profiles->error(), 0);
    EXPECT_EQ(profiles->profileList().size(), 2);
    // ... and the first one here, from the first profile only.
    EXPECT_EQ(profiles->firstName().toStdString(), jq("name_profiles.json", ".pidProfileEntries.pidProfileEntry[0].entryElement[0].value"));
    EXPECT_EQ(profiles->lastName(), "Byron");

    using Category = Client::ProfileInfoCategory;
    auto urls = serve<IdentityPortalUserProfileUrlsResponse>(fixture("profile_urls.json"),
                                                             [] { return Client::retrieveUserProfileUrls(kToken, 1, Category(0)); });
    EXPECT_EQ(urls->error(), 0);
    EXPECT_EQ(urls->profileInfo().size(), 9);
    const QString shipping = QString::fromStdString(jq("profile_urls.json", ".pidProfileUris.pidProfileUri[0]"));
    EXPECT_EQ(urls->profileInfo().value(Category(7)), QStringList{shipping});
    EXPECT_EQ(urls->profileInfo().value(Category(3)), QStringList{shipping});
    EXPECT_EQ(urls->profileInfo().value(Category(1)).size(), 1);
    EXPECT_TRUE(urls->profileInfo().value(Category(2)).isEmpty());
    EXPECT_EQ(serve<IdentityPortalUserProfileUrlsResponse>(fixture("user.json"),
                                                           [] { return Client::retrieveUserProfileUrls(kToken, 1, Category(2)); })->error(), -1);
}

TEST(IdentityPortalResponses, EntitlementListsAndTheSteamSubscription)
{
    RestTest::LogRecorder log;
    auto listed = serve<IdentityPortalEntitlementResponse>(fixture("entitlements.json"),
                                                           [] { return Client::refreshExternalEntitlements(kToken, "1"); });
    EXPECT_EQ(listed->error(), 0);
    ASSERT_TRUE(listed->hasEntitlements());
    // The list's own verdict is not consulted: a body that is not JSON is an empty list.
    auto notJson = serve<IdentityPortalEntitlementResponse>("not json", [] { return Client::refreshExternalEntitlements(kToken, "1"); });
    EXPECT_EQ(notJson->error(), 0);
    EXPECT_FALSE(notJson->hasEntitlements());
    auto steam = serve<IdentityPortalSteamSubscriptionEntitlementResponse>(
        fixture("steam_subscription.json"), [] { return Client::retrieveSteamSubscriptionEntitlement(kToken, "1", true); });
    EXPECT_EQ(steam->error(), 0);
    EXPECT_TRUE(steam->hasSteamSubscription());
    auto unnamed = serve<IdentityPortalSteamSubscriptionEntitlementResponse>(
        R"({"entitlements": {"entitlement": [{"externalType": "STEAM_SUBSCRIPTION", "status": "ACTIVE"}]}})",
        [] { return Client::retrieveSteamSubscriptionEntitlement(kToken, "1", true); });
    EXPECT_EQ(unnamed->error(), 0);
    EXPECT_FALSE(unnamed->hasSteamSubscription());
    EXPECT_TRUE(log.messages(LogError).contains("Failed to parse entitlement."));

    for (const QByteArray& body : {QByteArray(), QByteArray("{}"), QByteArray("[]")}) {
        EXPECT_EQ(serve<InitiateSteamMtxTransactionResponse>(body, [] {
                      return Client::initiateSteamMtxTransaction(kToken, {}, "g", "l", "p", "c");
                  })->error(), 0);
        EXPECT_EQ(serve<FinalizeSteamMtxTransactionResponse>(body, [] { return Client::finalizeSteamMtxTransaction(kToken, 1, true); })->error(), 0);
    }
}

TEST(IdentityPortalErrors, StatusTransportAndOffline)
{
    Portal& p = portal();
    QSignalSpy notified(RestAuthenticationFailureNotifier::instance(), &RestAuthenticationFailureNotifier::authenticationError);
    auto user = [] { return Client::retrieveUserInfoByToken(kToken); };
    EXPECT_EQ(serve<IdentityPortalUserResponse>("{\"error\":\"invalid_token\"}", user, 401)->error(), 1311);
    EXPECT_EQ(notified.size(), 1);

    // A body cut short is a transport failure.
    p.server.routePrefix("", "/", [](const HttpRequest&) {
        HttpResponse cut = answer(200, fixture("user.json"));
        cut.cutAfter = 30;
        return cut;
    });
    std::unique_ptr<IdentityPortalUserResponse> cut(user());
    EXPECT_EQ(finishResponse(cut.get()), -4);
    EXPECT_TRUE(cut->userInfo().isEmpty());

    // Held, then offline: cancelled; offline: nothing sent.
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    p.server.routePrefix("", "/", [latch](const HttpRequest&) {
        HttpResponse held = answer(200, fixture("user.json"));
        held.latch = latch;
        return held;
    });
    const int before = p.server.requestCount();
    std::unique_ptr<IdentityPortalUserResponse> held(user());
    ASSERT_TRUE(p.server.waitForRequests(before + 1));
    Monitor::setSimulateIsInternetReachable(false);
    EXPECT_EQ(finishResponse(held.get()), -7);
    latch->release();
    std::unique_ptr<IdentityPortalUserResponse> offline(user());
    EXPECT_EQ(finishResponse(offline.get()), -1);
    Monitor::setSimulateIsInternetReachable(true);
    EXPECT_EQ(p.server.requestCount(), before + 1);
}

TEST(IdentityPortalErrors, ExpiredCertificate)
{
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "VELMAR_TEST_EXPIRED=1"), 0) << output;
        return;
    }
    portal();
    std::unique_ptr<IdentityPortalUserResponse> response(Client::retrieveUserInfoByToken(kToken));
    EXPECT_EQ(finishResponse(response.get()), -8);
}

TEST(IdentityPortalErrors, HostileBodies)
{
    auto user = [] { return Client::retrieveUserInfoByToken(kToken); };
    auto expanded = [] { return Client::expandedPersonas(kToken, 1, QString()); };
    auto steam = [] { return Client::retrieveSteamSubscriptionEntitlement(kToken, "1", true); };
    const QByteArray deepArrays = "{\"pid\":" + QByteArray("[").repeated(100000) + QByteArray("]").repeated(100000) + "}";
    const QByteArray deepObjects = QByteArray("{\"persona\":").repeated(100000) + "1" + QByteArray("}").repeated(100000);
    for (const QByteArray& body : {deepArrays, deepObjects}) {
        EXPECT_EQ(serve<IdentityPortalUserResponse>(body, user)->error(), -1);
        EXPECT_EQ(serve<IdentityPortalExpandedPersonasResponse>(body, expanded)->error(), -1);
        EXPECT_EQ(serve<IdentityPortalSteamSubscriptionEntitlementResponse>(body, steam)->error(), -1);
    }
}
