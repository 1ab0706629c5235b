// One account's offline login cache and its key against another account of the same machine:
// nobody signs in online once and offline in later processes; daemon can neither read nobody's
// key nor put a record of its choice in front of nobody's offline sign-in. Each side is a process
// of its own account with a settings manager of its own; the test process itself loads none.

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/MachineRoot.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/session/Authentication2.h"
#include "services/session/LoginRegistrationSession.h"
#include "services/session/OfflineLoginCache.h"
#include "services/session/OfflineLoginRecord.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Velmar::Services;
using namespace Velmar::Services::Session;

namespace {

const QByteArray kNobodysKey = "key-of-nobody";

QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

uid_t daemonUid()
{
    const passwd* pw = ::getpwnam("daemon");
    return pw ? pw->pw_uid : 1;
}

gid_t daemonGid()
{
    const passwd* pw = ::getpwnam("daemon");
    return pw ? pw->pw_gid : 1;
}

Authentication2 nobodysLogin()
{
    Authentication2 login;
    login.user.userId = 1000000000123;
    login.user.personaId = 77;
    login.user.yarroId = QStringLiteral("Victim");
    login.user.country = QStringLiteral("SE");
    login.user.dob = QStringLiteral("1990-02-03");
    return login;
}

class OfflineSession : public LoginRegistrationSession {
public:
    void setKeys(const QString& primary, const QString& backup)
    {
        mOfflineKey = primary;
        mBackupOfflineKey = backup;
    }
};

// A machine root prepared by root, which every account reaches, with the product's data folder
// open to all as the setup leaves it.
class SharedMachine {
public:
    SharedMachine() : mRoot(VelmarTest::makeSharedTempDir() + "/machine")
    {
        const int prepared = VelmarTest::runInChild([this] {
            setenv("VELMAR_MACHINE_ROOT", mRoot.c_str(), 1);
            if (oslayer::PrepareMachineRoot() != oslayer::ERROR_SUCCESS)
                return 1;
            // The settings' folder and the program's own data folder.
            for (const QString& name : {QStringLiteral("Velmar"), QCoreApplication::applicationName()}) {
                const std::string data = mRoot + "/C/ProgramData/" + name.toStdString();
                if (::mkdir(data.c_str(), 0777) != 0 || ::chmod(data.c_str(), 0777) != 0)
                    return 2;
            }
            return 0;
        });
        EXPECT_EQ(prepared, 0);
    }

    // Runs `body` in a process of `uid`/`gid` on this machine, with the settings and identity
    // loaded as a program of that account loads them; the body's own assertions count.
    void as(uid_t uid, gid_t gid, const std::function<void()>& body) const
    {
        VelmarTest::expectPassInChild(
            [&] {
                setenv("VELMAR_MACHINE_ROOT", mRoot.c_str(), 1);
                SettingsManager::init(QString());
                PlatformService::init();
                body();
                SettingsManager::free();
            },
            uid, gid);
    }
    void asNobody(const std::function<void()>& body) const { as(VelmarTest::nobodyUid(), VelmarTest::nobodyGid(), body); }
    void asDaemon(const std::function<void()>& body) const { as(daemonUid(), daemonGid(), body); }

    std::string profileOf(const char* user) const { return mRoot + "/C/Users/" + user; }
    std::string at(const std::string& sub) const { return mRoot + "/" + sub; }

private:
    std::string mRoot;
};

// Where nobody's cache lies, as nobody's own program names it.
QString cachePathOf(const QString& yarroId)
{
    return offlineLoginCacheFilePath(md5Hex(offlineLoginCanonicalUserId(yarroId)), false);
}

// The cache folder of a profile: the program's own folder in the profile's local application data.
QString cacheFolderIn(const QString& profile)
{
    return profile + "/AppData/Local/" + QCoreApplication::applicationName();
}

} // namespace

