// The package protocol's transfer start: Start's refusals, the unpack folder, the job built from
// the package against what is on disk, and one request per member over the member's exact range.
// The sessions here are synchronous range readers: requests are created and never run, so the job
// and its requests are seen exactly as issued.

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"
#include "PackageServerFixture.h"
#include "PackageTestOwner.h"

#include "services/debug/DebugService.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/IDownloadRequest.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

// The data offset of the member whose local header is at `header`, from the archive's bytes.
qint64 dataOffsetOf(const QByteArray& zip, qint64 header)
{
    const auto* bytes = reinterpret_cast<const uchar*>(zip.constData()) + header;
    return header + 30 + qFromLittleEndian<quint16>(bytes + 26) + qFromLittleEndian<quint16>(bytes + 28);
}

class PackageTransferTest : public PackageServerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PackageServerTest::SetUp());
        ref = dir.filePath("ref").toStdString();
        ASSERT_TRUE(makeZipTree(zip, ref, generatedTree(40, 3), manifest));
        info = pythonInfoList(zip);
        servePackage();
    }

    // Waits until the run's requests are issued. Started comes first, and the issue loop may wait
    // on a synchronous read of a local header, during which the protocol's thread runs other calls.
    static bool waitIssued(OpenPackageProtocol* protocol, const LogRecorder& logs)
    {
        QDeadlineTimer deadline(30000);
        while (!logs.anyContains(QStringLiteral("Total requests: "))) {
            if (deadline.hasExpired())
                return false;
            onProtocolThread(protocol, [] {});
        }
        // Nothing after that line waits: the next call runs once the issue has ended.
        onProtocolThread(protocol, [] {});
        return true;
    }

    // Files of the package that hold bytes.
    int nonEmptyFiles() const
    {
        int n = 0;
        for (const TreeRecord& record : manifest)
            n += !record.name.endsWith('/') && record.size > 0 ? 1 : 0;
        return n;
    }

    std::string ref;
    std::vector<ZipInfoRecord> info;
    ScopedRangeSessions sessions;
};

TEST_F(PackageTransferTest, StartIsRefusedBeforeInitialisationAndWhileRunning)
{
    OpenPackageProtocol* protocol = makeProtocol();
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.start();
    ASSERT_TRUE(owner.waitFor("Error:"));
    EXPECT_EQ(owner.log().events(), QStringList {QStringLiteral("Error:%1:0").arg(ContentDownloadError::CommandInvalid)});
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Can't start.  Protocol not ready.")));

    owner.log().clear();
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    owner.start();
    onProtocolThread(protocol, [] {}); // the second Start has run
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Can't start.  Protocol already running.")));
    EXPECT_EQ(owner.log().count("Started"), 1);
    EXPECT_FALSE(owner.log().has("Error:"));
    destroyProtocol(protocol);
}

