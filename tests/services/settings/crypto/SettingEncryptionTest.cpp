// Enciphered settings: the stored form against OpenSSL, the account's AES-256 key and its life
// across restarts, undecipherable values, and the move of the remembered user name.
#include "SettingsTestSupport.h"

#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Velmar::Services;
using namespace SettingsTest;

namespace {

// The machine hash is 0 here: the machine-bound key is its 8 bytes twice.
const char* const kMachineKeyHex = "00000000000000000000000000000000";
// The first bytes of the ciphers' fixed vector block; stored values depend on them.
const char* const kVectorHex = "59042684051316f3";

SettingsManager* manager()
{
    return SettingsManager::instance();
}

// The login hint is each account's own: it is stored in the account's store.
QString stored(const Setting& definition)
{
    const Setting::Scope scope =
        definition.name() == QLatin1String("LoginEmail") ? Setting::LocalPerAccount : definition.scope();
    return manager()->settingsFor(scope)->value(definition.name()).toString();
}

const Setting& keySetting()
{
    const Setting* definition = nullptr;
    EXPECT_TRUE(SettingsManager::getSettingByName(QStringLiteral("EncryptedAES256Key"), &definition));
    return *definition;
}

QByteArray aes256Key()
{
    return readSetting(QStringLiteral("EncryptedAES256Key")).toString().toLatin1();
}

// openssl's decryption of the cipher text.
std::string openssl(const std::string& arguments, const QByteArray& cipher)
{
    const QString path = QString::fromStdString(VelmarTest::makeTempDir()) + "/cipher.bin";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(cipher);
    file.close();
    int exitCode = -1;
    const std::string plain = VelmarTest::runShell(
        "openssl enc -d " + arguments + " -in '" + path.toStdString() + "'", &exitCode);
    EXPECT_EQ(exitCode, 0) << arguments;
    return plain;
}

// Runs each body in its own process, one after the other, on one machine root: a restart.
void acrossRestarts(const std::vector<std::function<void()>>& bodies)
{
    const std::string root = VelmarTest::makeTempDir("machine");
    for (const auto& body : bodies)
        EXPECT_EQ(VelmarTest::runInChild([&] {
                      setenv("VELMAR_MACHINE_ROOT", root.c_str(), 1);
                      SettingsManager::init(QString());
                      body();
                      SettingsManager::free();
                      return ::testing::Test::HasFailure() ? 1 : 0;
                  }),
                  0);
}

TEST(SettingEncryption, MachineBoundValuesAreBlowfishCbcUnderTheMachineHash)
{
    if (!VelmarTest::haveProgram("openssl"))
        GTEST_FAIL() << "openssl is needed";
    inFreshMachine([] {
        SettingsManager::init(QString());
        StatementRecorder log;
        writeSetting(SETTING_LOGINEMAIL, Variant("player@example.com"));
        const QString first = stored(SETTING_LOGINEMAIL);
        EXPECT_TRUE(QRegExp("[0-9a-f]+").exactMatch(first)) << first.toStdString();
        EXPECT_EQ(first.size() % 16, 0);
        writeSetting(SETTING_LOGINEMAIL, Variant("other@example.com"));
        writeSetting(SETTING_LOGINEMAIL, Variant("player@example.com"));
        EXPECT_EQ(stored(SETTING_LOGINEMAIL), first) << "fixed key and vector";
        EXPECT_EQ(readSetting(SETTING_LOGINEMAIL).toString(), "player@example.com");
        EXPECT_EQ(openssl(std::string("-bf-cbc -provider legacy -provider default -K ")
                              + kMachineKeyHex + " -iv " + kVectorHex,
                          QByteArray::fromHex(first.toLatin1())),
                  "player@example.com");
        for (const auto& statement : log.statements)
            EXPECT_FALSE(statement.second.contains("player@example")) << statement.second.toStdString();
    });
}

TEST(SettingEncryption, AccountValuesAreAes256EcbUnderARandomKey)
{
    if (!VelmarTest::haveProgram("openssl"))
        GTEST_FAIL() << "openssl is needed";
    inFreshMachine([] {
        SettingsManager::init(QString());
        const Setting& secure = SETTING_MOST_RECENT_USER_NAME_PROD_SECURE;
        {
            // The account's first key finds no values of an earlier one: it announces nothing
            // but the value written.
            ChangeRecorder changes;
            writeSetting(secure, Variant("PlayerOne"));
            std::vector<std::string> names;
            for (const auto& change : changes.changes)
                if (change.first.endsWith("_Secure"))
                    names.push_back(change.first.toStdString());
            EXPECT_EQ(names, std::vector<std::string>{secure.name().toStdString()});
        }
        const QString first = stored(secure);
        EXPECT_TRUE(QRegExp("[0-9a-f]{32}").exactMatch(first)) << first.toStdString();
        writeSetting(secure, Variant("PlayerTwo"));
        writeSetting(secure, Variant("PlayerOne"));
        EXPECT_EQ(stored(secure), first) << "ECB under one key";
        EXPECT_EQ(readSetting(secure).toString(), "PlayerOne");

        // Machine hash 0: eight random chunks, each with its top bit set, least significant first.
        const QByteArray key = aes256Key();
        ASSERT_EQ(key.size(), 32);
        for (int chunk = 0; chunk < 8; ++chunk)
            EXPECT_NE(static_cast<unsigned char>(key[chunk * 4 + 3]) & 0x80, 0) << chunk;
        // The key itself lies in the account file under the machine-bound cipher.
        EXPECT_FALSE(stored(keySetting()).isEmpty());
        EXPECT_EQ(openssl("-aes-256-ecb -K " + key.toHex().toStdString(),
                          QByteArray::fromHex(first.toLatin1())),
                  "PlayerOne");
    });
}


TEST(SettingEncryption, AKeyWithZeroBytesReadsBackWholeAfterARestart)
{
    // Zero bytes and bytes above 0x7f, as a generated key may hold them.
    QByteArray key(32, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(i % 3 == 0 ? 0 : 0x80 + i);
    acrossRestarts({
        [&] {
            writeSetting(keySetting(), Variant(QString::fromLatin1(key.constData(), key.size())));
            writeSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE, Variant("PlayerOne"));
        },
        [&] {
            EXPECT_EQ(aes256Key(), key);
            EXPECT_EQ(readSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE).toString(), "PlayerOne");
        },
    });
}