TEST(OfflineAccounts, AnotherAccountNeitherReadsTheKeyNorForgesTheRecord)
{
    ASSERT_EQ(::geteuid(), 0u) << "the accounts are played by root's children";
    const SharedMachine machine;

    // nobody signs in online: the cache and the links go to nobody's own profile.
    machine.asNobody([&] {
        ASSERT_TRUE(storeOfflineLoginInfo(kNobodysKey, nobodysLogin()));
        const QString cache = cachePathOf("Victim");
        EXPECT_TRUE(cache.startsWith(QString::fromStdString(machine.profileOf("nobody")) + "/")) << cache.toStdString();
        EXPECT_EQ(offlineLoginUserForKey(QString::fromUtf8(kNobodysKey)), "victim");
    });
    // The paths as nobody's program names them (the same text in every process of nobody's).
    const QString profile = QString::fromStdString(machine.profileOf("nobody"));
    const QString nobodysStore = profile + "/AppData/Roaming/Velmar/local.xml";
    const QString nobodysCache = cacheFolderIn(profile) + "/" + md5Hex("victim") + ".olc";
    ASSERT_TRUE(QFileInfo(nobodysCache).isFile());
    ASSERT_TRUE(QFileInfo(nobodysStore).isFile());
    struct stat st {};
    ASSERT_EQ(::stat(profile.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    for (const QString& file : {nobodysCache, nobodysStore}) {
        ASSERT_EQ(::stat(file.toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_uid, VelmarTest::nobodyUid());
        EXPECT_EQ(st.st_mode & 077, 0u) << file.toStdString();
    }
    // The machine's store, which every account reads and deciphers, holds no link of nobody's.
    const QByteArray machineStore = readFile(QString::fromStdString(machine.at("C/ProgramData/Velmar/local.xml")));
    EXPECT_FALSE(machineStore.contains(md5Hex("victim").toLatin1()));
    EXPECT_FALSE(machineStore.contains(md5Hex(QString::fromUtf8(kNobodysKey)).toLatin1()));
    const QByteArray honest = readFile(nobodysCache);

    // daemon tries: nobody's files do not open, no store of daemon's leads from the key to nobody,
    // and a record sealed under nobody's key (as though daemon had learnt it) lands nowhere that
    // nobody reads.
    machine.asDaemon([&] {
        for (const QString& file : {nobodysCache, nobodysStore}) {
            EXPECT_EQ(::open(file.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC), -1) << file.toStdString();
            EXPECT_EQ(errno, EACCES);
        }
        EXPECT_EQ(::open(nobodysCache.toLocal8Bit().constData(), O_WRONLY | O_TRUNC | O_CLOEXEC), -1);
        EXPECT_EQ(offlineLoginUserForKey(QString::fromUtf8(kNobodysKey)), "");

        Authentication2 forged = nobodysLogin();
        forged.user.userId = 666;
        const QByteArray file = sealOfflineLoginFile(forged.user, offlineLoginCacheKey(kNobodysKey, true));
        ASSERT_FALSE(file.isEmpty());
        // Where the cache of every account used to lie, and where daemon's own would.
        const QString shared = PlatformService::commonAppDataPath() + md5Hex("victim") + ".olc";
        QFile planted(shared);
        EXPECT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write(file);
        planted.close();
        EXPECT_NE(cachePathOf("Victim"), nobodysCache);
        EXPECT_TRUE(storeOfflineLoginInfo(kNobodysKey, forged));
    });
    EXPECT_EQ(readFile(nobodysCache), honest);

    // nobody's next process signs in offline as nobody's own user, not daemon's.
    machine.asNobody([&] {
        OfflineSession session;
        session.setKeys(QString::fromUtf8(kNobodysKey), QString());
        EXPECT_EQ(session.attemptLoginViaOfflineCache().restErrorCode(), 0);
        EXPECT_EQ(session.authentication2Info().user.userId, 1000000000123);
        EXPECT_EQ(session.authentication2Info().user.yarroId, "Victim");
    });
}

// A write that cannot replace the cache leaves the old one whole; in nobody's own folder the
// same write goes through. Only the folder's mode differs between the rows.
TEST(OfflineAccounts, FailedWriteKeepsTheOldCache)
{
    ASSERT_EQ(::geteuid(), 0u);
    const SharedMachine machine;
    machine.asNobody([] { ASSERT_TRUE(storeOfflineLoginInfo("key-ro", nobodysLogin())); });
    const QString folder = cacheFolderIn(QString::fromStdString(machine.profileOf("nobody")));
    const QString cache = folder + "/" + md5Hex("victim") + ".olc";
    struct Case {
        unsigned folderMode;
        bool written;
    };
    for (const Case c : {Case{0500, false}, Case{0700, true}}) {
        SCOPED_TRACE(c.folderMode);
        ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), c.folderMode), 0);
        const QByteArray before = readFile(cache);
        ASSERT_FALSE(before.isEmpty());
        machine.asNobody([&] {
            Authentication2 changed = nobodysLogin();
            changed.user.country = QStringLiteral("NO");
            EXPECT_EQ(storeOfflineLoginInfo("key-ro", changed), c.written);
        });
        EXPECT_EQ(readFile(cache) != before, c.written);
    }
}
