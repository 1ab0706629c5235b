// The package utilities against real zips (python's zipfile) served by the range server on
// loopback and read from disk: how the directory is fetched (the server's request log is the
// witness), what is refused before a package is saved, and what preallocation makes.

#include "ChannelRangeSession.h"
#include "DownloaderTestSupport.h"

#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/downloader/Parameterizer.h"
#include "services/downloader/source/protocols/ContentProtocolUtilities.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/escalation/CommandError.h"
#include "services/log/LogMsgType.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using DownloaderTest::ChannelRangeSession;
using Velmar::Services::LogMsgType;

namespace {

struct Fetch {
    bool ok = false;
    int discCount = -1;
    DownloadErrorInfo error;
    QList<QByteArray> ranges; // the Range headers the server saw, in order
};

Fetch fetchDirectory(const QString& url, qint64 length, PackageFile& package, HttpTestServer* server = nullptr)
{
    Fetch result;
    ChannelRangeSession session(url);
    QAtomicInt pending;
    result.ok = ContentProtocolUtilities::ReadZipCentralDirectory(&session, length, QStringLiteral("T"),
                                                                  QStringLiteral("P1"), package, result.discCount,
                                                                  result.error, &pending);
    EXPECT_EQ(pending.loadAcquire(), 0);
    EXPECT_EQ(session.openRequests(), 0);
    if (server)
        for (const HttpRequest& request : server->requests())
            result.ranges.append(request.header("Range"));
    return result;
}

void expectListingOf(const std::string& zip, const PackageFile& package)
{
    const std::vector<ZipInfoRecord> python = pythonInfoList(zip);
    ASSERT_EQ(size_t(package.GetEntries().size()), python.size());
    for (const ZipInfoRecord& record : python) {
        const PackageFileEntry* entry = package.GetEntry(record.name, true);
        ASSERT_NE(entry, nullptr) << record.name.toStdString();
        EXPECT_EQ(entry->GetFileCRC(), record.crc);
        EXPECT_EQ(entry->GetOffsetToHeader(), record.headerOffset);
        if (!entry->IsDirectory()) {
            EXPECT_EQ(entry->GetCompressedSize(), record.compressedSize);
            EXPECT_EQ(entry->GetUncompressedSize(), record.uncompressedSize);
        }
        EXPECT_EQ(entry->GetCompressionMethod(), record.method);
    }
}

class ProtocolUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
    }
    QTemporaryDir dir;
    std::string zipPath(const char* name) const { return dir.filePath(QLatin1String(name)).toStdString(); }
    qint64 sizeOf(const std::string& path) const { return QFileInfo(QString::fromStdString(path)).size(); }
};

TEST_F(ProtocolUtilitiesTest, SmallPackageAsksForItsLastHalfFirst)
{
    const std::string zip = zipPath("small.zip");
    ASSERT_TRUE(makeZip(zip, {zipMember("a", "bytes", 0, 0)}));
    ASSERT_EQ(sizeOf(zip), 100);
    HttpTestServer server;
    server.route("GET", "/small.zip", rangeHandler(BodySource::file(QString::fromStdString(zip))));

    PackageFile package;
    const Fetch fetch = fetchDirectory(server.url("/small.zip").toString(), 100, package, &server);
    ASSERT_TRUE(fetch.ok);
    ASSERT_FALSE(fetch.ranges.isEmpty());
    EXPECT_EQ(fetch.ranges.first(), QByteArray("bytes=50-99"));
    EXPECT_EQ(fetch.discCount, 1);
    expectListingOf(zip, package);
}

TEST_F(ProtocolUtilitiesTest, DistantDirectoryTakesExactlyTwoRequests)
{
    // About 200 KiB of directory records, each with a long name.
    std::vector<ZipMember> members;
    for (int i = 0; i < 820; ++i)
        members.push_back(zipMember(
            QStringLiteral("folder/%1-%2").arg(i, 4, 10, QLatin1Char('0')).arg(QString(200, 'n')).toStdString(), "bytes",
            0, 0));
    const std::string zip = zipPath("wide.zip");
    ASSERT_TRUE(makeZip(zip, members));
    const qint64 length = sizeOf(zip);
    const QByteArray bytes = readWholeFile(zip);
    const qint64 directoryOffset = qFromLittleEndian<quint32>(bytes.constData() + length - 22 + 16);
    ASSERT_GT(length - directoryOffset, 200 * 1024 - 8192);

    HttpTestServer server;
    server.route("GET", "/wide.zip", rangeHandler(BodySource::file(QString::fromStdString(zip))));
    PackageFile package;
    const Fetch fetch = fetchDirectory(server.url("/wide.zip").toString(), length, package, &server);
    ASSERT_TRUE(fetch.ok);
    ASSERT_EQ(fetch.ranges.size(), 2);
    EXPECT_EQ(fetch.ranges[0], QStringLiteral("bytes=%1-%2").arg(length - 8192).arg(length - 1).toLatin1());
    EXPECT_EQ(fetch.ranges[1], QStringLiteral("bytes=%1-%2").arg(directoryOffset).arg(length - 8192 - 1).toLatin1());
    expectListingOf(zip, package);
}

