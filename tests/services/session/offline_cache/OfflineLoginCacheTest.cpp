// The offline login cache: where the file lies, what it holds at rest, that damage and tampering
// are refused while records without a seal are read, the key and user settings, and the offline sign-in with its
// backup key. (Other accounts against a user's cache: offline_accounts.)

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "helpers/TestEnvironment.h"
#include "services/crypto/CryptoService.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/session/Authentication2.h"
#include "services/session/LoginRegistrationSession.h"
#include "services/session/OfflineLoginCache.h"
#include "services/session/OfflineLoginRecord.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace Velmar::Services;
using namespace Velmar::Services::Session;

namespace {

QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

std::string hex(const QByteArray& bytes)
{
    return bytes.toHex().toStdString();
}

Authentication2 sampleLogin(const QString& yarroId = QStringLiteral("Abc"))
{
    Authentication2 login;
    login.user.userId = 1000000000123;
    login.user.personaId = 77;
    login.user.yarroId = yarroId;
    login.user.country = QStringLiteral("SE");
    login.user.underage = false;
    login.user.dob = QStringLiteral("1990-02-03");
    login.user.email = QStringLiteral("someone@example.com");
    login.user.firstName = QStringLiteral("Some");
    login.user.lastName = QStringLiteral("One");
    return login;
}

// A session whose offline keys the test sets, as a start would.
class OfflineSession : public LoginRegistrationSession {
public:
    void setKeys(const QString& primary, const QString& backup)
    {
        mOfflineKey = primary;
        mBackupOfflineKey = backup;
    }
    const QString& offlineKey() const { return mOfflineKey; }
};

class OfflineCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        writeSetting(SETTING_EnvironmentName, Variant(QStringLiteral("production")));
    }
    void TearDown() override { writeSetting(SETTING_EnvironmentName, Variant(QStringLiteral("production"))); }

    static QString pathOf(const QString& yarroId)
    {
        return offlineLoginCacheFilePath(md5Hex(offlineLoginCanonicalUserId(yarroId)), false);
    }
};

