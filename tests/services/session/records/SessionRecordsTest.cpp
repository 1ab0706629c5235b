// The login records, the login configuration and the session base.

#include "ConnectionTestSupport.h"
#include "services/session/Authentication2.h"
#include "services/session/LoginRegistrationConfiguration2.h"

#include <gtest/gtest.h>

using namespace Velmar::Services;
using namespace Velmar::Services::Session;

TEST(LoginRecords, TokenSetValidityAndClear)
{
    struct Case {
        const char *access, *refresh, *expires;
        bool valid;
    } cases[] = {
        {"", "", "", false}, {"a", "r", "3600", true}, {"", "r", "3600", false}, {"a", "", "3600", false},
        {"a", "r", "", false},
    };
    for (const Case& c : cases) {
        TokensCorvane2 tokens;
        tokens.accessToken = c.access;
        tokens.refreshToken = c.refresh;
        tokens.expiresIn = c.expires;
        EXPECT_EQ(tokens.isValid(), c.valid) << c.access << "/" << c.refresh << "/" << c.expires;
    }
    TokensCorvane2 tokens;
    tokens.accessToken = "a";
    tokens.tokenType = "Bearer";
    tokens.expiresIn = "3600";
    tokens.refreshToken = "r";
    tokens.idToken = "i";
    tokens.clear();
    EXPECT_FALSE(tokens.isValid());
    EXPECT_EQ(tokens.refreshToken, "r");
    EXPECT_TRUE(tokens.accessToken.isEmpty() && tokens.tokenType.isEmpty() && tokens.expiresIn.isEmpty()
                && tokens.idToken.isEmpty());
}

TEST(LoginRecords, UserValidityAndClearKeepsStatusFields)
{
    User fresh;
    EXPECT_FALSE(fresh.isValid());
    EXPECT_FALSE(fresh.tfaEnabled);
    EXPECT_TRUE(fresh.underage);

    User user;
    user.userId = 1;
    user.personaId = 2;
    user.yarroId = "id";
    user.email = "e@x";
    EXPECT_TRUE(user.isValid());
    for (auto clearOne : {+[](User& u) { u.userId = 0; }, +[](User& u) { u.personaId = 0; },
                          +[](User& u) { u.yarroId.clear(); }, +[](User& u) { u.email.clear(); }}) {
        User copy = user;
        clearOne(copy);
        EXPECT_FALSE(copy.isValid());
    }
    user.firstName = "f";
    user.lastName = "l";
    user.country = "DE";
    user.emailStatus = "VERIFIED";
    user.globalOptin = "true";
    user.dateCreated = "2020";
    user.dob = "1990";
    user.showPersona = "EVERYONE";
    user.tfaEnabled = true;
    user.underage = false;
    user.clear();
    EXPECT_EQ(user.userId, 0);
    EXPECT_EQ(user.personaId, 0);
    EXPECT_TRUE(user.yarroId.isEmpty() && user.firstName.isEmpty() && user.lastName.isEmpty() && user.country.isEmpty()
                && user.email.isEmpty());
    EXPECT_TRUE(user.underage);
    EXPECT_EQ(user.emailStatus, "VERIFIED");
    EXPECT_EQ(user.globalOptin, "true");
    EXPECT_EQ(user.dateCreated, "2020");
    EXPECT_EQ(user.dob, "1990");
    EXPECT_EQ(user.showPersona, "EVERYONE");
    EXPECT_TRUE(user.tfaEnabled);
}

TEST(LoginRecords, AppSettingsAndWholeResult)
{
    AppSettings settings;
    EXPECT_TRUE(settings.isValid());
    EXPECT_EQ(settings.defaultTab, "home");
    settings.overrideTab = true;
    settings.clear();
    EXPECT_FALSE(settings.isValid());
    EXPECT_FALSE(settings.overrideTab);

    Authentication2 login;
    EXPECT_FALSE(login.isValid());
    login.tokens.accessToken = "a";
    login.tokens.refreshToken = "r";
    login.tokens.expiresIn = "1";
    login.user.userId = 1;
    login.user.personaId = 2;
    login.user.yarroId = "y";
    login.user.email = "e";
    login.loginAsInvisible = "true";
    EXPECT_TRUE(login.isValid());
    login.appSettings.clear();
    EXPECT_FALSE(login.isValid());
    login.clear();
    EXPECT_EQ(login.tokens.refreshToken, "r");
    EXPECT_TRUE(login.loginAsInvisible.isEmpty());
    EXPECT_EQ(login.user.userId, 0);
}