TEST(SettingEncryption, AnEmptiedKeyIsReplacedAndOldValuesReadTheirDefaults)
{
    acrossRestarts({
        [&] {
            writeSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE, Variant("PlayerOne"));
            writeSetting(SETTING_MOST_RECENT_USER_NAME_INT_SECURE, Variant("PlayerOne"));
        },
        [&] {
            QSettings* account = manager()->settingsFor(Setting::LocalPerAccount);
            const QString oldCipher = stored(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE);
            writeSetting(keySetting(), Variant(""));
            ChangeRecorder changes;
            EXPECT_EQ(readSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE).toString(),
                      SETTING_INVALID_MOST_RECENT_USER_NAME);
            // Both removals are announced, in one order on every run.
            std::vector<std::string> removed;
            for (const auto& change : changes.changes)
                if (change.first.endsWith("_Secure") && change.second.isNull())
                    removed.push_back(change.first.toStdString());
            EXPECT_EQ(removed, (std::vector<std::string>{"LastUsernameToLoginInt_Secure",
                                                         "LastUsernameToLoginProd_Secure"}));
            EXPECT_EQ(aes256Key().size(), 32);
            EXPECT_NE(stored(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE), oldCipher);
            // Every value of the lost key is gone, not only the one read: deciphered with the new
            // key, some would pass for a value.
            EXPECT_FALSE(account->contains(SETTING_MOST_RECENT_USER_NAME_INT_SECURE.name()));
            EXPECT_EQ(readSetting(SETTING_MOST_RECENT_USER_NAME_INT_SECURE).toString(),
                      SETTING_INVALID_MOST_RECENT_USER_NAME);
            // The default now stands in the file, enciphered with the new key.
            writeSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE, Variant("PlayerTwo"));
        },
        [&] { EXPECT_EQ(readSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE).toString(), "PlayerTwo"); },
    });
}