TEST_F(OfflineCache, PathAndCanonicalIdFollowTheEnvironment)
{
    const QString appData = PlatformService::localAppDataPath();
    struct Case {
        QString environment;
        QString yarroId;
        QString expected;
    };
    const Case cases[] = {
        {"production", "Abc", appData + md5Hex("abc") + ".olc"},
        // The folder compares in lower case, the canonical id exactly.
        {"Production", "Abc", appData + md5Hex("abcint") + ".olc"},
        {"QA", "Abc", appData + "qa/" + md5Hex("abcint") + ".olc"},
        {"production", "", appData + md5Hex("") + ".olc"},
        {"QA", "", appData + "qa/" + md5Hex("int") + ".olc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.toStdString() + " " + c.yarroId.toStdString());
        writeSetting(SETTING_EnvironmentName, Variant(c.environment));
        RestTest::LogRecorder log;
        ASSERT_TRUE(storeOfflineLoginInfo("key-path", sampleLogin(c.yarroId)));
        EXPECT_TRUE(QFileInfo::exists(c.expected));
        EXPECT_EQ(pathOf(c.yarroId), c.expected);
        EXPECT_EQ(log.messages(LogError).contains("empty id"), c.yarroId.isEmpty());
        EXPECT_EQ(log.messages(LogError).contains("empty canonical id"), c.yarroId.isEmpty() && c.environment == "production");
    }
}

TEST_F(OfflineCache, EnvironmentNamesThatLeaveTheFolderAreRefused)
{
    for (const char* environment : {"../escape", "..", "a/b", "a\\b"}) {
        SCOPED_TRACE(environment);
        writeSetting(SETTING_EnvironmentName, Variant(QString::fromLatin1(environment)));
        RestTest::ErrorNoticeEvents notices;
        EXPECT_EQ(offlineLoginCacheFilePath(md5Hex("abc"), true), QString());
        EXPECT_FALSE(storeOfflineLoginInfo("key-env", sampleLogin()));
        ASSERT_EQ(notices.events().size(), 1u);
        EXPECT_EQ(notices.events()[0].first, "OLC not open for write");
    }
    EXPECT_FALSE(QFileInfo::exists(PlatformService::localAppDataPath() + "../escape"));
}

TEST_F(OfflineCache, RoundTripKeepsTheSixFieldsOwnerOnlyAndLinksKeyAndUser)
{
    writeSetting(SETTING_EnvironmentName, Variant(QStringLiteral("roundtrip")));
    // Links that earlier versions left in the machine's store, which every account deciphers.
    const auto machineLink = [](const QString& name) {
        return Setting(md5Hex(name), Variant::String, Variant(QStringLiteral("")), Setting::LocalMachine,
                       Setting::ReadWrite, Setting::Encrypted);
    };
    writeSetting(machineLink("abcint"), Variant(QStringLiteral("key-legacy")));
    writeSetting(machineLink("key-legacy"), Variant(QStringLiteral("abcint")));
    // And the cache they left in the shared data folder.
    const QString shared = PlatformService::commonAppDataPath() + "roundtrip/" + md5Hex("abcint") + ".olc";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(shared).absolutePath()));
    writeFile(shared, "old cache");
    ASSERT_TRUE(storeOfflineLoginInfo("key-round", sampleLogin()));
    EXPECT_FALSE(QFileInfo::exists(shared));
    EXPECT_EQ(readSetting(machineLink("abcint")).toString(), "");
    EXPECT_EQ(readSetting(machineLink("key-legacy")).toString(), "");
    EXPECT_EQ(readSetting(machineLink("key-round")).toString(), "");
    struct stat info {};
    ASSERT_EQ(::stat(pathOf("Abc").toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFileInfo(pathOf("Abc")).absolutePath().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Authentication2 read;
    ASSERT_TRUE(retrieveOfflineLoginInfo("ABCInt", "key-round", read));
    const User& expected = sampleLogin().user;
    EXPECT_EQ(read.user.userId, expected.userId);
    EXPECT_EQ(read.user.personaId, expected.personaId);
    EXPECT_EQ(read.user.yarroId, expected.yarroId);
    EXPECT_EQ(read.user.country, expected.country);
    EXPECT_EQ(read.user.underage, expected.underage);
    EXPECT_EQ(read.user.dob, expected.dob);
    EXPECT_TRUE(read.user.email.isEmpty() && read.user.firstName.isEmpty() && read.user.lastName.isEmpty());
    EXPECT_FALSE(read.user.isValid());

    EXPECT_EQ(offlineLoginUserForKey("key-round"), "abcint");
    // A new key for the same user unlinks the old one.
    ASSERT_TRUE(storeOfflineLoginInfo("key-round-2", sampleLogin()));
    EXPECT_EQ(offlineLoginUserForKey("key-round"), "");
    EXPECT_EQ(offlineLoginUserForKey("key-round-2"), "abcint");
    EXPECT_FALSE(retrieveOfflineLoginInfo("abcint", "key-round", read));
    EXPECT_TRUE(retrieveOfflineLoginInfo("abcint", "key-round-2", read));
}

TEST_F(OfflineCache, EmptyKeysAreRefusedAndMissingFilesReported)
{
    RestTest::ErrorNoticeEvents notices;
    Authentication2 login = sampleLogin();
    EXPECT_FALSE(storeOfflineLoginInfo(QByteArray(), login));
    EXPECT_FALSE(retrieveOfflineLoginInfo("abc", QByteArray(), login));
    EXPECT_FALSE(retrieveOfflineLoginInfo("nobody-stored-this", "key", login));
    const auto events = notices.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, "Empty offline cache key for write");
    EXPECT_EQ(events[1].first, "Empty offline cache key for read");
    EXPECT_EQ(events[2].first, "OLC file not exist");
}

// The file deciphers with the standard tool and the key of the documented hash, and holds the
// record in its stream layout; none of the fields is readable in the file itself.
TEST_F(OfflineCache, AtRestTheFileIsTheDocumentedCipherOfTheRecord)
{
    ASSERT_TRUE(storeOfflineLoginInfo("key-rest", sampleLogin()));
    const QString path = pathOf("Abc");
    const QByteArray bytes = readFile(path);
    for (const QString& field : {QStringLiteral("Abc"), QStringLiteral("SE"), QStringLiteral("1990-02-03")}) {
        EXPECT_FALSE(bytes.contains(field.toUtf8()));
        QByteArray utf16;
        for (QChar ch : field)
            utf16.append('\0').append(static_cast<char>(ch.unicode()));
        EXPECT_FALSE(bytes.contains(utf16));
    }

    const QByteArray key = QCryptographicHash::hash(
        "key-rest" + PlatformService::machineHashAsString().toUtf8(), QCryptographicHash::Sha256);
    ASSERT_EQ(offlineLoginCacheKey("key-rest", true), key);
    const std::string script = VelmarTest::makeTempDir() + "/read.py";
    std::ofstream(script) << "import struct, sys\n"
                             "d = sys.stdin.buffer.read()\n"
                             "v, uid = struct.unpack_from('>iQ', d, 0); o = 12\n"
                             "def s(o):\n"
                             "    n, = struct.unpack_from('>I', d, o); o += 4\n"
                             "    return d[o:o+n].decode('utf-16-be'), o + n\n"
                             "yid, o = s(o); c, o = s(o)\n"
                             "u = d[o]; o += 1\n"
                             "pid, = struct.unpack_from('>Q', d, o); o += 8\n"
                             "dob, o = s(o)\n"
                             "n, = struct.unpack_from('>I', d, o)\n"
                             "import hmac, hashlib\n"
                             "k = hmac.new(bytes.fromhex(sys.argv[1]), b'Velmar offline login cache seal', hashlib.sha256).digest()\n"
                             "ok = hmac.new(k, d[:o], hashlib.sha256).digest() == d[o + 4:o + 4 + n]\n"
                             "print(v, uid, yid, c, u, pid, dob, n, len(d) - o - 4 - n, ok)\n";
    const std::string output = ConnectionTest::toolOutput(
        "openssl enc -d -aes-256-ecb -K " + hex(key) + " -in '" + path.toStdString() + "' | "
        + ConnectionTest::python3() + " '" + script + "' " + hex(key));
    // The seal: HMAC-SHA-256 of the fields under a key made from the cache key; nothing follows it.
    EXPECT_EQ(output, "1 1000000000123 Abc SE 0 77 1990-02-03 32 0 True");
}