TEST_F(PackageTransferTest, AFreshJobRequestsEachMemberOverItsExactRange)
{
    OpenPackageProtocol* protocol = makeProtocol();
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    ASSERT_TRUE(waitIssued(protocol, logs));
    EXPECT_FALSE(owner.log().has("Error:"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Total requests: %1").arg(nonEmptyFiles())));
    // Folders and empty files are made before any byte arrives.
    for (const TreeRecord& record : manifest) {
        const QFileInfo made(unpack + record.name);
        if (record.name.endsWith('/'))
            EXPECT_TRUE(made.isDir()) << record.name.toStdString();
        else if (record.size == 0)
            EXPECT_TRUE(made.isFile() && made.size() == 0) << record.name.toStdString();
    }

    const QByteArray bytes = readWholeFile(zip);
    onProtocolThread(protocol, [&] {
        ASSERT_EQ(protocol->requestMetadata().size(), nonEmptyFiles());
        qint64 total = 0;
        for (const ZipInfoRecord& member : info) {
            if (member.name.endsWith('/') || member.uncompressedSize == 0)
                continue;
            SCOPED_TRACE(member.name.toStdString());
            PackageFileEntry* entry = protocol->package()->GetEntry(member.name, true);
            ASSERT_TRUE(entry);
            const auto& meta = protocol->entryMetadata()[entry];
            // Not an update, not ".exe": written in place; ".exe" is staged (case-sensitive).
            EXPECT_EQ(meta.staged, member.name.endsWith(".exe"));
            EXPECT_EQ(meta.name, meta.staged ? member.name + "_Pkg_STAGED" : member.name);
            ASSERT_TRUE(protocol->requestMetadata().contains(meta.requestId));
            const auto& request = protocol->requestMetadata()[meta.requestId];
            IDownloadRequest* range = protocol->session()->getRequest(meta.requestId);
            ASSERT_TRUE(range);
            const qint64 data = dataOffsetOf(bytes, member.headerOffset);
            EXPECT_EQ(entry->GetOffsetToFileData(), data);
            // A header at offset 0 is skipped by asking from the data on.
            EXPECT_EQ(range->rangeStart(), member.headerOffset == 0 ? data : member.headerOffset);
            EXPECT_EQ(request.dataOffsetReached, member.headerOffset == 0);
            EXPECT_EQ(range->rangeEnd(), data + member.compressedSize);
            EXPECT_EQ(request.rangeLength, range->rangeEnd() - range->rangeStart());
            total += member.uncompressedSize;
        }
        EXPECT_EQ(protocol->uncompressedTotal(), total);
        EXPECT_EQ(protocol->uncompressedDone(), 0);
    });
    destroyProtocol(protocol);
}

TEST_F(PackageTransferTest, LocalHeadersOfAStreamedPackageAreReadOnceForTheirDataOffsets)
{
    // Written to a pipe: every member has a data descriptor, and the directory's offsets of the
    // data are only a guess until the local header is read.
    const std::string streamed = dir.filePath("Streamed.zip").toStdString();
    std::vector<TreeRecord> records;
    ZipOptions options;
    options.streamed = true;
    ASSERT_TRUE(makeZipTree(streamed, dir.filePath("sref").toStdString(), generatedTree(8, 7), records, options));
    const std::vector<ZipInfoRecord> members = pythonInfoList(streamed);
    server.route("GET", "/Streamed.zip", rangeHandler(BodySource::file(QString::fromStdString(streamed))));

    OpenPackageProtocol* protocol = makeProtocol();
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.install(server.url("/Streamed.zip").toString(), unpack);
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    ASSERT_TRUE(waitIssued(protocol, logs));
    EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(' ').toStdString();
    const QByteArray bytes = readWholeFile(streamed);
    int fetched = 0;
    onProtocolThread(protocol, [&] {
        for (const ZipInfoRecord& member : members) {
            if (member.name.endsWith('/') || member.uncompressedSize == 0)
                continue;
            SCOPED_TRACE(member.name.toStdString());
            ++fetched;
            PackageFileEntry* entry = protocol->package()->GetEntry(member.name, true);
            ASSERT_TRUE(entry);
            EXPECT_TRUE(entry->IsDataOffsetVerified());
            EXPECT_EQ(entry->GetOffsetToFileData(), dataOffsetOf(bytes, member.headerOffset));
            const auto& meta = protocol->entryMetadata()[entry];
            EXPECT_EQ(protocol->session()->getRequest(meta.requestId)->rangeEnd(),
                      dataOffsetOf(bytes, member.headerOffset) + member.compressedSize);
        }
    });
    ASSERT_GT(fetched, 0);
    // One 30-byte read per member that is fetched, none twice.
    QMap<QByteArray, int> headerReads;
    for (const HttpRequest& request : server.requests()) {
        const QByteArray range = request.header("range");
        const QList<QByteArray> ends = range.mid(6).split('-');
        if (range.startsWith("bytes=") && ends.size() == 2 && ends[1].toLongLong() - ends[0].toLongLong() == 29)
            ++headerReads[range];
    }
    EXPECT_EQ(headerReads.size(), fetched);
    for (auto read = headerReads.cbegin(); read != headerReads.cend(); ++read)
        EXPECT_EQ(read.value(), 1) << read.key().toStdString();
    destroyProtocol(protocol);
}

TEST_F(PackageTransferTest, AJobAlreadyOnDiskStartsWithNoRequests)
{
    // The reference tree in place: the map is built from the disk at initialisation, so every
    // member is found complete by its CRC and size.
    ASSERT_EQ(runProgram({"cp", "-a", ref + "/.", unpack.toStdString()}), 0);
    {
        OpenPackageProtocol* protocol = makeProtocol();
        LogRecorder logs;
        PackageTestOwner owner(protocol);
        owner.install(url(), unpack);
        ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
        onProtocolThread(protocol, [] {});
        EXPECT_TRUE(logs.anyContains(QStringLiteral("Total requests: 0")));
        EXPECT_FALSE(owner.log().has("Error:"));
        // With nothing to fetch the completion scan ends the run at once; its reset clears the
        // counters.
        ASSERT_TRUE(owner.waitFor("Finished")) << owner.log().events().join(' ').toStdString();
        onProtocolThread(protocol, [&] {
            EXPECT_TRUE(protocol->jobEntries().isEmpty());
            EXPECT_TRUE(protocol->requestMetadata().isEmpty());
        });
        destroyProtocol(protocol);
    }
    // As an update without repair: nothing to do is reported finished before it is started, and
    // nothing is read after the directory.
    OpenPackageProtocol* protocol = makeProtocol();
    protocol->SetUpdateFlag(true, false);
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.initialize(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Initialized")) << owner.log().events().join(' ').toStdString();
    const int before = server.requests().size();
    owner.getContentLength();
    ASSERT_TRUE(owner.waitFor("ContentLength:"));
    owner.start();
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [] {});
    const QStringList events = owner.log().events();
    ASSERT_TRUE(events.contains("Finished"));
    EXPECT_LT(events.indexOf("Finished"), events.indexOf("Started"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Total requests: 0")));
    EXPECT_FALSE(owner.log().has("Error:"));
    EXPECT_EQ(server.requests().size(), before);
    destroyProtocol(protocol);
}

TEST_F(PackageTransferTest, FilesThatDifferFromThePackageAreFetchedAgainAndTheRestKept)
{
    ASSERT_EQ(runProgram({"cp", "-a", ref + "/.", unpack.toStdString()}), 0);
    // One file with the right size but other bytes, one cut short.
    QString changed;
    QString partial;
    for (const TreeRecord& record : manifest) {
        if (record.name.endsWith('/') || record.size < 100 || record.name.endsWith(".exe"))
            continue;
        if (changed.isEmpty())
            changed = record.name;
        else if (partial.isEmpty())
            partial = record.name;
    }
    {
        QFile file(unpack + changed);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(10);
        file.write("XXXX");
    }
    ASSERT_TRUE(QFile::resize(unpack + partial, 50));

    OpenPackageProtocol* protocol = makeProtocol();
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [] {});
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Total requests: 2")));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Removing existing file due to CRC mismatch: ")));
    EXPECT_FALSE(QFileInfo::exists(unpack + changed));
    onProtocolThread(protocol, [&] {
        QStringList fetched;
        for (PackageFileEntry* entry : protocol->jobEntries())
            fetched << entry->GetFileName();
        fetched.sort();
        QStringList expected {changed, partial};
        expected.sort();
        EXPECT_EQ(fetched, expected);
    });
    destroyProtocol(protocol);
}

