// The staged files' list that a requester pins on the elevated copy's command line is read only
// where it is the requester's own: root hashes no other file for a caller, so its answer says
// nothing of a file the caller may not read itself.
#include "services/selfupdate/StagedFileList.h"

#include "helpers/ChildProcess.h"
#include "helpers/ProcessState.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/MachineRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Velmar::Services::StagedFileList::loadTrusted;
using Velmar::Services::StagedFileList::ownPath;
using Velmar::Services::StagedFileList::save;

QString digestOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString(64, QLatin1Char('0'));
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// `account`'s list at its place in its own profile, made by that account as its unpack does.
QString listOf(const char* account)
{
    const passwd* entry = ::getpwnam(account);
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(VelmarTest::runInChild(
                  [] {
                      QMap<QString, QByteArray> files;
                      files.insert(QStringLiteral("Velmar.exe"), QByteArray(32, 'x'));
                      return save(files) ? 0 : 1;
                  },
                  entry->pw_uid, entry->pw_gid),
              0);
    const QString users = QString::fromStdString(oslayer::MachineRootPath("C/Users")) + QLatin1Char('/');
    const QString own = ownPath();
    const QString suffix = own.mid(own.indexOf(QLatin1Char('/'), users.size()));
    return users + QLatin1String(account) + suffix;
}

// One run of the case below with the requester named as `statement` says.
void readsOnlyTheRequestersList(const char* statement)
{
    VelmarTest::ScopedMachineRoot root;
    // The accounts reach the machine as on any machine.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const VelmarTest::ScopedEnvironmentVariable launcher(statement, std::to_string(VelmarTest::nobodyUid()));
    const QString nobodys = listOf("nobody");
    const QString daemons = listOf("daemon");
    const QString secret = QString::fromStdString(VelmarTest::makeTempDir("secret") + "/shadow");
    std::ofstream(secret.toStdString()) << "root's own\n";
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);

    struct Case {
        const char* name;
        std::function<QString()> arrange; // the path pinned
        bool taken;
    };
    const Case cases[] = {
        {"the requester's own list", [&] { return nobodys; }, true},
        {"a file of root's", [&] { return secret; }, false},
        {"another account's own list", [&] { return daemons; }, false},
        {"the requester's list place, a link to root's file",
         [&] {
             const QByteArray place = QFile::encodeName(nobodys);
             EXPECT_EQ(VelmarTest::runAsNobody([&] {
                           return ::unlink(place.constData()) == 0 &&
                                          ::symlink(QFile::encodeName(secret).constData(), place.constData()) == 0
                                      ? 0
                                      : 1;
                       }),
                       0);
             return nobodys;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.arrange();
        const QString digest = digestOfFile(path);
        for (const QString& pinned : {digest, QString(64, QLatin1Char('a'))}) {
            QHash<QString, QByteArray> hashes;
            QString why;
            EXPECT_EQ(loadTrusted(pinned + QLatin1Char(':') + path, hashes, why), c.taken && pinned == digest)
                << why.toStdString();
            if (!c.taken)
                EXPECT_FALSE(why.contains(QStringLiteral("is not the one the requester named"))) << why.toStdString();
        }
    }
}

} // namespace

// Root runs for nobody (as the sudo rule states it, or as the service that started root's copy for
// nobody names it): nobody's own list is taken; a file of root's, another account's list, and
// nobody's list place made a link to root's file are refused alike, whether or not the digest the
// caller pinned is the file's.
TEST(StagedFileList, RootReadsAPinnedListOnlyWhereItIsTheRequestersOwn)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root";
    for (const char* statement : {"SUDO_UID", "VELMAR_REQUESTER_UID"}) {
        SCOPED_TRACE(statement);
        readsOnlyTheRequestersList(statement);
    }
}
