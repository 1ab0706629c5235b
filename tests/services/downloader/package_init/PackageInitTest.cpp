// The package protocol from its configuration to Initialized: a real zip served over loopback or
// read from disk, the manifest it leaves, the CRC map it brings in line with the disk, and the
// refusals and failures on the way.

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"

#include "services/debug/DebugService.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/log/LogMsgType.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(data);
}

class PackageInitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        Velmar::Services::DebugService::init(); // the protocol threads are named through it
        DownloadService::init();
        work = dir.filePath("work") + "/";
        unpack = dir.filePath("unpack") + "/";
        QDir().mkpath(work);
        QDir().mkpath(unpack);
        zip = dir.filePath("Client.zip").toStdString();
        ASSERT_TRUE(makeZip(zip, {zipMember("bin/"), zipMember("bin/Game.exe", "random", 5000), zipMember("data/x.pak", "text", 9000)}));
        server.route("GET", "/Client.zip", rangeHandler(BodySource::file(QString::fromStdString(zip))));
    }
    void TearDown() override { DownloadService::release(); }

    // A registered protocol, configured by `configure` first.
    OpenPackageProtocol* makeProtocol(const std::function<void(OpenPackageProtocol&)>& configure = {})
    {
        auto* protocol = new OpenPackageProtocol(QStringLiteral("Client_Update"), work);
        protocol->setGameTitle(QStringLiteral("Velmar Client Update - 1.0"));
        protocol->SetCrcMapKey(QStringLiteral("selfupdate"));
        if (configure)
            configure(*protocol);
        ContentProtocols::RegisterProtocol(protocol);
        // A first call of ours on the protocol thread, so that what was set up here is seen there
        // by ThreadSanitizer before Qt's own first call.
        onProtocolThread(protocol, [] {});
        return protocol;
    }

    // Initialises from `url` and waits for the outcome: "Initialized" or the first error.
    QString initialize(OpenPackageProtocol* protocol, const QString& url, SignalLog& log)
    {
        protocol->Initialize(url, unpack, false);
        for (int i = 0; i < 3000 && !log.has("Initialized") && !log.has("Error:"); ++i)
            log.waitFor(QStringLiteral("Initialized"), 10);
        for (const QString& event : log.events())
            if (event == "Initialized" || event.startsWith("Error:"))
                return event;
        return QStringLiteral("nothing");
    }

    QTemporaryDir dir;
    QString work;
    QString unpack;
    std::string zip;
    HttpTestServer server;
    ScopedRangeSessions sessions;
};

TEST_F(PackageInitTest, InitializesOverHttpAndFromDiskAndLeavesItsManifest)
{
    const QString urls[] = {server.url("/Client.zip").toString(),
                            QUrl::fromLocalFile(QString::fromStdString(zip)).toString()};
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        QFile::remove(work + "Client_Update.pkg");
        OpenPackageProtocol* protocol = makeProtocol();
        SignalLog log(protocol);
        EXPECT_EQ(initialize(protocol, url, log), QStringLiteral("Initialized"));
        EXPECT_TRUE(protocol->IsInitialized());
        EXPECT_EQ(protocol->protocolState(), ContentProtocolInitialized);
        EXPECT_EQ(protocol->packageType(), 1);

        PackageFile manifest;
        ASSERT_TRUE(manifest.LoadFromManifest(work + "Client_Update.pkg"));
        EXPECT_EQ(manifest.GetNumberOfFiles(), 2);
        EXPECT_NE(manifest.GetEntry("data/x.pak", true), nullptr);
        destroyProtocol(protocol);
    }
}

