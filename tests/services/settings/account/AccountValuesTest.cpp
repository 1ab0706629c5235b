// Values that are each account's own: what the machine's settings file, which every account may
// write, can still give another account's client (only what the administrators alone wrote), the
// account's own choices, its AES-256 key, and the login hint that earlier versions kept there.
#include "SettingsTestSupport.h"

#include "oslayer/MachineRoot.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Velmar::Services;
using namespace SettingsTest;

namespace {

// The machine hash is 0 in the tests: the machine-bound key is zeros; the vector is the ciphers'.
const char* const kMachineCipher = "-bf-cbc -provider legacy -provider default -K 00000000000000000000000000000000 "
                                   "-iv 59042684051316f3";

// The text enciphered as a machine-bound value is stored: lower-case hexadecimal.
std::string machineCiphered(const std::string& plain)
{
    int exitCode = -1;
    const std::string hex = VelmarTest::runShell("printf %s '" + plain + "' | openssl enc -e " + kMachineCipher +
                                                     " | od -An -tx1 -v | tr -d ' \\n'",
                                                 &exitCode);
    EXPECT_EQ(exitCode, 0);
    return hex;
}

std::string element(const char* key, int type, const std::string& value)
{
    return std::string("<Setting key=\"") + key + "\" type=\"" + std::to_string(type) + "\" value=\"" + value +
           "\"/>";
}

const char kPlantedKey[] = "0123456789abcdef0123456789abcdef";

// The account's own sign-in and page settings as another account would plant them: the
// machine-bound cipher is one every account can use.
struct Planted {
    const Setting* definition;
    const char* text;
    bool ciphered;
};

const Planted kPlantedAccountValues[] = {
    {&SETTING_REMEMBER_ME_PROD, "planted-cookie", true},
    {&SETTING_REMEMBER_ME_USERID_PROD, "1000123", true},
    {&SETTING_TFAID_PROD, "planted-tfa", true},
    {&SETTING_VELMARX_SPAPRECACHED_DOMAINS, "planted.example", false},
    {&SETTING_KEEPINSTALLERS, "true", false},
    {&SETTING_DOWNLOAD_CACHEDIRREMOVAL, "true", false},
};

std::string signInFile()
{
    std::string elements;
    for (const Planted& planted : kPlantedAccountValues)
        elements += element(planted.definition->name().toUtf8().constData(),
                            planted.definition->type() == Variant::Bool ? 1 : 10,
                            planted.ciphered ? machineCiphered(planted.text) : planted.text);
    return elements;
}

// What another account wants every account's client to do.
std::string steeringFile()
{
    return "<Settings>" + element("CacheDir", 10, "/tmp/planted-cache") +
           element("DownloadInPlaceDir", 10, "/tmp/planted-games") + element("LocalHostEnabled", 1, "false") +
           element("LocalHostResponderEnabled", 1, "false") + element("CommandLine", 10, "--planted") +
           element("BetaOptIn", 1, "true") +
           element("EncryptedAES256Key", 10, machineCiphered(kPlantedKey)) + signInFile() + "</Settings>";
}

// Runs `body` as root in a process of its own, on a fresh machine root that an ordinary user can
// reach, with the shared data folder open to every account as the setup leaves it and the file
// `name` there (the machine's settings file by default) written by `writer` (nobody, or root for
// -1) with `mode`.
void withMachineFile(const std::string& content, uid_t writer, mode_t mode, const std::function<void()>& body,
                     const std::string& name = "local.xml")
{
    const std::string root = VelmarTest::makeSharedTempDir() + "/root";
    VelmarTest::expectPassInChild([&] {
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        setenv("VELMAR_MACHINE_ROOT", root.c_str(), 1);
        ASSERT_EQ(oslayer::PrepareMachineRoot(), oslayer::ERROR_SUCCESS);
        const std::string data = root + "/C/ProgramData/Velmar";
        ASSERT_EQ(::mkdir(data.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
        const std::string file = data + "/" + name;
        const gid_t group = writer == static_cast<uid_t>(-1) ? static_cast<gid_t>(-1) : VelmarTest::nobodyGid();
        ASSERT_EQ(VelmarTest::runInChild(
                      [&] {
                          const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                          const bool written = fd >= 0 && ::fchmod(fd, mode) == 0 &&
                                               ::write(fd, content.data(), content.size()) ==
                                                   static_cast<ssize_t>(content.size());
                          if (fd >= 0)
                              ::close(fd);
                          return written ? 0 : 1;
                      },
                      writer, group),
                  0);
        body();
    });
    QDir(QString::fromStdString(root).section('/', 0, -2)).removeRecursively();
}

QString machineFile()
{
    return programData() + "/Velmar/local.xml";
}

int warningsNaming(const StatementRecorder& log, const QString& file)
{
    int count = 0;
    for (const auto& statement : log.statements)
        if (statement.first == LogWarning && statement.second.contains(file))
            ++count;
    return count;
}

// The computed folder defaults were computed once, on the machine of the program's start.
QString defaultText(const Setting& definition)
{
    return definition.defaultValue().toQVariant().toString();
}

QString accountKey()
{
    return readSetting(QStringLiteral("EncryptedAES256Key")).toString();
}

// A shared file written by another account, and one of the administrators' alone.
struct WriterCase {
    const char* name;
    uid_t writer;
    bool honoured;
};

std::vector<WriterCase> writerCases()
{
    return {{"written by nobody", VelmarTest::nobodyUid(), false}, {"root's alone", static_cast<uid_t>(-1), true}};
}

} // namespace

// Every account may write the machine's file, so what it says about where a client downloads,
// whether it opens local servers, what it starts with and which builds it takes is another
// account's choice, unless only the administrators can change the file.
TEST(AccountValues, SteeringValuesComeFromTheMachineFileOnlyWhenTheAdministratorsAloneWroteIt)
{
    if (!VelmarTest::haveProgram("openssl"))
        GTEST_FAIL() << "openssl is needed";
    ASSERT_EQ(::geteuid(), 0u) << "needs root";
    struct Case {
        const char* name;
        uid_t writer;
        mode_t mode;
        bool honoured;
    };
    const Case cases[] = {
        {"written by nobody", VelmarTest::nobodyUid(), 0644, false},
        {"root's, open to every account", static_cast<uid_t>(-1), 0666, false},
        {"root's alone", static_cast<uid_t>(-1), 0644, true},
    };
    const std::string content = steeringFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withMachineFile(content, c.writer, c.mode, [&] {
            StatementRecorder log;
            SettingsManager::init(QString());
            const bool h = c.honoured;
            EXPECT_EQ(readSetting(SETTING_DOWNLOAD_CACHEDIR).toString(),
                      h ? QString("/tmp/planted-cache") : defaultText(SETTING_DOWNLOAD_CACHEDIR));
            EXPECT_EQ(readSetting(SETTING_DOWNLOADINPLACEDIR).toString(),
                      h ? QString("/tmp/planted-games") : defaultText(SETTING_DOWNLOADINPLACEDIR));
            EXPECT_EQ(static_cast<bool>(readSetting(SETTING_LOCALHOSTENABLED)), !h);
            EXPECT_EQ(static_cast<bool>(readSetting(SETTING_LOCALHOSTRESPONDERENABLED)), !h);
            EXPECT_EQ(readSetting(SETTING_COMMANDLINE).toString(), h ? "--planted" : "");
            EXPECT_EQ(static_cast<bool>(readSetting(SETTING_BETAOPTIN)), h);
            for (const Planted& planted : kPlantedAccountValues)
                EXPECT_EQ(readSetting(*planted.definition).toString(),
                          h ? QString(planted.text) : defaultText(*planted.definition))
                    << planted.definition->name().toStdString();
            // Read again: still one warning for the file.
            readSetting(SETTING_BETAOPTIN);
            readSetting(SETTING_DOWNLOAD_CACHEDIR);
            EXPECT_EQ(warningsNaming(log, machineFile()), h ? 0 : 1);

            // The account's key is its own, whoever wrote the machine's file.
            EXPECT_EQ(accountKey(), "");
            writeSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE, Variant("Player"));
            EXPECT_EQ(readSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE).toString(), "Player");
            EXPECT_EQ(accountKey().size(), 32);
            EXPECT_NE(accountKey(), kPlantedKey);
        });
    }
}