TEST_F(PackageTransferTest, AFullSizeFileWithItsInflaterStateBesideItIsFetchedAgain)
{
    // A first run over the reference tree leaves a map that knows every file by CRC and size.
    ASSERT_EQ(runProgram({"cp", "-a", ref + "/.", unpack.toStdString()}), 0);
    {
        OpenPackageProtocol* protocol = makeProtocol();
        PackageTestOwner owner(protocol);
        owner.install(url(), unpack);
        ASSERT_TRUE(owner.waitFor("Finished")) << owner.log().events().join(' ').toStdString();
        destroyProtocol(protocol);
    }
    // A deflated file killed after its last write but before its check: full size, other bytes,
    // its inflater state still beside it. A quick check sees only the size.
    const ZipInfoRecord* deflated = nullptr;
    for (const ZipInfoRecord& member : info)
        if (!deflated && member.method == 8 && member.uncompressedSize > 100 && !member.name.endsWith(".exe"))
            deflated = &member;
    ASSERT_TRUE(deflated);
    const QString path = unpack + deflated->name;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(static_cast<int>(deflated->uncompressedSize), 'Z'));
    }
    const QString state = UnpackStreamFile::GetDecompressorFilename(path);
    {
        QFile file(state);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("state");
    }

    OpenPackageProtocol* protocol = makeProtocol();
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [] {});
    EXPECT_FALSE(logs.anyContains(QStringLiteral("Upgrading to repair")));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Total requests: 1")));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(state));
    onProtocolThread(protocol, [&] {
        ASSERT_EQ(protocol->jobEntries().size(), 1);
        EXPECT_EQ(protocol->jobEntries().first()->GetFileName(), deflated->name);
        EXPECT_EQ(protocol->entryMetadata()[protocol->jobEntries().first()].uncompressedBytesDone, 0);
    });
    destroyProtocol(protocol);
}