TEST_F(ProtocolUtilitiesTest, Zip64AndFileSourcesReadAsPythonListsThem)
{
    const std::string zip = zipPath("z64.zip");
    ZipOptions options;
    options.forceZip64 = true;
    ASSERT_TRUE(makeZip(zip, {zipMember("Bin/", "bytes", 0, 0), zipMember("Bin/App.exe", "random", 70000),
                              zipMember(u8"Données/é.txt", "text", 3000)},
                        options));
    HttpTestServer server;
    server.route("GET", "/z64.zip", rangeHandler(BodySource::file(QString::fromStdString(zip))));
    PackageFile overHttp;
    ASSERT_TRUE(fetchDirectory(server.url("/z64.zip").toString(), sizeOf(zip), overHttp).ok);
    expectListingOf(zip, overHttp);

    PackageFile fromDisk;
    const QString url = QUrl::fromLocalFile(QString::fromStdString(zip)).toString();
    ASSERT_TRUE(url.startsWith(QStringLiteral("file:///")));
    ASSERT_TRUE(fetchDirectory(url, sizeOf(zip), fromDisk).ok);
    expectListingOf(zip, fromDisk);
}

TEST_F(ProtocolUtilitiesTest, TinyCorruptPackageIsReportedWithItsBytes)
{
    QByteArray junk;
    for (int i = 0; i < 1500; ++i)
        junk.append(char((i * 131 + 7) & 0xFF));
    HttpTestServer server;
    server.route("GET", "/junk.zip", rangeHandler(BodySource::bytes(junk)));
    DownloaderTest::LogRecorder log;
    PackageFile package;
    const Fetch fetch = fetchDirectory(server.url("/junk.zip").toString(), junk.size(), package, &server);
    EXPECT_FALSE(fetch.ok);
    EXPECT_EQ(fetch.error.type, ContentDownloadError::ZipContentInvalid);
    EXPECT_TRUE(log.anyContains(QStringLiteral("Zip Directory Raw data: [1500][") + QString::fromLatin1(junk.toBase64())
                                + QStringLiteral("]")));
    EXPECT_TRUE(log.anyContains(QStringLiteral("No central directory found.  Content length: 1500")));
    EXPECT_EQ(fetch.ranges.first(), QByteArray("bytes=750-1499"));

    // Beyond 2048 bytes the bytes stay out of the log.
    const QByteArray bigJunk = junk.repeated(2);
    server.route("GET", "/big.zip", rangeHandler(BodySource::bytes(bigJunk)));
    DownloaderTest::LogRecorder quiet;
    PackageFile other;
    EXPECT_FALSE(fetchDirectory(server.url("/big.zip").toString(), bigJunk.size(), other).ok);
    EXPECT_FALSE(quiet.anyContains(QStringLiteral("Zip Directory Raw data")));
}

TEST_F(ProtocolUtilitiesTest, FailedRequestPutsItsErrorIntoTheRecord)
{
    HttpTestServer server; // no route: every request gets 404
    PackageFile package;
    const Fetch fetch = fetchDirectory(server.url("/gone.zip").toString(), 5000, package, &server);
    EXPECT_FALSE(fetch.ok);
    EXPECT_EQ(fetch.error.type, ContentDownloadError::HttpError);
    EXPECT_EQ(fetch.error.code, 404);
    EXPECT_EQ(fetch.ranges.size(), 1);
}