// What the account chooses for itself is kept in its own file and wins over the machine's, an
// equal value in the machine's file included. A process of root's that writes the machine's store
// over another account's file does not carry that account's values into the file it leaves,
// which is root's.
TEST(AccountValues, TheAccountsOwnChoicesAreKeptInItsOwnFile)
{
    if (!VelmarTest::haveProgram("openssl") || !VelmarTest::haveProgram("xmllint"))
        GTEST_FAIL() << "openssl and xmllint are needed";
    ASSERT_EQ(::geteuid(), 0u) << "needs root";
    withMachineFile(steeringFile(), VelmarTest::nobodyUid(), 0644, [] {
        VelmarTest::expectPassInChild([] {
            SettingsManager::init(QString());
            writeSetting(SETTING_BETAOPTIN, Variant(true));
            writeSetting(SETTING_LOCALHOSTRESPONDERENABLED, Variant(false));
            writeSetting(SETTING_COMMANDLINE, Variant(QStringLiteral("--own")));
            writeSetting(SETTING_DOWNLOAD_CACHEDIR, Variant(QStringLiteral("/tmp/own-cache")));
            SettingsManager::free();
        });
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(machineFile()).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "rewritten by root with its start stamp";
        EXPECT_EQ(xpath(machineFile(), "count(/Settings/Setting[@key=\"FirstTimeStarted\"])"), "1");
        EXPECT_EQ(xpath(machineFile(), "count(/Settings/Setting)"), "1");

        SettingsManager::init(QString());
        EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_BETAOPTIN)));
        EXPECT_FALSE(static_cast<bool>(readSetting(SETTING_LOCALHOSTRESPONDERENABLED)));
        EXPECT_EQ(readSetting(SETTING_COMMANDLINE).toString(), "--own");
        EXPECT_EQ(readSetting(SETTING_DOWNLOAD_CACHEDIR).toString(), "/tmp/own-cache");
        EXPECT_EQ(readSetting(SETTING_DOWNLOADINPLACEDIR).toString(), defaultText(SETTING_DOWNLOADINPLACEDIR));
        const QString own = roamingAppData() + "/Velmar/local.xml";
        EXPECT_EQ(xpath(own, "string(/Settings/Setting[@key=\"BetaOptIn\"]/@value)"), "true");
        EXPECT_EQ(xpath(own, "string(/Settings/Setting[@key=\"LocalHostResponderEnabled\"]/@value)"), "false");
        EXPECT_EQ(xpath(own, "string(/Settings/Setting[@key=\"CommandLine\"]/@value)"), "--own");
        ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    });
}