TEST_F(PackageInitTest, OldManifestGoesEvenWhenTheReadFails)
{
    QByteArray junk(1500, 'j');
    server.route("GET", "/junk.zip", rangeHandler(BodySource::bytes(junk)));
    writeFile(work + "Client_Update.pkg", "old");
    OpenPackageProtocol* protocol = makeProtocol();
    SignalLog log(protocol);
    EXPECT_EQ(initialize(protocol, server.url("/junk.zip").toString(), log),
              QStringLiteral("Error:%1:0").arg(ContentDownloadError::ZipContentInvalid));
    EXPECT_FALSE(QFile::exists(work + "Client_Update.pkg"));
    EXPECT_EQ(protocol->protocolState(), ContentProtocolUnknown);
    destroyProtocol(protocol);
}

TEST_F(PackageInitTest, VivPackagesAreNotReadAndFailWithTheDefaultRecord)
{
    server.route("GET", "/Game.VIV", rangeHandler(BodySource::file(QString::fromStdString(zip))));
    DownloaderTest::LogRecorder logs;
    OpenPackageProtocol* protocol = makeProtocol();
    SignalLog log(protocol);
    EXPECT_EQ(initialize(protocol, server.url("/Game.VIV").toString(), log), QStringLiteral("Error:-1:0"));
    EXPECT_EQ(protocol->packageType(), 2);
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Unable to load package file directory!")));
    destroyProtocol(protocol);
}

TEST_F(PackageInitTest, SkippingTheCrcMapSkipsItsWork)
{
    DownloaderTest::LogRecorder logs;
    OpenPackageProtocol* protocol = makeProtocol([](OpenPackageProtocol& p) { p.SetSkipCrcVerification(true); });
    SignalLog log(protocol);
    EXPECT_EQ(initialize(protocol, server.url("/Client.zip").toString(), log), QStringLiteral("Initialized"));
    EXPECT_FALSE(logs.anyContains(QStringLiteral("Loading CRC map")));
    destroyProtocol(protocol);
}

TEST_F(PackageInitTest, AnUnloadableMapTurnsAnUpdateIntoARepairButNotAFreshInstall)
{
    const std::vector<ZipInfoRecord> python = pythonInfoList(zip);
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update);
        writeFile(work + "map.crc", QByteArray("\x01\x02 not a map", 13));
        OpenPackageProtocol* protocol = makeProtocol([update](OpenPackageProtocol& p) { p.SetUpdateFlag(update, false); });
        SignalLog log(protocol);
        EXPECT_EQ(initialize(protocol, server.url("/Client.zip").toString(), log), QStringLiteral("Initialized"));
        EXPECT_EQ(protocol->repairFlag(), update);
        destroyProtocol(protocol);
    }

    // A repair checksums what is on disk: the map then holds each file's real CRC.
    QDir(unpack).removeRecursively();
    ASSERT_EQ(runProgram({"unzip", "-q", "-o", zip, "-d", unpack.toStdString()}), 0);
    writeFile(work + "map.crc", QByteArray("\x01\x02 not a map", 13));
    OpenPackageProtocol* protocol = makeProtocol([](OpenPackageProtocol& p) { p.SetUpdateFlag(true, false); });
    SignalLog log(protocol);
    EXPECT_EQ(initialize(protocol, server.url("/Client.zip").toString(), log), QStringLiteral("Initialized"));
    CRCMap* map = CRCMapFactory::instance()->getCRCMap(protocol->GetCRCMapFilename());
    for (const ZipInfoRecord& record : python) {
        if (record.name.endsWith('/'))
            continue;
        ASSERT_TRUE(map->Contains(record.name)) << record.name.toStdString();
        EXPECT_EQ(map->GetCRC(record.name).crc, record.crc) << record.name.toStdString();
        EXPECT_EQ(map->GetCRC(record.name).size, record.uncompressedSize);
    }
    CRCMapFactory::instance()->releaseCRCMap(map);
    destroyProtocol(protocol);
}

