// The OAuth portal client: the items of every request as a form decoder reads them, the reading
// of its answers (fixtures checked against jq) and its failures; and the first use of the portal
// clients from several threads at once.

#include "../../platform/TelemetryRecorder.h"
#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/AuthPortalServiceClient.h"
#include "services/rest/FerroServiceClient.h"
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

#include <array>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>
#include <memory>
#include <unistd.h>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Client = AuthPortalServiceClient;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;
using VelmarTest::TestCertificates;

namespace {

// One HTTPS server for the process; the portal's base URL points at it before the client's first
// use.
struct Portal {
    Portal()
    {
        prepareOnlineMachine();
        writeSetting(SETTING_ConnectPortalBaseUrl, Variant(server.url(QString()).toString()));
        reply(200, "{}");
    }
    void reply(int status, const QByteArray& body) const
    {
        server.routePrefix("", "/", [status, body](const HttpRequest&) { return answer(status, body); });
    }
    HttpRequest last() const { return server.requests().last(); }

    mutable HttpTestServer server{TestCertificates::instance().valid()};
};

Portal& portal()
{
    static Portal* instance = new Portal;
    return *instance;
}

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(VELMAR_FIXTURES "/portals/auth/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

std::string jq(const char* name, const std::string& filter)
{
    return toolOutput("jq -r '" + filter + "' '" VELMAR_FIXTURES "/portals/auth/" + name + "'");
}

// The items of a form body or of a target's query as python's form decoder reads them, one
// "key=value" per line.
QStringList decoded(const QByteArray& formOrTarget)
{
    const QByteArray form = formOrTarget.contains('?') ? formOrTarget.mid(formOrTarget.indexOf('?') + 1) : formOrTarget;
    QTemporaryFile input;
    EXPECT_TRUE(input.open());
    input.write(form);
    input.flush();
    const std::string out = VelmarTest::runShell(
        python3() + " -c 'import sys,urllib.parse\nfor k,v in urllib.parse.parse_qsl(sys.stdin.buffer.read().decode(), "
        "keep_blank_values=True, strict_parsing=True): print(k+\"=\"+v)' < '" +
        input.fileName().toStdString() + "'");
    return QString::fromStdString(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

template <typename Response>
std::unique_ptr<Response> finish(Response* response)
{
    std::unique_ptr<Response> owned(response);
    finishResponse(owned.get());
    return owned;
}

QString secret()
{
    return readSetting(SETTING_ClientSecret).toString();
}

} // namespace

TEST(AuthPortalRequests, TokenEndpointForms)
{
    Portal& p = portal();
    const QString id = readSetting(SETTING_ClientId).toString();
    finish(Client::retrieveTokens(QStringLiteral("C0DE"), QString(), {}));
    HttpRequest sent = p.last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/connect/token");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(sent.header("Authorization").isEmpty());
    EXPECT_EQ(decoded(sent.body), QStringList({"grant_type=authorization_code", "code=C0DE", "client_id=" + id,
                                               "client_secret=" + secret(),
                                               "redirect_uri=qrc:///html/login_successful.html"}));

    // Extra items come after the fixed ones, in key order; "+" and "%XX" arrive as written.
    finish(Client::retrieveTokens(QStringLiteral("a+b/c="), QStringLiteral("https://r.example.test/x?y=1"),
                                  {{"a", "x%41"}, {"Z", "1 2"}}));
    EXPECT_EQ(decoded(p.last().body), QStringList({"grant_type=authorization_code", "code=a+b/c=", "client_id=" + id,
                                                   "client_secret=" + secret(), "redirect_uri=https://r.example.test/x?y=1",
                                                   "Z=1 2", "a=x%41"}));

    finish(Client::extendTokens(QStringLiteral("R+1%2")));
    EXPECT_EQ(p.last().target, "/connect/token");
    EXPECT_EQ(decoded(p.last().body), QStringList({"client_id=" + id, "grant_type=refresh_token", "refresh_token=R+1%2",
                                                   "client_secret=" + secret()}));

    // Only ASCII passes the token endpoint's items unchanged; the cookie renewal keeps any text.
    finish(Client::extendTokens(QString::fromUtf8("r\xe2\x82\xac")));
    EXPECT_EQ(decoded(p.last().body).value(2), "refresh_token=r?");
    finish(Client::refreshSidCookie(QString::fromUtf8("a\xe2\x82\xac")));
    EXPECT_EQ(p.last().path(), "/connect/auth");
    EXPECT_EQ(decoded(p.last().target), QStringList({QString::fromUtf8("access_token=a\xe2\x82\xac"), "client_id=" + id,
                                                     "response_type=code", "prompt=none"}));
}

TEST(AuthPortalRequests, QueryOperations)
{
    Portal& p = portal();
    const QString id = readSetting(SETTING_ClientId).toString();
    struct Row {
        const char* name;
        std::function<VelmarServiceResponse*()> call;
        QByteArray path;
        QStringList items;
    } rows[] = {
        {"tokeninfo", [] { return Client::retrieveAccessTokenInfo("AT"); }, "/connect/tokeninfo", {"access_token=AT", "client_id=" + id}},
        {"idtokeninfo", [] { return Client::retrieveIdTokenInfo("ID"); }, "/connect/idtokeninfo", {"client_id=" + id, "id_token=ID"}},
        {"logout", [] { return Client::logoutToken("AT", "OTHER", {{"z", "1"}, {"b", "2"}}); }, "/connect/logout",
         {"client_id=OTHER", "access_token=AT", "b=2", "z=1"}},
        {"code, no scopes", [] { return Client::retrieveAuthorizationCode("AT", "CID", {}, QString(), "src", true); }, "/connect/auth",
         {"access_token=AT", "client_id=CID", "response_type=code", "authentication_source=src"}},
        {"code, two scopes", [] { return Client::retrieveAuthorizationCode("AT", "CID", {"openid", "offline"}, "prod", QString(), true); }, "/connect/auth",
         {"scope=openid offline", "access_token=AT", "client_id=CID", "response_type=code", "release_type=prod"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        finish(row.call());
        EXPECT_EQ(p.last().method, "GET");
        EXPECT_EQ(p.last().path(), row.path);
        EXPECT_EQ(decoded(p.last().target), row.items);
    }

    // When the source is sent: the PLX server, or when asked, and never without a source.
    struct SourceRow {
        const char* clientId;
        bool flag;
        const char* source;
        bool sent;
    } sources[] = {{"TALVIK20_COM_PLX_SERVER", false, "steam", true}, {"TALVIK20_COM_PLX_SERVER", true, "steam", true},
                   {"VELMAR_PC", false, "steam", false},              {"VELMAR_PC", true, "steam", true},
                   {"talvik20_com_plx_server", false, "steam", false}, {"TALVIK20_COM_PLX_SERVER", true, "", false}};
    for (const SourceRow& row : sources) {
        SCOPED_TRACE(std::string(row.clientId) + " " + (row.flag ? "flag" : "no flag") + " '" + row.source + "'");
        finish(Client::retrieveAuthorizationCode("AT", row.clientId, {}, QString(), row.source, row.flag));
        EXPECT_EQ(decoded(p.last().target).contains(QStringLiteral("authentication_source=") + row.source), row.sent);
        EXPECT_EQ(p.last().target.contains("authentication_source"), row.sent);
    }
}

TEST(AuthPortalRequests, SettingsReadOnceExceptTheRedirect)
{
    Portal& p = portal();
    finish(Client::retrieveTokens("C", QString(), {}));
    const QString id = readSetting(SETTING_ClientId).toString();
    const QString oldSecret = secret();
    writeSetting(SETTING_ClientId, Variant(QStringLiteral("CHANGED_ID")));
    writeSetting(SETTING_ClientSecret, Variant(QStringLiteral("CHANGED_SECRET")));
    writeSetting(SETTING_LoginSuccessRedirectUrl, Variant(QStringLiteral("https://changed.example.test/done")));
    finish(Client::retrieveTokens("C", QString(), {}));
    EXPECT_EQ(decoded(p.last().body), QStringList({"grant_type=authorization_code", "code=C", "client_id=" + id,
                                                   "client_secret=" + oldSecret,
                                                   "redirect_uri=https://changed.example.test/done"}));
    writeSetting(SETTING_ClientId, Variant(id));
    writeSetting(SETTING_ClientSecret, Variant(oldSecret));
    writeSetting(SETTING_LoginSuccessRedirectUrl, Variant(QStringLiteral("qrc:///html/login_successful.html")));
}

TEST(AuthPortalRequests, OfflineSendsOnlyTheRefresh)
{
    Portal& p = portal();
    clearConnectivityFiles();
    setOfflineFile(true);
    Monitor::pollInternetReachability();
    ASSERT_TRUE(waitUntil([] { return !Monitor::isOnline(); }));
    const int before = p.server.requestCount();
    EXPECT_EQ(finish(Client::retrieveTokens("C", QString(), {}))->error(), -1);
    EXPECT_EQ(finish(Client::retrieveAccessTokenInfo("AT"))->error(), -1);
    EXPECT_EQ(finish(Client::refreshSidCookie("AT"))->error(), -1);
    EXPECT_EQ(p.server.requestCount(), before);
    p.reply(200, fixture("tokens.json"));
    auto refreshed = finish(Client::extendTokens("RT"));
    EXPECT_EQ(refreshed->error(), 0);
    EXPECT_EQ(refreshed->tokens().accessToken, "AT-1");
    EXPECT_EQ(p.server.requestCount(), before + 1);
    setOfflineFile(false);
    setConnectivity("0x40");
    Monitor::pollInternetReachability();
    ASSERT_TRUE(waitUntil([] { return Monitor::isOnline(); }));
    p.reply(200, "{}");
}

TEST(AuthPortalResponses, AuthorizationCode)
{
    Portal& p = portal();
    auto code = [] { return finish(Client::retrieveAuthorizationCode("AT", "CID", {}, QString(), QString(), false)); };
    struct RedirectRow {
        const char* location;
        int error;
        const char* code;
        const char* errorText;
        int number;
    } redirects[] = {
        {"qrc:///html/login_successful.html?code=QUJD%2B1", 0, "QUJD+1", "", 0},
        {"qrc:///html/login_successful.html?error=login_required&error_code=LOGIN&error_number=105116", -1, "", "login_required", 105116},
        {"qrc:///x?error=e&error_number=105117", -1, "", "e", 0},
        {"qrc:///x?error=e&error_number=105109", -1, "", "e", 0},
        {"qrc:///x?error=e&error_number=105110", -1, "", "e", 105110},
        {"qrc:///x?error=e&error_number=abc", -1, "", "e", 0},
    };
    for (const RedirectRow& row : redirects) {
        SCOPED_TRACE(row.location);
        p.server.routePrefix("", "/", [&row](const HttpRequest&) { return HttpResponse::redirect(302, row.location); });
        auto response = code();
        EXPECT_EQ(response->error(), row.error);
        EXPECT_EQ(response->authorizationCode(), row.code);
        EXPECT_EQ(response->authCodeError(), row.errorText);
        EXPECT_EQ(int(response->authCodeErrorNumber()), row.number);
    }
    auto withErrorCode = [&] {
        p.server.routePrefix("", "/", [](const HttpRequest&) {
            return HttpResponse::redirect(302, "qrc:///x?error=e&error_code=LOGIN");
        });
        return code();
    }();
    EXPECT_EQ(withErrorCode->authCodeErrorCode(), "LOGIN");

    struct BodyRow {
        const char* file;
        int status;
        int error;
        int number;
    } bodies[] = {{"code.json", 200, 0, 0}, {"code_error_number.json", 200, -1, 105113},
                  {"code_error_number_text.json", 200, -1, 0}, {"code.json", 201, -1, 0}};
    for (const BodyRow& row : bodies) {
        SCOPED_TRACE(std::string(row.file) + " " + std::to_string(row.status));
        p.reply(row.status, fixture(row.file));
        auto response = code();
        EXPECT_EQ(response->error(), row.error);
        EXPECT_EQ(int(response->authCodeErrorNumber()), row.number);
        if (row.status == 200) {
            EXPECT_EQ(response->authorizationCode().toStdString(), jq(row.file, ".code // \"\""));
            EXPECT_EQ(response->authCodeError().toStdString(), jq(row.file, ".error"));
        } else {
            EXPECT_TRUE(response->authorizationCode().isEmpty());
        }
    }
    p.reply(200, "{}");
}

TEST(AuthPortalResponses, TokensAndTokenInformation)
{
    Portal& p = portal();
    p.reply(200, fixture("tokens.json"));
    auto full = finish(Client::retrieveTokens("C", QString(), {}));
    EXPECT_EQ(full->error(), 0);
    EXPECT_EQ(full->tokens().accessToken.toStdString(), jq("tokens.json", ".access_token"));
    EXPECT_EQ(full->tokens().expiresIn.toStdString(), jq("tokens.json", ".expires_in"));
    EXPECT_EQ(full->tokens().idToken, "ID-1");
    p.reply(200, fixture("tokens_access_only.json"));
    auto partial = finish(Client::extendTokens("RT"));
    EXPECT_EQ(partial->error(), 0);
    EXPECT_EQ(partial->tokens().accessToken, "AT-only");
    EXPECT_TRUE(partial->tokens().refreshToken.isEmpty());
    EXPECT_TRUE(partial->tokens().tokenType.isEmpty());
    for (const QByteArray& body : {fixture("empty_object.json"), QByteArray("not json"), QByteArray()}) {
        p.reply(200, body);
        EXPECT_EQ(finish(Client::extendTokens("RT"))->error(), -1) << body.constData();
    }

    p.reply(200, fixture("token_info.json"));
    auto info = finish(Client::retrieveAccessTokenInfo("AT"));
    EXPECT_EQ(info->error(), 0);
    EXPECT_EQ(info->userId().toStdString(), jq("token_info.json", ".user_id"));
    EXPECT_EQ(info->pidId(), "1000123");
    EXPECT_EQ(info->scope(), "basic.identity offline");
    EXPECT_EQ(info->clientId(), "VELMAR_PC");
    EXPECT_EQ(std::to_string(info->tokenInfo().size()),
              jq("token_info.json", "[.[] | select(type != \"object\" and type != \"array\")] | length"));
    p.reply(200, fixture("token_info_objects.json"));
    EXPECT_EQ(finish(Client::retrieveAccessTokenInfo("AT"))->error(), -1);
    p.reply(200, fixture("id_token_info.json"));
    auto idInfo = finish(Client::retrieveIdTokenInfo("ID"));
    EXPECT_EQ(idInfo->error(), 0);
    EXPECT_EQ(idInfo->cid().toStdString(), jq("id_token_info.json", ".cid"));

    p.reply(200, QByteArray());
    EXPECT_EQ(finish(Client::logoutToken("AT", "CID", {}))->error(), 0);
    EXPECT_EQ(finish(Client::refreshSidCookie("AT"))->error(), 0);
    p.reply(200, "{}");
}

TEST(AuthPortalErrors, TokenFailuresConcernOnlyTheCaller)
{
    Portal& p = portal();
    QSignalSpy notified(RestAuthenticationFailureNotifier::instance(), &RestAuthenticationFailureNotifier::authenticationError);
    p.reply(400, "{\"error\":\"invalid_grant\"}");
    EXPECT_EQ(finish(Client::retrieveTokens("C", QString(), {}))->error(), 1302);
    p.reply(400, "{\"error\":\"invalid_token\"}");
    EXPECT_EQ(finish(Client::extendTokens("RT"))->error(), 1311);
    EXPECT_EQ(notified.size(), 0);
    // Other responses still raise the process-wide error.
    EXPECT_EQ(finish(Client::retrieveAccessTokenInfo("AT"))->error(), 1311);
    EXPECT_EQ(notified.size(), 1);

    // A refused token look-up names its URL without the token, in the log and in telemetry.
    RestTest::LogRecorder log;
    TelemetryRecorder telemetry;
    p.reply(403, QByteArray());
    EXPECT_NE(finish(Client::retrieveAccessTokenInfo("SECRET"))->error(), 0);
    EXPECT_FALSE(log.anyContains("SECRET"));
    for (const auto& event : telemetry.take())
        for (const auto& text : event.texts)
            EXPECT_EQ(text.second.find("SECRET"), std::string::npos) << event.codes << " " << text.first;
    p.reply(200, "{}");
}

TEST(PortalClients, FirstUseFromFourThreads)
{
    // Each client is made by whichever call comes first; four racing first calls get one object.
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
        return;
    }
    prepareMachine();
    std::atomic<int> waiting{4};
    std::vector<std::array<const void*, 3>> seen(4);
    std::vector<QString> texts(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() > 0) {
            }
            seen[t] = {VelmarClientFactory<AuthPortalServiceClient>::instance(),
                       VelmarClientFactory<IdentityPortalServiceClient>::instance(),
                       VelmarClientFactory<FerroServiceClient>::instance()};
            texts[t] = IdentityPortalUserProfileUrlsResponse::categoryText(IdentityPortalUserProfileUrlsResponse::SHIPPING_ADDRESS);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < 4; ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(seen[t][c], seen[0][c]) << t << " " << c;
    for (const QString& text : texts)
        EXPECT_EQ(text, "SHIPPING_ADDRESS");
}