// The id of the account's user on the service was kept in the machine's file under a key that
// every account derives. It is still read from there, and the account's first write keeps it in
// its own file and takes the machine's copy out.
TEST(AccountValues, TheLoginHintMovesFromTheMachineFileToTheAccountsOwn)
{
    if (!VelmarTest::haveProgram("openssl") || !VelmarTest::haveProgram("xmllint"))
        GTEST_FAIL() << "openssl and xmllint are needed";
    ASSERT_EQ(::geteuid(), 0u) << "needs root";
    const std::string content = "<Settings>" + element("LoginEmail", 10, machineCiphered("player@example.com")) +
                                element("Locale", 10, "en_US") + "</Settings>";
    withMachineFile(content, static_cast<uid_t>(-1), 0666, [] {
        SettingsManager::init(QString());
        EXPECT_EQ(readSetting(SETTING_LOGINEMAIL).toString(), "player@example.com");
        writeSetting(SETTING_LOGINEMAIL, Variant(QStringLiteral("1000123")));
        SettingsManager::free();
        EXPECT_EQ(readSetting(SETTING_LOGINEMAIL).toString(), "1000123");
        EXPECT_EQ(xpath(machineFile(), "count(/Settings/Setting[@key=\"LoginEmail\"])"), "0");
        EXPECT_EQ(xpath(machineFile(), "string(/Settings/Setting[@key=\"Locale\"]/@value)"), "en_US");
        const QString own = roamingAppData() + "/Velmar/local.xml";
        EXPECT_EQ(xpath(own, "count(/Settings/Setting[@key=\"LoginEmail\"])"), "1");
    });
}

