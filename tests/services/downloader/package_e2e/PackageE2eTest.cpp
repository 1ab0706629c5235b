// A package installed, updated and repaired end to end: a real protocol on its own thread, driven
// as the self-update service drives it, fetching a generated zip from the local range server over
// real download sessions, with the reference tree that the zip was made from as the judge.

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"
#include "PackageTestOwner.h"

#include "services/debug/DebugService.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "tests/services/platform/TelemetryRecorder.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

class PackageE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        Velmar::Services::DebugService::init();
        DownloadService::init();
        UnpackService::init();
        work = dir.filePath("work") + "/";
        unpack = dir.filePath("unpack") + "/";
        ref = dir.filePath("ref");
        QDir().mkpath(work);
        zip = dir.filePath("Game.zip").toStdString();
    }
    void TearDown() override
    {
        UnpackService::release();
        DownloadService::release();
    }

    void makePackage(const std::vector<ZipMember>& members, const ZipOptions& options = {})
    {
        QDir(ref).removeRecursively();
        manifest.clear();
        ASSERT_TRUE(makeZipTree(zip, ref.toStdString(), members, manifest, options));
        zipSize = QFileInfo(QString::fromStdString(zip)).size();
    }
    void serve(HttpTestServer::Handler handler = {})
    {
        server.route("GET", "/Game.zip",
                     handler ? handler : rangeHandler(BodySource::file(QString::fromStdString(zip))));
    }

    OpenPackageProtocol* makeProtocol(bool update = false)
    {
        auto* protocol = new OpenPackageProtocol(QStringLiteral("Game"), work);
        protocol->setGameTitle(QStringLiteral("Game"));
        protocol->SetCrcMapKey(QStringLiteral("game"));
        protocol->SetSkipElevatedFolderCreation(true);
        protocol->SetUpdateFlag(update, false);
        ContentProtocols::RegisterProtocol(protocol);
        onProtocolThread(protocol, [] {});
        return protocol;
    }

    QString url() const { return server.url("/Game.zip").toString(); }

    // Every difference between the unpack folder and the reference tree, as text; empty when equal.
    QStringList differences() const
    {
        QStringList out;
        for (const TreeRecord& record : manifest) {
            const QString path = unpack + record.name;
            if (record.name.endsWith('/')) {
                if (!QFileInfo(path).isDir())
                    out << "missing folder " + record.name;
                continue;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                out << "missing " + record.name;
                continue;
            }
            const QByteArray sha = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
            if (file.size() != record.size || sha != record.sha256)
                out << "differs " + record.name;
        }
        QDirIterator it(unpack, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = QDir(unpack).relativeFilePath(it.next());
            if (name.endsWith("_Pkg_STAGED") || name.endsWith("_stream") || name.contains(".yarroPatch"))
                out << "left over " + name;
        }
        return out;
    }

    QTemporaryDir dir;
    QString work;
    QString unpack;
    QString ref;
    std::string zip;
    qint64 zipSize = 0;
    std::vector<TreeRecord> manifest;
    HttpTestServer server;
};

TEST_F(PackageE2eTest, FreshInstallEqualsTheReferenceAndFetchesEachMemberOnce)
{
    makePackage(generatedTree(120, 5, 3 * 1024 * 1024));
    serve();
    OpenPackageProtocol* protocol = makeProtocol();
    PackageTestOwner owner(protocol);
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
    EXPECT_EQ(differences(), QStringList());
    // The members' bytes went once; the directory reads add a little on top.
    EXPECT_LT(server.totalBytesSent(), zipSize + zipSize / 10);

    // A job already on disk starts and finishes without fetching a member again.
    const qint64 before = server.totalBytesSent();
    owner.log().clear();
    DownloaderTest::LogRecorder logs;
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Finished", 60000)) << owner.log().events().join(',').toStdString();
    EXPECT_TRUE(owner.log().has("Started"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Total requests: 0")));
    EXPECT_LT(server.totalBytesSent() - before, zipSize / 10);
    EXPECT_EQ(differences(), QStringList());
    destroyProtocol(protocol);
}

TEST_F(PackageE2eTest, AnUpdateStaysStagedUntilFinalizeWhichGivesTheNewTreeAndDropsUnusedFiles)
{
    std::vector<ZipMember> v1 = generatedTree(60, 1);
    v1.push_back(zipMember("old/only-in-v1.txt", "text", 300));
    makePackage(v1);
    serve();
    {
        OpenPackageProtocol* protocol = makeProtocol();
        PackageTestOwner owner(protocol);
        owner.install(url(), unpack);
        ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
        destroyProtocol(protocol);
    }
    ASSERT_TRUE(QFileInfo::exists(unpack + "old/only-in-v1.txt"));
    const std::vector<TreeRecord> old = manifest;

    makePackage(generatedTree(60, 2));
    serve();
    OpenPackageProtocol* protocol = makeProtocol(true);
    PackageTestOwner owner(protocol);
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:"));

    // Before Finalize every changed file waits under its staged name; the installed tree is v1's.
    QString changed;
    for (size_t i = 0; i < manifest.size() && changed.isEmpty(); ++i)
        if (!manifest[i].name.endsWith('/') && manifest[i].size > 0 && manifest[i].sha256 != old[i].sha256)
            changed = manifest[i].name;
    ASSERT_FALSE(changed.isEmpty());
    qint64 staged = 0;
    bool isStaged = false;
    onProtocolThread(protocol, [&] {
        staged = protocol->stagedFileCount();
        QString path;
        quint32 crc = 0;
        isStaged = protocol->IsStaged(changed, path, crc);
    });
    EXPECT_GT(staged, 0);
    EXPECT_TRUE(isStaged) << changed.toStdString();
    EXPECT_FALSE(differences().isEmpty());

    owner.finalize();
    ASSERT_TRUE(owner.waitFor("Finalized", 60000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:"));
    EXPECT_EQ(differences(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(unpack + "old/only-in-v1.txt"));
    destroyProtocol(protocol);
}

} // namespace