TEST_F(OfflineCache, DamagedOrAlteredFilesAreRefusedAndTheRecordUntouched)
{
    ASSERT_TRUE(storeOfflineLoginInfo("key-tamper", sampleLogin()));
    const QString path = pathOf("Abc");
    const QByteArray good = readFile(path);
    ASSERT_EQ(good.size() % 16, 0);
    ASSERT_GE(good.size(), 64);

    std::vector<std::pair<std::string, QByteArray>> cases;
    cases.emplace_back("16 bytes cut", good.left(good.size() - 16));
    cases.emplace_back("a block added", good + good.mid(16, 16));
    QByteArray swapped = good;
    swapped.replace(16, 16, good.mid(32, 16)).replace(32, 16, good.mid(16, 16));
    cases.emplace_back("two blocks swapped", swapped);
    for (int i = 0; i < good.size(); ++i) {
        QByteArray changed = good;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        cases.emplace_back("byte " + std::to_string(i) + " changed", changed);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        writeFile(path, c.second);
        Authentication2 read;
        read.user.yarroId = QStringLiteral("untouched");
        read.user.userId = 5;
        EXPECT_FALSE(retrieveOfflineLoginInfo("abc", "key-tamper", read));
        EXPECT_EQ(read.user.yarroId, "untouched");
        EXPECT_EQ(read.user.userId, 5);
    }

    // The same file under another key does not read either.
    writeFile(path, good);
    Authentication2 read;
    EXPECT_FALSE(retrieveOfflineLoginInfo("abc", "key-other", read));
    EXPECT_TRUE(retrieveOfflineLoginInfo("abc", "key-tamper", read));
}

// The plain bytes of a record of an earlier writer: the fields, no seal.
QByteArray unsealedRecord(qint32 version, const User& user)
{
    QByteArray plain;
    QDataStream stream(&plain, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_6);
    stream << version << static_cast<quint64>(user.userId) << user.yarroId << user.country << user.underage
           << static_cast<quint64>(user.personaId) << user.dob;
    return plain;
}

TEST_F(OfflineCache, AnotherVersionFailsTheOfflineSignIn)
{
    ASSERT_TRUE(storeOfflineLoginInfo("key-version", sampleLogin()));
    QByteArray file;
    ASSERT_TRUE(CryptoService::encryptAES(file, unsealedRecord(2, sampleLogin().user),
                                          offlineLoginCacheKey("key-version", true), CryptoService::AES256));
    writeFile(pathOf("Abc"), file);

    RestTest::ErrorNoticeEvents notices;
    OfflineSession session;
    session.setKeys("key-version", QString());
    const SessionError result = session.attemptLoginViaOfflineCache();
    EXPECT_EQ(result.restErrorCode(), 1401);
    EXPECT_EQ(result.errorCode(), 5);
    ASSERT_EQ(notices.events().size(), 1u);
    EXPECT_EQ(notices.events()[0].first, "OLC mismatch version");
}