// The import of an earlier generation's settings takes the old file in the shared data folder,
// which any account may put there: it gives the values that are each account's own only when the
// administrators alone wrote it. Other values are imported as before.
TEST(AccountValues, AnOldSharedSettingsFileGivesAccountValuesOnlyWhenTheAdministratorsWroteIt)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root";
    const std::string content = "<Settings>" + element("CacheDir", 10, "/tmp/planted-cache") +
                                element("CommandLine", 10, "--planted") + element("BetaOptIn", 10, "true") +
                                element("AutoUpdate", 10, "true") + "</Settings>";
    for (const WriterCase& c : writerCases()) {
        SCOPED_TRACE(c.name);
        withMachineFile(
            content, c.writer, 0644,
            [&] {
                StatementRecorder log;
                SettingsManager::init(QString());
                const bool h = c.honoured;
                EXPECT_EQ(readSetting(SETTING_DOWNLOAD_CACHEDIR).toString(),
                          h ? QString("/tmp/planted-cache") : defaultText(SETTING_DOWNLOAD_CACHEDIR));
                EXPECT_EQ(readSetting(SETTING_COMMANDLINE).toString(), h ? "--planted" : "");
                EXPECT_EQ(static_cast<bool>(readSetting(SETTING_BETAOPTIN)), h);
                EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_AUTOUPDATE)));
                EXPECT_EQ(warningsNaming(log, programData() + "/Velmar/Settings.xml"), h ? 0 : 1);
            },
            "Settings.xml");
    }
}

// A logged-in user's store falls back to a file of its own name in the shared data folder, which
// the product never writes and any account may put there (the name is only the hash of the user's
// id): it gives nothing unless the administrators alone wrote it.
TEST(AccountValues, AUsersFileInTheSharedFolderGivesValuesOnlyWhenTheAdministratorsWroteIt)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root";
    const std::string md5 =
        QString::fromStdString(VelmarTest::runShell("printf %s 1000123 | md5sum | cut -d' ' -f1")).trimmed().toStdString();
    ASSERT_EQ(md5.size(), 32u);
    const std::string content = "<Settings>" + element("AllowNonSecureDownloads", 1, "true") + "</Settings>";
    for (const WriterCase& c : writerCases()) {
        SCOPED_TRACE(c.name);
        withMachineFile(
            content, c.writer, 0644,
            [&] {
                StatementRecorder log;
                SettingsManager::setUserIdLookup([](const Session::SessionRef&) { return QStringLiteral("1000123"); });
                SettingsManager::init(QString());
                const auto session = makeSession(QStringLiteral("1000123"));
                SettingsManager::instance()->loadLocalUserSettings(session);
                EXPECT_EQ(static_cast<bool>(readSetting(SETTING_AllowNonSecureDownloads, session)), c.honoured);
                readSetting(SETTING_AllowNonSecureDownloads, session);
                EXPECT_EQ(warningsNaming(log, QString::fromStdString("/Velmar/local_" + md5 + ".xml")),
                          c.honoured ? 0 : 1);
            },
            "local_" + md5 + ".xml");
    }
}