TEST(LoginConfiguration, PredicatesAndIndependentCopies)
{
    struct Case {
        const char *code, *key;
        bool offline;
    } cases[] = {{"", "", false}, {"c", "", false}, {"", "k", true}, {"c", "k", false}};
    for (const Case& c : cases) {
        LoginRegistrationConfiguration2 configuration;
        configuration.setAuthorizationCode(c.code);
        configuration.setOfflineKey(c.key);
        EXPECT_EQ(configuration.isOfflineLogin(), c.offline) << c.code << "/" << c.key;
        EXPECT_EQ(configuration.hasAuthorizationCode(), *c.code != 0);
        EXPECT_EQ(configuration.hasOfflineKey(), *c.key != 0);
        EXPECT_FALSE(configuration.isAutoLogin());
    }
    LoginRegistrationConfiguration2 original;
    original.setIdToken("id");
    original.setOfflineKey("k1");
    original.setBackupOfflineKey("b");
    original.setRefreshToken(RefreshToken("r"));
    EXPECT_TRUE(original.hasIdToken());
    LoginRegistrationConfiguration2 copy = original;
    copy.setOfflineKey("k2");
    EXPECT_EQ(original.offlineKey(), "k1");
    EXPECT_EQ(copy.backupOfflineKey(), "b");
    EXPECT_EQ(copy.refreshToken().token(), "r");
    // Through the base type, the copy keeps its own type.
    const AbstractSessionConfiguration& base = copy;
    EXPECT_NE(dynamic_cast<const LoginRegistrationConfiguration2*>(&base), nullptr);
}

namespace {

struct Data : AbstractSession::ServiceData {
    explicit Data(bool* alive) : mAlive(alive) { *mAlive = true; }
    ~Data() override { *mAlive = false; }
    bool* mAlive;
};

} // namespace

TEST(SessionBase, SelfAndServiceData)
{
    SessionRef session = ConnectionTest::RecordingSession::create();
    QWeakPointer<AbstractSession> watch = session;
    AbstractSession* raw = session.data();

    EXPECT_EQ(raw->serviceData("missing"), nullptr);
    bool firstAlive = false, secondAlive = false;
    raw->addServiceData("k", QSharedPointer<AbstractSession::ServiceData>(new Data(&firstAlive)));
    raw->addServiceData("k", QSharedPointer<AbstractSession::ServiceData>(new Data(&secondAlive)));
    EXPECT_FALSE(firstAlive); // replaced and no longer held
    EXPECT_TRUE(secondAlive);
    raw->removeServiceData("k");
    EXPECT_FALSE(secondAlive);

    bool thirdAlive = false;
    raw->addServiceData("kept", QSharedPointer<AbstractSession::ServiceData>(new Data(&thirdAlive)));
    session.clear();
    EXPECT_TRUE(watch.isNull());
    EXPECT_FALSE(thirdAlive);
}

namespace {

// Looks at self() while it is being destroyed, after its last strong reference went.
class SelfCheck : public ConnectionTest::RecordingSession {
public:
    static SessionRef make(bool* selfWasNull)
    {
        auto* session = new SelfCheck;
        session->mSelfWasNull = selfWasNull;
        SessionRef ref(session);
        session->setSelf(ref);
        return ref;
    }
    ~SelfCheck() override { *mSelfWasNull = self().isNull(); }
    SessionRef selfNow() const { return self(); }

private:
    bool* mSelfWasNull = nullptr;
};

} // namespace

TEST(SessionBase, SelfIsNullOnceTheLastReferenceIsGone)
{
    bool selfWasNull = false;
    SessionRef session = SelfCheck::make(&selfWasNull);
    EXPECT_EQ(static_cast<SelfCheck*>(session.data())->selfNow(), session);
    session.clear();
    EXPECT_TRUE(selfWasNull);
}
