// Machine identity: the cached hash texts, the signed identity token, the user's kind and the
// names of Windows result codes.
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include "services/platform/MachineHashText.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/settings/SettingDefinitions.h"

#include "TelemetryAPI/dev/source/SystemInformation.h"

#include "oslayer/ErrorMapping.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

namespace PS = Velmar::Services::PlatformService;
using namespace Velmar::Services;

namespace {

std::string sha1sumUpper(const std::string& text)
{
    std::string out = VelmarTest::runShell("printf %s '" + text + "' | sha1sum | cut -d' ' -f1 | tr a-f A-F");
    return out.substr(0, out.find('\n'));
}

QJsonObject payloadOf(const QString& token)
{
    const QByteArray payload = token.section('.', 0, 0).toLatin1();
    return QJsonDocument::fromJson(
               QByteArray::fromBase64(payload, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        .object();
}

// Sets a read-only setting's in-memory default for the test's life, as the core ini file does.
class ScopedDefault {
public:
    ScopedDefault(Setting& setting, const Variant& value)
        : mSetting(setting)
        , mOld(setting.defaultValue())
    {
        mSetting.updateDefaultValue(value);
    }
    ~ScopedDefault() { mSetting.updateDefaultValue(mOld); }

private:
    Setting& mSetting;
    Variant mOld;
};

TEST(PlatformIdentity, HashTextsAreCachedByInitAndKeptAfterRelease)
{
    VelmarTest::ScopedMachineRoot root;
    EXPECT_TRUE(PS::machineHashAsString().isEmpty());
    EXPECT_EQ(PS::velmarState(), 0);

    PS::init();
    const std::uint64_t hash = NonQTVelmarServices::SystemInformation::instance().GetMachineHash();
    EXPECT_EQ(PS::machineHash(), hash);
    EXPECT_EQ(PS::machineHashAsString().toStdString(), std::to_string(hash));
    EXPECT_EQ(PS::machineHashAsSHA1().toStdString(), sha1sumUpper(std::to_string(hash)));
    EXPECT_EQ(PS::velmarState(), 2);

    PS::setVelmarState(static_cast<PS::VelmarState>(1));
    PS::init(); // still initialised: nothing happens
    EXPECT_EQ(PS::velmarState(), 1);

    PS::release();
    EXPECT_EQ(PS::machineHashAsString().toStdString(), std::to_string(hash));
    PS::init();
    EXPECT_EQ(PS::velmarState(), 2);
}

TEST(PlatformIdentity, Sha1TextIsUpperCaseDigestOfTheDecimalText)
{
    const QString decimal = PS::machineHashDecimalText(1234);
    EXPECT_EQ(decimal, "1234");
    EXPECT_EQ(PS::machineHashSha1Text(decimal).toStdString(), sha1sumUpper("1234"));
    EXPECT_EQ(PS::machineHashDecimalText(18446744073709551615ull), "18446744073709551615");
}

TEST(PlatformIdentity, TokenSignatureIsHmacSha256OfThePayloadUnderItsVersionsSecret)
{
    if (!VelmarTest::haveProgram("openssl") || !VelmarTest::haveProgram("basenc"))
        GTEST_SKIP() << "openssl and basenc are needed to check the signature";
    VelmarTest::ScopedMachineRoot root;
    const std::map<QString, QString> secrets{{"v1", QStringLiteral("k3y with 'quote'")},
                                             {"v2", QStringLiteral("other 'k3y'")}};
    ScopedDefault v1(SETTING_AllowedSecretV1, Variant(secrets.at("v1")));
    ScopedDefault v2(SETTING_AllowedSecretV2, Variant(secrets.at("v2")));

    // Each token draws its version at even odds: draw until both have been seen (64 draws miss
    // one of them once in 2^63), and check each version's first token.
    std::map<QString, QString> firstTokens;
    for (int draw = 0; draw < 64 && firstTokens.size() < 2; ++draw) {
        const QString token = PS::getMachineId();
        firstTokens.emplace(payloadOf(token).value("sv").toString(), token);
    }
    ASSERT_EQ(firstTokens.size(), 2u);
    for (const auto& [version, token] : firstTokens) {
        SCOPED_TRACE(version.toStdString());
        ASSERT_EQ(secrets.count(version), 1u);
        ASSERT_EQ(token.count('.'), 1);
        const std::string payload = token.section('.', 0, 0).toStdString();
        std::string quotedKey = secrets.at(version).toStdString();
        for (size_t at = 0; (at = quotedKey.find('\'', at)) != std::string::npos; at += 4)
            quotedKey.replace(at, 1, "'\\''");
        std::string expected = VelmarTest::runShell("printf %s '" + payload + "' | openssl dgst -sha256 -hmac '"
                                                    + quotedKey + "' -binary | basenc --base64url | tr -d =");
        expected = expected.substr(0, expected.find('\n'));
        EXPECT_EQ(token.section('.', 1, 1).toStdString(), expected);

        const QJsonObject object = payloadOf(token);
        EXPECT_EQ(object.keys(), (QStringList{"av", "bsn", "gid", "hsn", "mac", "mid", "msn", "sv", "ts"}));
        EXPECT_EQ(object.value("av").toString(), "v1");
        EXPECT_TRUE(object.value("gid").isDouble());
        EXPECT_TRUE(QDateTime::fromString(object.value("ts").toString(), "yyyy-MM-dd HH:mm:ss:zzz").isValid());
    }
}

TEST(PlatformIdentity, OverridesApplyOutsideProductionOnly)
{
    VelmarTest::ScopedMachineRoot root;
    // What the survey finds on this machine (no address on most test machines, but any adapter
    // the machine happens to have counts).
    const QString surveyed = payloadOf(PS::getMachineId()).value("mac").toString();
    ScopedDefault mac(SETTING_OverridePcSignMacAddr, Variant(QStringLiteral("aabbccddeeff")));
    ScopedDefault gid(SETTING_OverridePcSignVideoAdapterID, Variant(4242));

    EXPECT_EQ(payloadOf(PS::getMachineId()).value("mac").toString(), surveyed);
    {
        ScopedDefault environment(SETTING_EnvironmentName, Variant(QStringLiteral("integration")));
        const QJsonObject object = payloadOf(PS::getMachineId());
        EXPECT_EQ(object.value("mac").toString(), "aabbccddeeff");
        EXPECT_EQ(object.value("gid").toInt(), 4242);
    }
}

TEST(PlatformIdentity, AdministratorIsRootAndGuestIsRelativeId501)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(geteuid(), 0u) << "CI runs as root";
    EXPECT_TRUE(PS::IsUserAdmin());
    EXPECT_FALSE(PS::isGuestUser());

    // Ordinary users are neither; the account whose relative id is 501 is the guest, and a longer
    // id ending in 501 is not.
    struct Case {
        uid_t uid;
        bool guest;
    };
    const Case cases[] = {{VelmarTest::nobodyUid(), false}, {501, true}, {1501, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        const int result = VelmarTest::runInChild(
            [&] { return (PS::IsUserAdmin() ? 1 : 0) | (PS::isGuestUser() ? 2 : 0); }, c.uid,
            VelmarTest::nobodyGid());
        EXPECT_EQ(result, c.guest ? 2 : 0);
    }
}

TEST(PlatformIdentity, ResultCodeNames)
{
    EXPECT_EQ(PS::systemResultCodeString(static_cast<PS::SystemResultCode>(32)), "ErrorSharingViolation");
    EXPECT_EQ(PS::systemResultCodeString(static_cast<PS::SystemResultCode>(123)), "ErrorInvalidName");
    EXPECT_EQ(PS::systemResultCodeString(static_cast<PS::SystemResultCode>(1)), "Unknown");
    oslayer::SetLastError(5);
    EXPECT_EQ(PS::lastSystemResultCode(), 5);
    EXPECT_EQ(PS::getLastSystemResultCodeString(), "ErrorAccessDenied");
}

} // namespace