TEST_F(PackageInitTest, UntrackedFilesAndTheirStagedTwinsMeanARepair)
{
    writeFile(unpack + "data/x.pak", "untracked");
    writeFile(unpack + "bin/Game.exe_Pkg_STAGED", "staged");
    writeFile(unpack + "data/x.pak_Pkg_STAGED", "not looked at in a fresh install");
    DownloaderTest::LogRecorder logs;
    OpenPackageProtocol* protocol = makeProtocol();
    SignalLog log(protocol);
    EXPECT_EQ(initialize(protocol, server.url("/Client.zip").toString(), log), QStringLiteral("Initialized"));
    EXPECT_TRUE(protocol->repairFlag());
    EXPECT_TRUE(logs.anyContains(QStringLiteral("File exists on disk but not in CRC map:data/x.pak")));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("File exists on disk but not in CRC map:bin/Game.exe_Pkg_STAGED")));
    EXPECT_FALSE(logs.anyContains(QStringLiteral("File exists on disk but not in CRC map:data/x.pak_Pkg_STAGED")));
    EXPECT_TRUE(logs.anyContains(
        QStringLiteral("Upgrading to repair due to untracked files being found  (see previous messages).")));
    destroyProtocol(protocol);
}

TEST_F(PackageInitTest, InitializeRefusesInTheWrongStateAndKeepsTokensOutOfTheLog)
{
    Velmar::Services::writeSetting(Velmar::Services::SETTING_LogDownload, true);
    // Driven on this thread: the refusals need the protocol held in a state.
    OpenPackageProtocol protocol(QStringLiteral("Client_Update"), work);
    protocol.setGameTitle("T");
    struct Case {
        int state;
        const char* log;
    };
    const Case cases[] = {
        {ContentProtocolInitializing, "[Game Title: T][ProductID:Client_Update]Already initializing this protocol with URL ("},
        {ContentProtocolRunning,
         "[Game Title: T][ProductID:Client_Update]Protocol is in a state [ContentProtocolRunning] where it cannot be "
         "initialized."},
        {ContentProtocolInitialized, "Protocol is in a state [ContentProtocolInitialized] where it cannot be initialized."},
        {12, "Protocol is in an unhandled state [Unrecognized State] for initialization check."},
    };
    for (const Case& c : cases) {
        protocol.setProtocolState(static_cast<ContentProtocolState>(c.state));
        DownloaderTest::LogRecorder logs;
        SignalLog log(&protocol);
        protocol.Initialize(QStringLiteral("https://127.0.0.1/c.zip?token=SECRET1&sauth=SECRET2"), unpack, false);
        EXPECT_TRUE(logs.anyContains(QString::fromUtf8(c.log))) << c.log;
        EXPECT_EQ(int(protocol.protocolState()), c.state);
        EXPECT_TRUE(log.events().isEmpty());
        EXPECT_TRUE(logs.anyContains(QStringLiteral(" Initializing this protocol with URL (")));
        EXPECT_FALSE(logs.anyContains(QStringLiteral("SECRET"))) << c.log;
    }
    protocol.setProtocolState(ContentProtocolUnknown);
    Velmar::Services::writeSetting(Velmar::Services::SETTING_LogDownload, false);
}

TEST(PackageProtocolSetters, DirectoriesAndPrefixesAreNormalised)
{
    struct Case {
        const char* working;
        const char* prefix;
        const char* workingAfter;
        const char* prefixAfter;
    };
    const Case cases[] = {
        {" /cache ", "\\Game\\Data", "/cache/", "Game/Data/"},
        {"/cache/", "/", "/cache/", ""},
        {"/cache", "//", "/cache/", ""},
        {"/cache", "", "/cache/", ""},
        {"/cache", "Game/Data/", "/cache/", "Game/Data/"},
        {" C:\\cache ", " /a\\b ", "C:\\cache/", "a/b/"},
    };
    for (const Case& c : cases) {
        OpenPackageProtocol protocol(QStringLiteral("P"), QString::fromUtf8(c.working), QString::fromUtf8(c.prefix));
        EXPECT_EQ(protocol.workingDirectory(), QString::fromUtf8(c.workingAfter)) << c.working;
        EXPECT_EQ(protocol.crcPathPrefix(), QString::fromUtf8(c.prefixAfter)) << c.prefix;
    }
    OpenPackageProtocol protocol(QStringLiteral("P"), "/w");
    protocol.SetUnpackDirectory("/u");
    EXPECT_EQ(protocol.unpackDirectory(), QStringLiteral("/u/"));
    protocol.SetUnpackDirectory("/u/");
    EXPECT_EQ(protocol.unpackDirectory(), QStringLiteral("/u/"));
}