TEST_F(PackageTransferTest, APartlyWrittenStoredMemberIsRequestedFromWhereItStopped)
{
    // Without the map's verification a partial file is taken as it is and continued.
    const ZipInfoRecord* stored = nullptr;
    for (const ZipInfoRecord& member : info)
        if (!stored && member.method == 0 && member.uncompressedSize > 2000 && !member.name.endsWith(".exe"))
            stored = &member;
    ASSERT_TRUE(stored);
    const QByteArray whole = readWholeFile(ref + "/" + stored->name.toStdString());
    QDir().mkpath(QFileInfo(unpack + stored->name).absolutePath());
    QFile part(unpack + stored->name);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(whole.left(1000));
    part.close();

    OpenPackageProtocol* protocol = makeProtocol();
    protocol->SetSkipCrcVerification(true);
    PackageTestOwner owner(protocol);
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    const QByteArray bytes = readWholeFile(zip);
    onProtocolThread(protocol, [&] {
        PackageFileEntry* entry = protocol->package()->GetEntry(stored->name, true);
        ASSERT_TRUE(entry);
        const auto& meta = protocol->entryMetadata()[entry];
        EXPECT_EQ(meta.uncompressedBytesDone, 1000);
        EXPECT_EQ(meta.compressedBytesDone, 1000);
        ASSERT_TRUE(protocol->requestMetadata().contains(meta.requestId));
        EXPECT_TRUE(protocol->requestMetadata()[meta.requestId].dataOffsetReached);
        IDownloadRequest* range = protocol->session()->getRequest(meta.requestId);
        const qint64 data = dataOffsetOf(bytes, stored->headerOffset);
        EXPECT_EQ(range->rangeStart(), data + 1000);
        EXPECT_EQ(range->rangeEnd(), data + stored->compressedSize);
        EXPECT_EQ(protocol->uncompressedDone(), 1000);
    });
    destroyProtocol(protocol);
}

TEST_F(PackageTransferTest, AnUnpackFolderThatCannotBeMadeIsReportedWithTheFolder)
{
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    OpenPackageProtocol* protocol = makeProtocol();
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    const QString folder = dir.filePath("blocker/unpack") + "/";
    owner.install(url(), folder);
    ASSERT_TRUE(owner.waitFor("Error:")) << owner.log().events().join(' ').toStdString();
    EXPECT_EQ(owner.log().events().last(), QStringLiteral("Error:%1:0").arg(ContentDownloadError::ContentFolderError));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Failed to create unpack directory: ") + folder));
    EXPECT_FALSE(owner.log().has("Started"));
    EXPECT_FALSE(protocol->IsInitialized());
    destroyProtocol(protocol);
}

// A member whose directory entry puts its local header past its own data (here inside the
// directory, where no local header stands; as the directory's last member it passes the
// package's check): its request cannot be formed, the run fails with ZipFileOffsetsInvalid and
// the issue loop ends there, submitting nothing.
TEST_F(PackageTransferTest, ALocalHeaderOffsetPastTheMembersDataHaltsTheRequests)
{
    QByteArray bytes = readWholeFile(zip);
    const int end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    ASSERT_GE(end, 0);
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    const quint32 directory = qFromLittleEndian<quint32>(raw + end + 16);
    qint64 last = -1;
    for (qint64 at = directory; at < end;) {
        last = at;
        at += 46 + qFromLittleEndian<quint16>(raw + at + 28) + qFromLittleEndian<quint16>(raw + at + 30)
              + qFromLittleEndian<quint16>(raw + at + 32);
    }
    ASSERT_GT(last, 0);
    const QString bad = QString::fromUtf8(bytes.mid(static_cast<int>(last) + 46, qFromLittleEndian<quint16>(raw + last + 28)));
    ASSERT_GT(qFromLittleEndian<quint32>(raw + last + 24), 0u) << "the last member holds bytes";
    const quint32 header = directory + 1;
    qToLittleEndian<quint32>(header, reinterpret_cast<uchar*>(bytes.data()) + last + 42);
    const QString damaged = dir.filePath("Damaged.zip");
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    out.close();
    server.route("GET", "/Damaged.zip", rangeHandler(BodySource::file(damaged)));

    OpenPackageProtocol* protocol = makeProtocol();
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.install(server.url("/Damaged.zip").toString(), unpack);
    ASSERT_TRUE(owner.waitFor("Error:")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [] {});
    EXPECT_EQ(owner.log().count(QStringLiteral("Error:%1:0").arg(ContentDownloadError::ZipFileOffsetsInvalid)), 1)
        << owner.log().events().join(' ').toStdString();
    EXPECT_TRUE(logs.anyContains(QStringLiteral(" Invalid offsets in central directory [%1 to %2]").arg(header).arg(directory)));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Failed to create Download/Unpack Request for file: ") + bad));
    EXPECT_FALSE(logs.anyContains(QStringLiteral("Total requests: ")));
    EXPECT_FALSE(logs.anyContains(QStringLiteral("Submitting ")));
    // Its local header was looked for where the directory put it.
    bool headerRead = false;
    for (const HttpRequest& request : server.requests())
        headerRead = headerRead || request.header("range") == QStringLiteral("bytes=%1-%2").arg(header).arg(header + 29).toLatin1();
    EXPECT_TRUE(headerRead);
    destroyProtocol(protocol);
}

