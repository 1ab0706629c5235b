// The package protocol's services beside the transfer: one member fetched into a file of the
// caller's choice, whether a path is in the package or still in the job, and the progress report
// with the periodic save of the CRC map.

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"
#include "PackageServerFixture.h"
#include "PackageTestOwner.h"

#include "services/debug/DebugService.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

class PackageSingleTest : public PackageServerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PackageServerTest::SetUp());
        out = dir.filePath("out") + "/";
        ref = dir.filePath("ref").toStdString();
        QDir().mkpath(out);
        ASSERT_TRUE(makeZipTree(zip, ref, generatedTree(12, 5), manifest));
        info = pythonInfoList(zip);
        servePackage();
    }

    // The first non-empty file member stored (method 0) or deflated (8).
    const ZipInfoRecord& member(int method) const
    {
        for (const ZipInfoRecord& record : info)
            if (!record.name.endsWith('/') && record.uncompressedSize > 0 && record.method == method)
                return record;
        static ZipInfoRecord none;
        return none;
    }

    QString out;
    std::string ref;
    std::vector<ZipInfoRecord> info;
    ScopedRangeSessions sessions;
};

TEST_F(PackageSingleTest, StoredAndDeflatedMembersArriveAsTheyWereWritten)
{
    OpenPackageProtocol* protocol = makeProtocol();
    PackageTestOwner owner(protocol);
    owner.initialize(server.url("/Game.zip").toString(), unpack);
    ASSERT_TRUE(owner.waitFor("Initialized")) << owner.log().events().join(' ').toStdString();
    for (const int method : {0, 8}) {
        const ZipInfoRecord& record = member(method);
        ASSERT_FALSE(record.name.isEmpty());
        SCOPED_TRACE(record.name.toStdString());
        const QString target = out + QString::number(method);
        // Asked by another case and separator than the package's.
        const QString asked = record.name.toUpper().replace('/', '\\');
        owner.log().clear();
        protocol->GetSingleFile(asked, target);
        ASSERT_TRUE(owner.waitFor("FileDataReceived") || owner.log().has("Error:"));
        EXPECT_EQ(owner.log().events(), QStringList {QStringLiteral("FileDataReceived:%1,%2").arg(asked, target)});
        EXPECT_EQ(readWholeFile(target.toStdString()), readWholeFile(ref + "/" + record.name.toStdString()));
    }
    onProtocolThread(protocol, [protocol] { EXPECT_EQ(protocol->pendingReads().loadAcquire(), 0); });
    destroyProtocol(protocol);
}

TEST_F(PackageSingleTest, RefusalsAndAFailedMemberAreReportedAndNothingIsAnnounced)
{
    // A copy of the package with one byte of a stored member's data changed: its CRC fails.
    const ZipInfoRecord& stored = member(0);
    QByteArray bytes = readWholeFile(zip);
    const auto* header = reinterpret_cast<const uchar*>(bytes.constData()) + stored.headerOffset;
    const qint64 data = stored.headerOffset + 30 + (header[26] | header[27] << 8) + (header[28] | header[29] << 8);
    bytes[int(data + stored.compressedSize / 2)] = char(bytes[int(data + stored.compressedSize / 2)] ^ 0x5a);
    server.route("GET", "/Bad.zip", rangeHandler(BodySource::bytes(bytes)));

    OpenPackageProtocol* protocol = makeProtocol();
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    protocol->GetSingleFile(stored.name, out + "early");
    ASSERT_TRUE(owner.waitFor("Error:"));
    EXPECT_EQ(owner.log().events(), QStringList {QStringLiteral("Error:%1:0").arg(ContentDownloadError::NotReady)});
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Protocol is not initialized, cannot get single file: ") + stored.name));

    owner.initialize(server.url("/Bad.zip").toString(), unpack);
    ASSERT_TRUE(owner.waitFor("Initialized")) << owner.log().events().join(' ').toStdString();
    const int requests = server.requests().size();
    owner.log().clear();
    protocol->GetSingleFile(QStringLiteral("no/such/file.pak"), out + "none");
    ASSERT_TRUE(owner.waitFor("Error:"));
    EXPECT_EQ(owner.log().events(), QStringList {QStringLiteral("Error:%1:0").arg(ContentDownloadError::ContentInvalid)});
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Couldn't find file: no/such/file.pak")));
    EXPECT_EQ(server.requests().size(), requests);

    owner.log().clear();
    protocol->GetSingleFile(stored.name, out + "bad");
    ASSERT_TRUE(owner.waitFor("Error:"));
    EXPECT_EQ(owner.log().events(), QStringList {QStringLiteral("Error:%1:0").arg(ContentDownloadError::CRCFailed)})
        << "wrong bytes are never announced";
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Unable to unpack single file: ") + stored.name));
    onProtocolThread(protocol, [protocol] { EXPECT_EQ(protocol->pendingReads().loadAcquire(), 0); });
    destroyProtocol(protocol);
}

