// The visibility service client, its three responses and the value tables.

#include "ConnectionTestSupport.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/ApiValueMaps.h"
#include "services/rest/PrivacyFriendVisibilityResponse.h"
#include "services/rest/PrivacyFriendsVisibilityResponse.h"
#include "services/rest/PrivacyServiceClient.h"
#include "services/rest/PrivacyVisibilityResponse.h"
#include "services/session/SessionService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/FreshProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/OnlineLoginSession.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;
using VelmarTest::OnlineLoginSession;

TEST(ValueMaps, LookUpsBothWays)
{
    SearchOptions();
    EXPECT_EQ(PrivacySearchOptionsMap::name(ApiValues::searchFullName), QStringLiteral("FullName"));
    EXPECT_EQ(PrivacySearchOptionsMap::name(static_cast<ApiValues::searchOptionType>(6)), QString());
    httpVerbMap();
    EXPECT_EQ(HttpVerbMap::keyForValue(QStringLiteral("POST")), HttpVerbPost);
    EXPECT_EQ(HttpVerbMap::keyForValue(QStringLiteral("PATCH")), HttpVerbInvalid);
    EXPECT_TRUE(HttpVerbMap::valExists(QStringLiteral("DELETE")));
    EXPECT_FALSE(HttpVerbMap::exists(static_cast<HttpVerb>(7)));
    httpVerbMap();
    EXPECT_EQ(HttpVerbMap::count(), 5);
    struct Count {
        int actual, expected;
    } counts[] = {{(avatarTypes(), AvatarTypesMap::count()), 4},   {(ImageStatus(), ImageStatusMap::count()), 3},
                  {(imageTypes(), ImageTypesMap::count()), 4},     {(profileResponseTypes(), ProfileResponseTypeMap::count()), 2},
                  {(Visibility(), VisibilityMap::count()), 4},     {(friendsProfiles(), FriendsProfileMap::count()), 0}};
    for (const Count& c : counts)
        EXPECT_EQ(c.actual, c.expected);
    EXPECT_EQ(ImageTypesMap::name(ApiValues::imageGif), QStringLiteral("GIF"));
}

TEST(PrivacyClient, RequestsAndAnswers)
{
    // The client takes this case's server as its address, and the friends' visibility fills a
    // process-wide table: a process of its own.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    prepareMachine();
    setConnectivity("0x40");
    Monitor::init();
    Session::SessionService::init();
    HttpTestServer server;
    writeSetting(SETTING_FriendsURL, Variant(server.url(QString()).toString()));
    const Session::SessionRef session = OnlineLoginSession::create(QStringLiteral("tok"));
    Session::SessionService::beginSessionAsync([session] { return session; }, Session::AbstractSessionConfiguration());
    const QByteArray user = "/friends/user/" + QByteArray::number(OnlineLoginSession::kUserId);

    // Profile visibility: posted as its wire word, answered as <result>.
    server.route("POST", user + "/visibility", answer(200, "<result>FriendsOfFriends</result>"));
    std::unique_ptr<PrivacyVisibilityResponse> update(PrivacyServiceClient::updateProfilePrivacy(session, ApiValues::FriendsOfFriends));
    EXPECT_EQ(finishResponse(update.get()), 0);
    EXPECT_EQ(update->visibilitySetting(), ApiValues::FriendsOfFriends);
    const VelmarTest::HttpRequest posted = server.requests().last();
    EXPECT_EQ(posted.body, "FriendsOfFriends");
    EXPECT_EQ(posted.header("Content-Type"), "text/plain");
    EXPECT_EQ(posted.header("AuthToken"), "tok");
    EXPECT_TRUE(posted.header("X-AccessToken").isEmpty());

    struct Case {
        QByteArray body;
        int error;
        ApiValues::visibility visibility;
    } cases[] = {
        {"<result>NoOne</result>", 0, ApiValues::NoOne},
        {"<result>Everyone</result>", 0, ApiValues::Everyone},
        {"<result>Nobody</result>", -1, ApiValues::NoOne},
        {"<result>everyone</result>", -1, ApiValues::NoOne},
        {"<visibility>Friends</visibility>", -1, ApiValues::NoOne},
        {"not xml", -1, ApiValues::NoOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        server.route("GET", user + "/richpresenceprivacy", answer(200, c.body));
        std::unique_ptr<PrivacyVisibilityResponse> response(PrivacyServiceClient::richPresencePrivacy(session));
        EXPECT_EQ(finishResponse(response.get()), c.error);
        EXPECT_EQ(response->visibilitySetting(), c.visibility);
    }

    // One friend: visible exactly when the call succeeds.
    server.route("GET", user + "/visibility/friend/77", answer(200, "ignored"));
    server.route("GET", user + "/richPresenceVisibility/friend/78", answer(404));
    std::unique_ptr<PrivacyFriendVisibilityResponse> visible(PrivacyServiceClient::isFriendProfileVisibility(session, 77));
    std::unique_ptr<PrivacyFriendVisibilityResponse> hidden(PrivacyServiceClient::friendRichPresencePrivacy(session, 78));
    EXPECT_EQ(finishResponse(visible.get()), 0);
    EXPECT_NE(finishResponse(hidden.get()), 0);
    EXPECT_TRUE(visible->visibilityFriend());
    EXPECT_FALSE(hidden->visibilityFriend());

    // Several friends, into the process-wide table.
    server.route("GET", user + "/visibility/friends/12;345",
                 answer(200, "<users><user><userId>12</userId><visibility>true</visibility></user>"
                             "<user><userId>345</userId><visibility>false</visibility></user></users>"));
    std::unique_ptr<PrivacyFriendsVisibilityResponse> friends(PrivacyServiceClient::friendsProfileVisibility(session, {12, 345}));
    EXPECT_EQ(finishResponse(friends.get()), 0);
    EXPECT_TRUE(FriendsProfileMap::name(QStringLiteral("12")));
    EXPECT_TRUE(FriendsProfileMap::exists(QStringLiteral("345")));
    EXPECT_FALSE(FriendsProfileMap::name(QStringLiteral("345")));
    server.route("GET", user + "/visibility/friends/",
                 answer(200, "<users><user><userId>9</userId><visibility>true</visibility></user><group/></users>"));
    std::unique_ptr<PrivacyFriendsVisibilityResponse> mixed(PrivacyServiceClient::friendsProfileVisibility(session, {}));
    EXPECT_EQ(finishResponse(mixed.get()), -1);
    EXPECT_TRUE(FriendsProfileMap::name(QStringLiteral("9")));

    // Offline: answered at once, nothing sent.
    const int sent = server.requestCount();
    setConnectivity("0");
    Monitor::pollInternetReachability();
    std::unique_ptr<PrivacyVisibilityResponse> offline(PrivacyServiceClient::profilePrivacy(session));
    EXPECT_TRUE(offline->reply()->isFinished());
    EXPECT_EQ(finishResponse(offline.get()), -1);
    EXPECT_EQ(server.requestCount(), sent);

    Session::SessionService::release();
    Monitor::release();
    clearConnectivityFiles();
}