TEST_F(PackageTransferTest, ADiscSourceIssuesRequestsUpToTheEndOfTheCurrentDisc)
{
    // Three spans of 64 KiB made by zip: a.bin on the first, big.bin across all three, z.bin last.
    const QString folder = dir.filePath("media");
    QDir().mkpath(folder + "/src");
    ASSERT_EQ(runProgram({"python3", "-c",
                          "import sys\n"
                          "for name, size in (('a.bin', 20000), ('big.bin', 150000), ('z.bin', 1000)):\n"
                          "    open(sys.argv[1] + '/' + name, 'wb').write(bytes((i * 7919 + size) % 251 for i in range(size)))",
                          (folder + "/src").toStdString()}),
              0);
    ASSERT_EQ(runProgram({"sh", "-c", "cd '" + (folder + "/src").toStdString() + "' && zip -q -0 -s 64k ../Game.zip a.bin big.bin z.bin"}), 0);
    const QString spans = folder + "/Game";
    ASSERT_TRUE(QFile::exists(spans + ".z02"));

    OpenPackageProtocol* protocol = makeProtocol();
    protocol->SetSkipCrcVerification(true);
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    // The directory comes from the last span, the requests go to the first: the initialisation
    // ends only once the first span's length is known, so that a start at once cuts at it.
    qint64 lengthAtInitialized = -2;
    QObject::connect(
        protocol, &IContentProtocol::Initialized, protocol,
        [&lengthAtInitialized, protocol] { lengthAtInitialized = protocol->currentDiscLength(); }, Qt::DirectConnection);
    onProtocolThread(protocol, [] {});
    owner.initialize(QUrl::fromLocalFile(spans + ".zip").toString(), unpack, true);
    ASSERT_TRUE(owner.waitFor("Initialized")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [] {});
    EXPECT_EQ(lengthAtInitialized, QFileInfo(spans + ".z01").size());
    owner.start();
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [] {});
    EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(' ').toStdString();
    // a.bin whole, big.bin up to the end of this disc; z.bin waits for its disc.
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Total requests: 2")));
    const qint64 discLength = QFileInfo(spans + ".z01").size();
    onProtocolThread(protocol, [&] {
        ASSERT_EQ(protocol->currentDisc(), 0);
        ASSERT_EQ(protocol->requestMetadata().size(), 2);
        PackageFileEntry* big = protocol->package()->GetEntry("big.bin", true);
        ASSERT_TRUE(big);
        const auto& meta = protocol->entryMetadata()[big];
        IDownloadRequest* range = protocol->session()->getRequest(meta.requestId);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->rangeStart(), big->GetOffsetToHeader());
        EXPECT_EQ(range->rangeEnd(), discLength);
        EXPECT_EQ(protocol->entryMetadata()[protocol->package()->GetEntry("z.bin", true)].requestId, -1);
    });
    destroyProtocol(protocol);
}

TEST(PackageKnownBadCrc, TheListIsEmptyAndATestPathMatchesWhateverItsCaseAndSeparators)
{
    EXPECT_FALSE(OpenPackageProtocol::isKnownBadCrcPath(QStringLiteral("Data/Movie.big")));
    ContentProtocolPackage::setKnownBadCrcPathsForTesting({QStringLiteral("Data/Movie.big")});
    EXPECT_TRUE(OpenPackageProtocol::isKnownBadCrcPath(QStringLiteral("data\\MOVIE.big")));
    EXPECT_FALSE(OpenPackageProtocol::isKnownBadCrcPath(QStringLiteral("Data/Movie.bigger")));
    ContentProtocolPackage::setKnownBadCrcPathsForTesting({});
}

} // namespace