TEST(SettingEncryption, AnUndecipherableValueReadsItsDefaultAndIsReplaced)
{
    if (!VelmarTest::haveProgram("openssl"))
        GTEST_FAIL() << "openssl is needed";
    inFreshMachine([] {
        SettingsManager::init(QString());
        for (const QString& damaged : {QStringLiteral("plain text"), QStringLiteral("00112233"),
                                       QString(32, 'f')}) {
            SCOPED_TRACE(damaged.toStdString());
            manager()->settingsFor(Setting::LocalMachine)->setValue("LoginEmail", damaged);
            EXPECT_EQ(readSetting(SETTING_LOGINEMAIL).toString(), "");
            const QString replaced = stored(SETTING_LOGINEMAIL);
            EXPECT_NE(replaced, damaged);
            EXPECT_EQ(openssl(std::string("-bf-cbc -provider legacy -provider default -K ")
                                  + kMachineKeyHex + " -iv " + kVectorHex,
                              QByteArray::fromHex(replaced.toLatin1())),
                      "");
            EXPECT_EQ(readSetting(SETTING_LOGINEMAIL).toString(), "");
            EXPECT_EQ(stored(SETTING_LOGINEMAIL), replaced) << "a deciphered value stays";
        }
    });
}

TEST(SettingEncryption, RunTimeMachineDefinitionsAreEncipheredWithTheMachineKey)
{
    const QString name = "0123456789abcdef0123456789abcdef";
    const auto definition = [&] {
        return std::make_unique<Setting>(name, Variant::String, Variant(""), Setting::LocalMachine,
                                         Setting::ReadWrite, Setting::Encrypted);
    };
    acrossRestarts({
        [&] {
            auto cached = definition();
            EXPECT_EQ(readSetting(*cached).toString(), "");
            writeSetting(*cached, Variant("offline login record"));
            EXPECT_FALSE(stored(*cached).contains("offline"));
            EXPECT_EQ(readSetting(*cached).toString(), "offline login record");
        },
        [&] {
            auto cached = definition();
            EXPECT_EQ(readSetting(*cached).toString(), "offline login record");
        },
    });
}

TEST(SettingEncryption, StartUpMovesTheRememberedUserNameToTheStrongerCipher)
{
    struct Case {
        const char* environment;
        const Setting* plain;
        const Setting* secure;
        const char* name; // empty: the plain setting keeps its default
    };
    const Case cases[] = {
        {"production", &SETTING_MOST_RECENT_USER_NAME_PROD, &SETTING_MOST_RECENT_USER_NAME_PROD_SECURE, "PlayerOne"},
        {"production", &SETTING_MOST_RECENT_USER_NAME_PROD, &SETTING_MOST_RECENT_USER_NAME_PROD_SECURE, ""},
        {"PRODUCTION", &SETTING_MOST_RECENT_USER_NAME_INT, &SETTING_MOST_RECENT_USER_NAME_INT_SECURE, "PlayerTwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.environment) + " " + c.name);
        // The environment comes from the core ini file in the programs; here it is the default.
        SETTING_EnvironmentName.updateDefaultValue(Variant(c.environment));
        acrossRestarts({
            [&] {
                if (*c.name)
                    writeSetting(*c.plain, Variant(c.name));
            },
            [&] {
                // Asked first: a read of an enciphered setting stores its enciphered default.
                EXPECT_EQ(manager()->isSettingSpecified(*c.secure), *c.name != 0);
                const QString expected = *c.name ? c.name : SETTING_INVALID_MOST_RECENT_USER_NAME;
                EXPECT_EQ(readSetting(*c.secure).toString(), expected);
                EXPECT_EQ(readSetting(*c.plain).toString(), SETTING_INVALID_MOST_RECENT_USER_NAME);
            },
        });
        SETTING_EnvironmentName.updateDefaultValue(Variant(SETTING_ENV_production));
    }
}

} // namespace
