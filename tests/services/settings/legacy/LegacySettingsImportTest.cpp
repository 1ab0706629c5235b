// The import of an earlier generation's "Settings.xml": which file, which values, in what form,
// and when the old files go.
#include "SettingsTestSupport.h"

#include "services/crypto/SimpleEncryption.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Velmar::Services;
using namespace SettingsTest;

namespace {

SettingsManager* manager()
{
    return SettingsManager::instance();
}

QString roamingCandidate()
{
    return roamingAppData() + "/Velmar/Settings.xml";
}

QString commonCandidate()
{
    return programData() + "/Velmar/Settings.xml";
}

QString mirrekCandidate()
{
    return programData() + "/Orvessa/Mirrek/Settings.xml";
}

void writeOldFile(const QString& path, const QByteArray& elements, const char* root = "Settings")
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("<") + root + ">" + elements + "</" + root + ">");
}

QByteArray element(const char* key, const QString& value, const char* type = nullptr)
{
    QByteArray text = QByteArray("<Setting key=\"") + key + "\" value=\"" + value.toUtf8() + "\"";
    if (type)
        text += QByteArray(" type=\"") + type + "\"";
    return text + "/>";
}

QString oldCipherText(int seed, const std::string& text)
{
    return QString::fromStdString(Crypto::SimpleEncryption(seed).encrypt(text));
}

TEST(LegacySettingsImport, ConvertsEachValueToItsDefinitionsType)
{
    inFreshMachine([] {
        writeOldFile(roamingCandidate(),
                     element("AutoUpdate", "5", "2")                     // old integer type: non-zero
                         + element("KeepInstallers", "True")              // capital T: false
                         + element("acceptedeulaversion", "12")           // other letter case
                         + element("RememberMeTFATimestamp", "18446744073709551615")
                         + element("LastUsernameToLoginProd", oldCipherText(0, "OldPlayer"))
                         + element("LoginEmail", oldCipherText(7, "other@seed")) // skipped
                         + element("RememberMeProd", "not enciphered")    // skipped
                         + element("NoSuchSetting", "1")
                         + "<!-- comment -->text");
        SettingsManager::init(QString());
        EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_AUTOUPDATE)));
        EXPECT_EQ(readSetting(SETTING_KEEPINSTALLERS).toQVariant(), QVariant(false));
        EXPECT_EQ(static_cast<int>(readSetting(SETTING_ACCEPTEDEULAVERSION)), 12);
        EXPECT_EQ(static_cast<unsigned long long>(readSetting(SETTING_REMEMBERME_TFA_TIMESTAMP)),
                  18446744073709551615ull);
        EXPECT_EQ(readSetting(SETTING_MOST_RECENT_USER_NAME_PROD).toString(), "OldPlayer");
        EXPECT_FALSE(manager()->isSettingSpecified(SETTING_LOGINEMAIL));
        EXPECT_FALSE(manager()->isSettingSpecified(SETTING_REMEMBER_ME_PROD));
        EXPECT_TRUE(QFile::exists(roamingCandidate())) << "init keeps the old file";
    });
}

TEST(LegacySettingsImport, UserValuesWaitForTheFirstUserAndTheFilesGoThen)
{
    inFreshMachine([] {
        writeOldFile(roamingCandidate(), element("EnableDownloaderSafeMode", "false")
                                             + element("AutoUpdate", "true"));
        writeOldFile(commonCandidate(), element("AcceptedEULAVersion", "3"));
        writeOldFile(mirrekCandidate(), element("AcceptedEULAVersion", "4"));
        SettingsManager::init(QString());
        // Only the first file there is counts; its per-user value waits.
        EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_AUTOUPDATE)));
        EXPECT_EQ(static_cast<int>(readSetting(SETTING_ACCEPTEDEULAVERSION)), -1);

        const Session::SessionRef first = makeSession("1001");
        EXPECT_FALSE(static_cast<bool>(readSetting(SETTING_EnableDownloaderSafeMode, first)));
        for (const QString& path : {roamingCandidate(), commonCandidate(), mirrekCandidate()})
            EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
        EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_EnableDownloaderSafeMode, makeSession("1002"))));
    });
}

TEST(LegacySettingsImport, AFileWithoutValuesImportsNothingAndIsStillDeleted)
{
    struct Case {
        const char* name;
        QByteArray content;
    };
    const Case cases[] = {
        {"no elements", "<Old>just text</Old>"},
        {"not XML", "AutoUpdate=true"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshMachine([&c] {
            QDir().mkpath(QFileInfo(commonCandidate()).absolutePath());
            QFile file(commonCandidate());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
            file.close();
            SettingsManager::init(QString());
            EXPECT_FALSE(manager()->isSettingSpecified(SETTING_AUTOUPDATE));
            readSetting(SETTING_AUTOUPDATE, makeSession("1"));
            EXPECT_FALSE(QFile::exists(commonCandidate()));
        });
    }
}

} // namespace
