// The social service client's privacy settings: its base URL, the requests for a category and
// the reading of the answer.

#include "ConnectionTestSupport.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/ApiValueMaps.h"
#include "services/rest/FerroServiceClient.h"
#include "services/rest/PrivacyGetSettingResponse.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/FreshProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/OnlineLoginSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using Record = PrivacyGetSettingResponse::UserPrivacySetting;
using VelmarTest::HttpTestServer;
using VelmarTest::OnlineLoginSession;

namespace {

// An online user with the service's base URL at the server plus `suffix`; set before the
// process's client exists.
class OnlineUser {
public:
    explicit OnlineUser(const QString& suffix)
    {
        prepareMachine();
        setConnectivity("0x40");
        Monitor::init();
        Session::SessionService::init();
        writeSetting(SETTING_FerroURL, Variant(server.url(QString()).toString() + suffix));
        session = OnlineLoginSession::create(QStringLiteral("tok"));
        Session::SessionService::beginSessionAsync([this] { return session; }, Session::AbstractSessionConfiguration());
    }
    ~OnlineUser()
    {
        Session::SessionService::release();
        Monitor::release();
        clearConnectivityFiles();
    }

    HttpTestServer server;
    Session::SessionRef session;
};

const QByteArray kUser = QByteArray::number(OnlineLoginSession::kUserId);

} // namespace

TEST(FerroClient, CategoryNames)
{
    privSettingsMap();
    EXPECT_EQ(PrivacySettingMap::count(), 12);
    EXPECT_EQ(PrivacySettingMap::name(ApiValues::ALL), QByteArray());
    EXPECT_TRUE(PrivacySettingMap::exists(ApiValues::ALL));
    EXPECT_EQ(PrivacySettingMap::name(ApiValues::ENABLECLOUDSAVING), QByteArray("ENABLECLOUDSAVING"));
    EXPECT_EQ(PrivacySettingMap::name(ApiValues::BROADCASTING), QByteArray("BROADCASTING"));
    EXPECT_FALSE(PrivacySettingMap::exists(static_cast<ApiValues::privacySettingCategory>(13)));
}

TEST(FerroClient, BaseUrlEndsInTheServiceWord)
{
    // The client is made once per process: each value gets a process of its own.
    if (!VelmarTest::inFreshProcess()) {
        for (const char* suffix : {"/api/ferro", "/api/ferro/", "/api/social"}) {
            std::string output;
            EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, std::string("VELMAR_TEST_FERRO_SUFFIX='") + suffix + "'"), 0)
                << suffix << output;
        }
        return;
    }
    const QString suffix = QString::fromLatin1(std::getenv("VELMAR_TEST_FERRO_SUFFIX"));
    const QByteArray expected = suffix == QLatin1String("/api/ferro")    ? "/api/ferro"
                                : suffix == QLatin1String("/api/ferro/") ? "/api/ferro//ferro"
                                                                         : "/api/social/ferro";
    OnlineUser user(suffix);
    std::unique_ptr<PrivacyGetSettingResponse> response(FerroServiceClient::privacySetting(user.session, ApiValues::INGAME));
    finishResponse(response.get());
    ASSERT_EQ(user.server.requestCount(), 1);
    EXPECT_EQ(user.server.requests().first().path(), expected + "/users/" + kUser + "/privacySettings/INGAME");
}