// Files without a seal, made here with the standard tools in the exact layout of earlier writers:
// AES with the SHA-256 key and the older Blowfish with the SHA-1 key. The file is the account's own
// and so is its key: both sign in with the record they hold.
TEST_F(OfflineCache, FilesWithoutASealAreRead)
{
    const std::string dir = VelmarTest::makeTempDir();
    const std::string plainPath = dir + "/plain";
    {
        // Python writes the layout, so the test does not only read back what its own writer made.
        const std::string script = dir + "/write.py";
        std::ofstream(script) << "import struct, sys\n"
                                 "def s(t):\n"
                                 "    b = t.encode('utf-16-be'); return struct.pack('>I', len(b)) + b\n"
                                 "d = struct.pack('>iQ', 1, 4000000000555) + s('Abc') + s('NO') + b'\\x01'"
                                 " + struct.pack('>Q', 88) + s('2011-12-13')\n"
                                 "open(sys.argv[1], 'wb').write(d)\n";
        ASSERT_EQ(ConnectionTest::toolOutput(ConnectionTest::python3() + " '" + script + "' '" + plainPath + "'"), "");
    }
    User older = sampleLogin().user;
    older.userId = 4000000000555;
    older.country = QStringLiteral("NO");
    older.underage = true;
    older.personaId = 88;
    older.dob = QStringLiteral("2011-12-13");
    ASSERT_EQ(readFile(QString::fromStdString(plainPath)), unsealedRecord(1, older));

    struct Case {
        const char* name;
        std::string command;
    };
    const QByteArray aesKey = offlineLoginCacheKey("key-old", true);
    const QByteArray blowfishKey = CryptoService::padKeyFor(offlineLoginCacheKey("key-old", false),
                                                            CryptoService::Blowfish, CryptoService::CBC);
    const Case cases[] = {
        {"aes", "openssl enc -aes-256-ecb -K " + hex(aesKey)},
        {"blowfish", "openssl enc -provider legacy -provider default -bf-cbc -K " + hex(blowfishKey)
                         + " -iv 59042684051316f3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeOfflineLoginInfo("key-old", sampleLogin());
        const QString path = pathOf("Abc");
        int exitCode = -1;
        VelmarTest::runShell(c.command + " -in '" + plainPath + "' -out '" + path.toStdString() + "'", &exitCode);
        ASSERT_EQ(exitCode, 0);
        const QByteArray old = readFile(path);

        RestTest::ErrorNoticeEvents notices;
        OfflineSession session;
        session.setKeys("key-old", QString());
        const SessionError result = session.attemptLoginViaOfflineCache();
        EXPECT_EQ(result.restErrorCode(), 0);
        EXPECT_EQ(result.errorCode(), 0);
        const User& user = session.authentication2Info().user;
        EXPECT_EQ(user.userId, 4000000000555);
        EXPECT_EQ(user.yarroId, "Abc");
        EXPECT_EQ(user.country, "NO");
        EXPECT_TRUE(user.underage);
        EXPECT_EQ(user.personaId, 88);
        EXPECT_EQ(user.dob, "2011-12-13");
        EXPECT_TRUE(notices.events().empty());

        User read;
        EXPECT_EQ(openOfflineLoginFile(old, aesKey, offlineLoginCacheKey("key-old", false), read),
                  OfflineRecordStatus::Unsealed);
        EXPECT_EQ(read.dob, "2011-12-13");
    }
}

TEST_F(OfflineCache, OfflineSignInFallsBackToTheBackupKeyAndMovesItToThePrimary)
{
    ASSERT_TRUE(storeOfflineLoginInfo("K2", sampleLogin()));

    {
        OfflineSession session;
        session.setKeys("K2", QString());
        EXPECT_EQ(session.attemptLoginViaOfflineCache().restErrorCode(), 0);
        EXPECT_EQ(session.authentication2Info().user.userId, 1000000000123);
        EXPECT_EQ(session.authenticationState(), NotAuthenticated);
    }

    RestTest::LogRecorder log;
    OfflineSession session;
    session.setKeys("K-unknown", "K2");
    EXPECT_EQ(session.attemptLoginViaOfflineCache().restErrorCode(), 0);
    EXPECT_EQ(session.offlineKey(), "K-unknown");
    EXPECT_TRUE(log.messages(LogWarning).contains("Primary offline key was empty."));
    EXPECT_EQ(offlineLoginUserForKey("K-unknown"), "abc");
    EXPECT_EQ(offlineLoginUserForKey("K2"), "");

    // Neither key names a user now that K2 has been unlinked, unless it is the primary.
    OfflineSession failing;
    failing.setKeys("K-other", "K2");
    const SessionError result = failing.attemptLoginViaOfflineCache();
    EXPECT_EQ(result.restErrorCode(), 1401);
    EXPECT_EQ(result.errorCode(), 5);
    // The backup key stays in use after a failure.
    EXPECT_EQ(failing.offlineKey(), "K2");
}

} // namespace