TEST_F(PackageSingleTest, PathsInThePackageAndInTheJob)
{
    // The tree on disk but one file: the map made at initialisation vouches for the others.
    ASSERT_EQ(runProgram({"cp", "-a", ref + "/.", unpack.toStdString()}), 0);
    const ZipInfoRecord& missing = member(8);
    const ZipInfoRecord& present = member(0);
    const ZipInfoRecord* excluded = nullptr;
    for (const ZipInfoRecord& record : info)
        if (!record.name.endsWith('/') && record.uncompressedSize > 0 && record.name != missing.name
            && record.name != present.name)
            excluded = &record;
    ASSERT_TRUE(excluded);
    ASSERT_TRUE(QFile::remove(unpack + missing.name));

    OpenPackageProtocol* protocol = makeProtocol();
    PackageTestOwner owner(protocol);
    quint32 crc = 1;
    onProtocolThread(protocol, [&] { EXPECT_FALSE(protocol->IsFileInJob(present.name, crc)); });
    EXPECT_EQ(crc, 0u);
    owner.initialize(server.url("/Game.zip").toString(), unpack);
    ASSERT_TRUE(owner.waitFor("Initialized")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [&] {
        protocol->SetExcludes({excluded->name});
        EXPECT_TRUE(protocol->IsPathInPackage(present.name.toLower().replace('/', '\\')));
        EXPECT_TRUE(protocol->IsPathInPackage(QStringLiteral("bin/")));
        EXPECT_FALSE(protocol->IsPathInPackage(QStringLiteral("bin/nothing")));

        struct Case {
            QString path;
            bool inJob;
            quint32 crc;
        };
        const Case cases[] = {
            {missing.name, true, missing.crc}, // no record: still to come
            {present.name.toUpper(), false, present.crc}, // its record has the package's CRC
            {excluded->name, false, 0}, // not included
            {QStringLiteral("bin/"), false, 0}, // a folder
            {QStringLiteral("bin/nothing"), false, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.toStdString());
            crc = 1;
            EXPECT_EQ(protocol->IsFileInJob(c.path, crc), c.inJob);
            EXPECT_EQ(crc, c.crc);
        }
    });
    destroyProtocol(protocol);
}

TEST_F(PackageSingleTest, ProgressWithoutSamplesAndThePeriodicMapSave)
{
    OpenPackageProtocol* protocol = makeProtocol();
    PackageTestOwner owner(protocol);
    owner.initialize(server.url("/Game.zip").toString(), unpack);
    ASSERT_TRUE(owner.waitFor("Initialized"));
    owner.getContentLength();
    ASSERT_TRUE(owner.waitFor("ContentLength:"));
    qint64 compressed = 0;
    for (const ZipInfoRecord& record : info)
        compressed += record.uncompressedSize > 0 ? record.compressedSize : 0; // empty members leave the job

    FreezeTickForTesting(true);
    onProtocolThread(protocol, [&] {
        protocol->SendProgressUpdate();
        // No rate yet: nothing can be said about the time left.
        EXPECT_EQ(owner.log().events().last(), QStringLiteral("TransferProgress:0,%1,0,0").arg(compressed));

        EXPECT_EQ(protocol->lastCrcMapSaveTick(), 0);
        protocol->SaveCRCMapPeriodically(); // the first call of a run only starts the clock
        const qint64 first = protocol->lastCrcMapSaveTick();
        EXPECT_NE(first, 0);
        AdvanceTickForTesting(60000 * 1000LL);
        protocol->SaveCRCMapPeriodically();
        EXPECT_EQ(protocol->lastCrcMapSaveTick(), first) << "not before a full minute has passed";
        AdvanceTickForTesting(1000);
        protocol->SaveCRCMapPeriodically();
        EXPECT_EQ(protocol->lastCrcMapSaveTick(), first + 60001);
    });
    FreezeTickForTesting(false);
    destroyProtocol(protocol);
}

} // namespace