TEST(FerroClient, PrivacySettingRequests)
{
    // The client takes this case's server as its address: a process of its own.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    OnlineUser user(QStringLiteral("/ferro"));
    const QByteArray collection = "/ferro/users/" + kUser + "/privacySettings";
    user.server.route("GET", collection,
                      answer(200, "<privacySettings><privacySetting><userId>5</userId><category>GENERAL</category>"
                                  "<payload>a=b</payload></privacySetting></privacySettings>"));

    // ALL and values outside the table address the collection itself, without a trailing slash.
    for (int category : {1, 0, 13}) {
        SCOPED_TRACE(category);
        std::unique_ptr<PrivacyGetSettingResponse> response(
            FerroServiceClient::privacySetting(user.session, static_cast<ApiValues::privacySettingCategory>(category)));
        EXPECT_EQ(finishResponse(response.get()), 0);
        ASSERT_EQ(response->privacySettings().size(), 1);
        EXPECT_EQ(response->privacySettings().first().payload, QStringLiteral("a=b"));
        const VelmarTest::HttpRequest sent = user.server.requests().last();
        EXPECT_EQ(sent.target, collection);
        EXPECT_EQ(sent.header("AuthToken"), "tok");
        EXPECT_TRUE(sent.header("X-AccessToken").isEmpty());
        EXPECT_TRUE(sent.header("Content-Type").isEmpty());
    }

    // A write posts the payload as plain text to the category's own resource.
    user.server.route("POST", collection + "/GENERAL", answer(200));
    std::unique_ptr<VelmarServiceResponse> written(
        FerroServiceClient::setPrivacySetting(user.session, ApiValues::GENERAL, QStringLiteral("k=\u00e9")));
    EXPECT_EQ(finishResponse(written.get()), 0);
    const VelmarTest::HttpRequest posted = user.server.requests().last();
    EXPECT_EQ(posted.target, collection + "/GENERAL");
    EXPECT_EQ(posted.body, QStringLiteral("k=\u00e9").toUtf8());
    EXPECT_EQ(posted.header("Content-Type"), "text/plain");
    EXPECT_EQ(posted.header("AuthToken"), "tok");
    EXPECT_TRUE(posted.header("X-AccessToken").isEmpty());

    // A body that is not XML fails; a service error comes through the response.
    user.server.route("GET", collection + "/HIDDENGAMES", answer(200, "not xml"));
    user.server.route("GET", collection + "/INGAME", answer(500));
    std::unique_ptr<PrivacyGetSettingResponse> broken(FerroServiceClient::privacySetting(user.session, ApiValues::HIDDENGAMES));
    std::unique_ptr<PrivacyGetSettingResponse> failed(FerroServiceClient::privacySetting(user.session, ApiValues::INGAME));
    EXPECT_EQ(finishResponse(broken.get()), -1);
    EXPECT_NE(finishResponse(failed.get()), 0);
}

TEST(FerroClient, PrivacySettingAnswers)
{
    struct Case {
        const char* body;
        bool ok;
        QList<Record> records;
    } cases[] = {
        {"", true, {}},
        {"<privacySettings/>", true, {}},
        {"<privacySettings>\n  <privacySetting><userId>7</userId><category>INGAME</category><payload>p</payload>"
         "<extra/></privacySetting>\n  <privacySetting><payload>q</payload><payload>r</payload></privacySetting>\n"
         "</privacySettings>",
         true,
         {{7, "INGAME", "p"}, {0, "", "q"}}},
        // Anything but a record inside the collection ends the parse; earlier records stay.
        {"<privacySettings><privacySetting><userId>1</userId></privacySetting>"
         "<privacySetting><userId>2</userId></privacySetting>tail</privacySettings>",
         false,
         {{1, "", ""}, {2, "", ""}}},
        {"<privacySettings><privacySetting/><!-- c --></privacySettings>", false, {{0, "", ""}}},
        {"<privacySettings><setting/></privacySettings>", false, {}},
        // The one-record form.
        {"<privacySetting><userId>x9</userId><category>GENERAL</category><payload>a=1</payload></privacySetting>",
         true,
         {{0, "GENERAL", "a=1"}}},
        {"<privacySetting><userId>18446744073709551615</userId></privacySetting>", true, {{18446744073709551615ull, "", ""}}},
        {"<privacySetting>text only</privacySetting>", false, {}},
        {"<settings><privacySetting/></settings>", false, {}},
        {"<privacySettings>", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        QList<Record> records;
        EXPECT_EQ(PrivacyGetSettingResponse::parseBody(c.body, records), c.ok);
        ASSERT_EQ(records.size(), c.records.size());
        for (int i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].userId, c.records[i].userId);
            EXPECT_EQ(records[i].category, c.records[i].category);
            EXPECT_EQ(records[i].payload, c.records[i].payload);
        }
    }
}