// A package of entries given as manifest lines.
bool loadEntries(PackageFile& package, const QString& path,
                 const QList<QList<QPair<QString, QString>>>& entries)
{
    QString text = QStringLiteral("?crc=0\n");
    for (const auto& items : entries) {
        Parameterizer p;
        const QList<QPair<QString, QString>> defaults = {{"head", "0"}, {"data", "0"}, {"len", "0"}, {"ulen", "0"},
                                                         {"dir", "0"},  {"ver", "0"},  {"disc", "0"}, {"compression", "0"}};
        for (const auto& item : defaults + items)
            p.SetString(item.first, item.second, false);
        QString line;
        p.GetPackedParameterString(line, QString());
        text += line + QLatin1Char('\n');
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
    file.close();
    return package.LoadFromManifest(path);
}

TEST_F(ProtocolUtilitiesTest, VerifyRefusesNamesThatLeaveTheFolder)
{
    const QString unpack = dir.filePath("unpack") + QLatin1Char('/');
    const QString names[] = {"../x", "a/../../x", "/abs", "C:\\x", "\\\\srv\\x", QStringLiteral("a") + QChar(0) + "b",
                             "a/./../../x"};
    for (const QString& name : names) {
        PackageFile package;
        ASSERT_TRUE(loadEntries(package, dir.filePath("m.pkg"), {{{"name", "ok.txt"}}, {{"name", name}, {"head", "10"}}}))
            << name.toStdString();
        DownloaderTest::LogRecorder log;
        EXPECT_FALSE(ContentProtocolUtilities::VerifyPackageFile(unpack, 100, "T", "P1", package)) << name.toStdString();
        EXPECT_TRUE(log.anyContains(QStringLiteral("is invalid (not a subdir of the unpack dir)")));
    }
    PackageFile fine;
    ASSERT_TRUE(loadEntries(fine, dir.filePath("m.pkg"), {{{"name", "a/b/c.txt"}}, {{"name", "d/"}, {"dir", "1"}}}));
    EXPECT_TRUE(ContentProtocolUtilities::VerifyPackageFile(unpack, 100, "T", "P1", fine));
}

TEST_F(ProtocolUtilitiesTest, VerifyRefusesDataThatRunsIntoTheNextMember)
{
    const QString unpack = dir.filePath("unpack") + QLatin1Char('/');
    struct Case {
        const char* what;
        qint64 firstLength;
        qint64 contentLength;
        bool verified;
        bool passes;
    };
    // The first member's data starts at 40; the second member's header is at 100 and its data
    // at 140 for 20 bytes.
    const Case cases[] = {
        {"fits", 60, 160, true, true},
        {"overlaps the next header", 61, 160, true, false},
        {"last runs past the content", 60, 159, true, false},
        {"unverified offsets are not judged", 61, 160, false, true},
    };
    for (const Case& c : cases) {
        PackageFile package;
        const QString ver = c.verified ? "1" : "0";
        ASSERT_TRUE(loadEntries(package, dir.filePath("m.pkg"),
                                {{{"name", "a"}, {"head", "1"}, {"data", "40"}, {"len", QString::number(c.firstLength)}, {"ver", ver}},
                                 {{"name", "b"}, {"head", "100"}, {"data", "140"}, {"len", "20"}, {"ver", ver}}}));
        DownloaderTest::LogRecorder log;
        EXPECT_EQ(ContentProtocolUtilities::VerifyPackageFile(unpack, c.contentLength, "T", "P1", package), c.passes)
            << c.what;
        EXPECT_EQ(log.anyContains(QStringLiteral("has invalid offsets")), !c.passes) << c.what;
    }
}

TEST_F(ProtocolUtilitiesTest, MembersWithDataDescriptorsAreNotTakenAsVerified)
{
    const std::string zip = zipPath("streamed.zip");
    ZipOptions options;
    options.streamed = true;
    ASSERT_TRUE(makeZip(zip, {zipMember("a.txt", "text", 5000), zipMember("b.bin", "random", 300)}, options));
    PackageFile package;
    ASSERT_TRUE(fetchDirectory(QUrl::fromLocalFile(QString::fromStdString(zip)).toString(), sizeOf(zip), package).ok);
    for (const PackageFileEntry* entry : package.GetEntries())
        EXPECT_FALSE(entry->IsDataOffsetVerified()) << entry->GetFileName().toStdString();

    PackageFile plain;
    const std::string plainZip = zipPath("plain.zip");
    ASSERT_TRUE(makeZip(plainZip, {zipMember("a.txt", "text", 5000)}));
    ASSERT_TRUE(fetchDirectory(QUrl::fromLocalFile(QString::fromStdString(plainZip)).toString(), sizeOf(plainZip), plain).ok);
    EXPECT_TRUE(plain.GetEntries().first()->IsDataOffsetVerified());
}

TEST_F(ProtocolUtilitiesTest, PreallocationMakesOnlyEmptyFilesAndRecordsEachOnce)
{
    const QString root = dir.filePath("root") + QLatin1Char('/');
    PackageFile package;
    ASSERT_TRUE(loadEntries(package, dir.filePath("m.pkg"),
                            {{{"name", "empty.txt"}, {"crc", "0"}},
                             {{"name", "sub/deeper/zero.dat"}, {"head", "10"}},
                             {{"name", "sub/data.bin"}, {"head", "20"}, {"ulen", "5"}, {"len", "5"}, {"crc", "7"}},
                             {{"name", "folder/"}, {"head", "30"}, {"dir", "1"}},
                             {{"name", "skipped/zero"}, {"head", "40"}}}));
    package.GetEntry("skipped/zero", true)->SetIncluded(false);
    package.SetDestination(root);
    QDir().mkpath(root + "sub/deeper");
    QFile existing(root + "sub/deeper/zero.dat");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("kept");
    existing.close();
    existing.setPermissions(QFileDevice::ReadOwner);

    CRCMap* map = CRCMapFactory::instance()->getCRCMap(dir.filePath("map.crc"));
    map->AddModify("empty.txt", 0, 0, "cid");
    map->SetJobId("empty.txt", "old-job");
    ASSERT_TRUE(ContentProtocolUtilities::PreallocateFiles(package, *map, "cid", QString(), "job", true));

    EXPECT_TRUE(QFileInfo(root + "empty.txt").isFile());
    EXPECT_EQ(QFileInfo(root + "empty.txt").size(), 0);
    EXPECT_EQ(readWholeFile((root + "sub/deeper/zero.dat").toStdString()), QByteArray("kept"));
    EXPECT_TRUE(QFileInfo(root + "sub/deeper/zero.dat").permissions() & QFileDevice::WriteOwner);
    EXPECT_FALSE(QFileInfo(root + "sub/data.bin").exists());
    EXPECT_TRUE(QFileInfo(root + "folder").isDir());
    EXPECT_FALSE(QFileInfo(root + "skipped").exists());
    EXPECT_EQ(map->GetCRC("empty.txt").jobid, QStringLiteral("old-job")); // already recorded
    EXPECT_EQ(map->GetCRC("sub/deeper/zero.dat").jobid, QStringLiteral("job"));
    EXPECT_FALSE(map->Contains("sub/data.bin"));
    CRCMapFactory::instance()->releaseCRCMap(map);
}

TEST_F(ProtocolUtilitiesTest, PreallocationFollowsNoLinkOutOfTheFolder)
{
    const QString root = dir.filePath("root") + QLatin1Char('/');
    const QString outside = dir.filePath("outside");
    QDir().mkpath(root);
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::link(outside, root + "linked"));
    PackageFile package;
    ASSERT_TRUE(loadEntries(package, dir.filePath("m.pkg"), {{{"name", "linked/zero.dat"}}}));
    package.SetDestination(root);
    CRCMap* map = CRCMapFactory::instance()->getCRCMap(dir.filePath("map2.crc"));
    EXPECT_FALSE(ContentProtocolUtilities::PreallocateFiles(package, *map, "cid", QString(), "job", true));
    EXPECT_FALSE(QFileInfo(outside + "/zero.dat").exists());

    PackageFile climbing;
    ASSERT_TRUE(loadEntries(climbing, dir.filePath("m.pkg"), {{{"name", "../escape.dat"}}}));
    climbing.SetDestination(root);
    EXPECT_FALSE(ContentProtocolUtilities::PreallocateFiles(climbing, *map, "cid", QString(), "job", true));
    EXPECT_FALSE(QFileInfo(dir.filePath("escape.dat")).exists());
    CRCMapFactory::instance()->releaseCRCMap(map);
}