TEST(PackageProtocolSetters, DifferentialFlagAndCrcMapKey)
{
    OpenPackageProtocol protocol(QStringLiteral("P"), "/w");
    protocol.SetDifferentialFlag(true, "http://127.0.0.1/sync");
    EXPECT_TRUE(protocol.differentialFlag());
    protocol.SetDifferentialFlag(true, QString());
    EXPECT_FALSE(protocol.differentialFlag());
    EXPECT_EQ(protocol.syncPackageUrl(), QStringLiteral("http://127.0.0.1/sync"));
    protocol.SetDifferentialFlag(false, "http://127.0.0.1/other");
    EXPECT_FALSE(protocol.differentialFlag());
    EXPECT_TRUE(protocol.syncPackageUrl().isEmpty());

    protocol.SetCrcMapKey("selfupdate");
    EXPECT_EQ(protocol.crcMapKey(), CRCMap::GetCRCMapFriendlyContentIdHash("selfupdate"));
    EXPECT_NE(protocol.crcMapKey(), QStringLiteral("selfupdate"));
    DownloaderTest::LogRecorder logs;
    protocol.SetCrcMapKey(QString());
    EXPECT_EQ(protocol.crcMapKey(), CRCMap::GetCRCMapFriendlyContentIdHash("selfupdate"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("CRC map key was empty for content: P")));
}

// A model of entries named `names`.
PackageFile* modelOf(const QString& folder, const QStringList& names)
{
    QString text = QStringLiteral("?crc=0\n");
    int head = 0;
    for (const QString& name : names)
        text += QStringLiteral("?compression=0&data=0&dir=0&disc=0&head=%1&len=0&name=%2&ulen=0&ver=0\n").arg(head++).arg(name);
    const QString path = folder + "/model.pkg";
    writeFile(path, text.toUtf8());
    auto* package = new PackageFile;
    EXPECT_TRUE(package->LoadFromManifest(path));
    return package;
}

QStringList excluded(PackageFile* package)
{
    QStringList names;
    for (const PackageFileEntry* entry : package->GetEntries())
        if (!entry->IsIncluded())
            names << entry->GetFileName();
    names.sort();
    return names;
}

TEST(PackageProtocolSetters, ExclusionsByFolderWildcardAndName)
{
    QTemporaryDir dir;
    OpenPackageProtocol protocol(QStringLiteral("P"), dir.path());
    protocol.setPackage(modelOf(dir.path(), {"Bin/a.dll", "bin/x/y.dat", "bins.dat", "a.log", "logs/a.log",
                                            "data/notes.txt", "keep.txt"}));
    DownloaderTest::LogRecorder logs;
    protocol.SetExcludes({"bin/", "*.log", "Data\\Notes.TXT", "\\Missing.File"});
    EXPECT_EQ(excluded(protocol.package()), QStringList({"Bin/a.dll", "a.log", "bin/x/y.dat", "data/notes.txt"}));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Unable to exclude: missing.file")));

    OpenPackageProtocol second(QStringLiteral("P"), dir.path());
    second.setPackage(modelOf(dir.path(), {"a.exe", "b.dll", "c.txt", "sub/d.exe"}));
    second.SetAutoExcludesFromIncludeList({"*"}, {"a.exe"});
    EXPECT_EQ(excluded(second.package()), QStringList({"b.dll", "c.txt"}));
}

} // namespace