TEST(CommandErrors, MapToPackageErrors)
{
    using namespace Velmar::Escalation;
    const std::pair<int, qint32> table[] = {
        {kCommandErrorNone, 0},
        {kCommandErrorProcessExecutionFailure, ContentDownloadError::EscalationFailureUnknown},
        {kCommandErrorNotElevatedUser, ContentDownloadError::EscalationFailureAdminRequired},
        {kCommandErrorUserCancelled, ContentDownloadError::EscalationFailureUserCancelled},
        {kCommandErrorUACTimedOut, ContentDownloadError::EscalationFailureUACTimedOut},
        {kCommandErrorUACRequestAlreadyPending, ContentDownloadError::EscalationFailureUACRequestAlreadyPending},
        {kCommandErrorCommandFailed, 0x12345},
        {kCommandErrorUnknown, ContentDownloadError::EscalationFailureUnknown},
        {kCommandErrorNoResponse, ContentDownloadError::EscalationFailureUnknown},
        {99, ContentDownloadError::EscalationFailureUnknown},
    };
    for (const auto& row : table)
        EXPECT_EQ(CommandErrorToContentDownloadError(row.first, 0x12345), row.second) << row.first;
}

TEST(CreateDirectoryAllAccess, EmptyPathFailsWithoutAskingTheService)
{
    DownloaderTest::LogRecorder log;
    int command = -1;
    int system = -1;
    EXPECT_EQ(ContentProtocolUtilities::CreateDirectoryAllAccess(QString(), &command, &system),
              ContentDownloadError::ContentFolderError);
    EXPECT_EQ(command, 0);
    EXPECT_EQ(system, 0);
    EXPECT_TRUE(log.anyContains(QStringLiteral("CreateDirectoryAllAccess called with empty directory.")));
    EXPECT_FALSE(log.anyContains(QStringLiteral("Elevation requested.")));
}

} // namespace
