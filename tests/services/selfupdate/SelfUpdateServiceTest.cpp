// The self-update service: its settings getters, the check timer, the update query and what the
// answer leads to, the staged download through the real package protocol from the local platform,
// validation of the staged data, inhibit and disable, and the core ini watcher.

#include "SelfUpdateTestSupport.h"

#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/selfupdate/SelfUpdateStateFile.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/services/platform/TelemetryRecorder.h"

#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <csignal>
#include <thread>

#include <unistd.h>

using namespace Velmar::Services;
using namespace SelfUpdateTest;
using Velmar::Downloader::CRCMap;
using Velmar::Downloader::CRCMapFactory;

namespace {

const QString kOwn = QStringLiteral(OWN_VERSION);

std::vector<TelemetryRecorder::Event> eventsOf(TelemetryRecorder& recorder, const std::string& codes)
{
    std::vector<TelemetryRecorder::Event> out;
    for (const auto& event : recorder.take())
        if (event.codes == codes)
            out.push_back(event);
    return out;
}

// The manifest exactly as the setup writes and reads it.
std::string expectedManifest(const std::string& version)
{
    return "{\n    \"stagedUpdate\": {\n        \"version\": \"" + version + "\"\n    }\n}\n";
}

} // namespace

// ---- statics and getters ----

TEST_F(SelfUpdateFixture, GettersTakeDecimalValuesInRangeElseTheirFallBacks)
{
    struct Case {
        const Setting* setting;
        const char* value;
        int (*getter)();
        int expected;
    } cases[] = {
        {&SETTING_SelfUpdateUpdateCheckIntervalMinutes, "", &SelfUpdateService::getSelfUpdateCheckIntervalMinutes, 15},
        {&SETTING_SelfUpdateUpdateCheckIntervalMinutes, "0", &SelfUpdateService::getSelfUpdateCheckIntervalMinutes, 15},
        {&SETTING_SelfUpdateUpdateCheckIntervalMinutes, "1000", &SelfUpdateService::getSelfUpdateCheckIntervalMinutes, 15},
        {&SETTING_SelfUpdateUpdateCheckIntervalMinutes, "abc", &SelfUpdateService::getSelfUpdateCheckIntervalMinutes, 15},
        {&SETTING_SelfUpdateUpdateCheckIntervalMinutes, "0x10", &SelfUpdateService::getSelfUpdateCheckIntervalMinutes, 15},
        {&SETTING_SelfUpdateUpdateCheckIntervalMinutes, "1", &SelfUpdateService::getSelfUpdateCheckIntervalMinutes, 1},
        {&SETTING_SelfUpdateUpdateCheckIntervalMinutes, "999", &SelfUpdateService::getSelfUpdateCheckIntervalMinutes, 999},
        {&SETTING_SelfUpdateUnattendedInstallIdleCheckIntervalSeconds, "", &SelfUpdateService::getUnattendedInstallIdleCheckIntervalSeconds, 30},
        {&SETTING_SelfUpdateUnattendedInstallIdleCheckIntervalSeconds, "10000", &SelfUpdateService::getUnattendedInstallIdleCheckIntervalSeconds, 30},
        {&SETTING_SelfUpdateUnattendedInstallIdleCheckIntervalSeconds, "9999", &SelfUpdateService::getUnattendedInstallIdleCheckIntervalSeconds, 9999},
        {&SETTING_SelfUpdateUnattendedInstallMinimumUserIdleMinutes, "", &SelfUpdateService::getUnattendedInstallMinimumUserIdleMinutes, 5},
        {&SETTING_SelfUpdateUnattendedInstallMinimumUserIdleMinutes, "1000", &SelfUpdateService::getUnattendedInstallMinimumUserIdleMinutes, 5},
        {&SETTING_SelfUpdateUnattendedInstallMinimumUserIdleMinutes, "999", &SelfUpdateService::getUnattendedInstallMinimumUserIdleMinutes, 999},
        {&SETTING_SelfUpdateUnattendedInstallMinimumUserIdleMinutes, "-3", &SelfUpdateService::getUnattendedInstallMinimumUserIdleMinutes, 5},
    };
    for (const Case& c : cases) {
        writeSetting(*c.setting, Variant(QString::fromLatin1(c.value)));
        EXPECT_EQ(c.getter(), c.expected) << c.setting->name().toStdString() << "=" << c.value;
        writeSetting(*c.setting, Variant(QStringLiteral("")));
    }

    for (int bits = 0; bits < 8; ++bits) {
        writeSetting(SETTING_SelfUpdateUnattendedInstallEnabled, Variant(bool(bits & 1)));
        writeSetting(SETTING_AUTOUPDATE, Variant(bool(bits & 2)));
        writeSetting(SETTING_BootstrapEnableBackgroundUpdating, Variant(bool(bits & 4)));
        EXPECT_EQ(SelfUpdateService::isUnattendedInstallEnabled(), bits == 7) << bits;
    }
    writeSetting(SETTING_SelfUpdateUnattendedInstallEnabled, Variant(true));
    for (bool on : {false, true}) {
        writeSetting(SETTING_SelfUpdateUnattendedInstallIdlenessChecksEnabled, Variant(on));
        EXPECT_EQ(SelfUpdateService::isUnattendInstallIdlenessCheckingEnabled(), on);
    }
    writeSetting(SETTING_SelfUpdateUnattendedInstallIdlenessChecksEnabled, Variant(true));
}

TEST_F(SelfUpdateFixture, InstanceIsMadeOnceAndReleased)
{
    SelfUpdateService* first = SelfUpdateService::instance();
    ASSERT_NE(first, nullptr);
    SelfUpdateService::init();
    EXPECT_EQ(SelfUpdateService::instance(), first);
    EXPECT_EQ(first->workingPath(), work());
    EXPECT_EQ(first->stagedPath(), staged());
    EXPECT_TRUE(QMetaType::type("Velmar::Services::AvailableUpdate") != QMetaType::UnknownType);
    SelfUpdateService::release();
    SelfUpdateService::release();
    SelfUpdateService* second = SelfUpdateService::instance();
    ASSERT_NE(second, nullptr);
    SelfUpdateService::release();
}

// ---- the check timer ----

TEST_F(SelfUpdateFixture, CheckTimerStartsRestartsOnlyForAChangeAndRechecksSoonerOnlyWhenShorter)
{
    Service& s = newService();
    // First start: the interval, and one check a minute later.
    EXPECT_TRUE(s.checkTimer().isActive());
    EXPECT_EQ(s.checkTimer().interval(), 15 * 60000);
    ASSERT_EQ(s.rechecks(), 1);
    const QTimer* recheck = s.findChild<QTimer*>(QStringLiteral("recheckTimer"));
    EXPECT_TRUE(recheck->isSingleShot());
    EXPECT_EQ(recheck->interval(), 60000);
    // Qt rounds a timer's remaining time to its coarse precision.
    EXPECT_NEAR(recheck->remainingTime(), 60000, 1000);

    struct Step {
        const char* setting;
        int interval;
        int rechecks;
    } steps[] = {
        {"15", 15, 1},  // the same interval: nothing changes
        {"5", 5, 2},    // shorter: restart and one more check soon
        {"20", 20, 2},  // longer: restart only
        {"abc", 15, 3}, // a bad value falls back to 15, which is shorter
    };
    for (const Step& step : steps) {
        writeSetting(SETTING_SelfUpdateUpdateCheckIntervalMinutes, Variant(QString::fromLatin1(step.setting)));
        s.startUpdateCheckTimer();
        EXPECT_EQ(s.checkTimer().interval(), step.interval * 60000) << step.setting;
        EXPECT_TRUE(s.checkTimer().isActive());
        // Restarted now (or, for the same interval, a moment ago): a full interval ahead.
        EXPECT_NEAR(s.checkTimer().remainingTime(), step.interval * 60000, 1000) << step.setting;
        EXPECT_EQ(s.rechecks(), step.rechecks) << step.setting;
    }
}

// ---- checking ----

TEST_F(SelfUpdateFixture, QueryCarriesLocaleTypePlatformAndOwnVersionAndTheOwnVersionMeansNoUpdate)
{
    // Every other field differs from what the build would say of itself.
    answerQuery(offerXml(kOwn, QStringLiteral("http://127.0.0.1:1/other.zip")));
    Service& s = newService();
    SignalNames signalNames(&s);
    DownloaderTest::LogRecorder logs;
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateNotAvailable"); }));
    EXPECT_EQ(signalNames.names, QStringList({"checkingForUpdate", "updateNotAvailable"}));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("[Velmar Autoupdater] No update available.")));
    ASSERT_EQ(server.requestCount(), 1);
    const QString target = QString::fromUtf8(QByteArray::fromPercentEncoding(server.requests().last().target));
    EXPECT_TRUE(target.startsWith(QStringLiteral("/autopatch/2/upgradeFrom/%1/en_US/PROD?platform=PCWIN&").arg(kOwn)))
        << target.toStdString();

    // The same URL as the service asked for, fetched by an outside client, gives the same answer.
    const std::string url = server.url(QString::fromLatin1(server.requests().last().target)).toString().toStdString();
    EXPECT_NE(VelmarTest::runShell("curl -s --noproxy '*' '" + url + "'").find("<version>" + kOwn.toStdString()),
              std::string::npos);

    writeSetting(SETTING_BETAOPTIN, Variant(true));
    s.checkForUpdate();
    ASSERT_TRUE(server.waitForRequests(3)); // the outside client's was the second
    EXPECT_TRUE(QByteArray::fromPercentEncoding(server.requests().last().target).contains("/en_US/BETA?platform=PCWIN"))
        << server.requests().last().target.toStdString();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.count("updateNotAvailable") == 2; }));
}

TEST_F(SelfUpdateFixture, AnAnswerToAReplacedQueryDoesNotCount)
{
    // The first answer is held until the second check has asked again.
    auto hold = std::make_shared<VelmarTest::ResponseLatch>();
    int asked = 0;
    server.routePrefix("GET", "/autopatch/", [&asked, hold](const VelmarTest::HttpRequest&) {
        VelmarTest::HttpResponse response;
        response.body = offerXml(kOwn, QStringLiteral("http://127.0.0.1:1/Client.zip"));
        if (++asked == 1)
            response.latch = hold;
        return response;
    });
    Service& s = newService();
    SignalNames signalNames(&s);
    DownloaderTest::LogRecorder logs;
    s.checkForUpdate();
    QPointer<QObject> first = s.pendingQuery();
    ASSERT_TRUE(server.waitForRequests(1));
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateNotAvailable"); }));
    hold->release();
    // The first response finishes and deletes itself, without being taken for a failed check.
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    EXPECT_FALSE(logs.anyContains(QStringLiteral("[Velmar Autoupdater] Update check failed.")));
    EXPECT_EQ(signalNames.names.count("updateNotAvailable"), 1);
}

TEST_F(SelfUpdateFixture, AnswersThatLeadNowhere)
{
    struct Case {
        const char* what;
        QByteArray body;
        int status;
        const char* log;
    } cases[] = {
        {"REST error", "nope", 500, "[Velmar Autoupdater] Update check failed.  REST Error: "},
        {"no download URL", "<update><version>99.0</version></update>", 200,
         "[Velmar Autoupdater] Update details contained no download URL, ignoring..."},
        {"local file URL", offerXml("99.0", "file:///etc/passwd"), 200,
         "[Velmar Autoupdater] Update details contained a download URL that is not a web address, ignoring..."},
        {"relative URL", offerXml("99.0", "Client.zip"), 200,
         "[Velmar Autoupdater] Update details contained a download URL that is not a web address, ignoring..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answerQuery(c.body, c.status);
        Service& s = newService();
        SignalNames signalNames(&s);
        DownloaderTest::LogRecorder logs;
        s.checkForUpdate();
        ASSERT_TRUE(waitUntil([&] { return logs.anyContains(QString::fromLatin1(c.log)); }));
        EXPECT_EQ(signalNames.names, QStringList({"checkingForUpdate"}));
        EXPECT_EQ(s.protocol(), nullptr);
    }
}

TEST_F(SelfUpdateFixture, OptedOutUsersGetThePendingOfferButNoDownload)
{
    writeSetting(SETTING_BootstrapEnableBackgroundUpdating, Variant(false));
    makePackage(VelmarTest::generatedTree(3, 1));
    servePackage();
    offer(QStringLiteral("99.1"));
    Service& s = newService();
    SignalNames signalNames(&s);
    DownloaderTest::LogRecorder logs;
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] {
        return logs.anyContains(QStringLiteral("user has opted out of updates, version: 99.1"));
    }));
    EXPECT_EQ(signalNames.names, QStringList({"checkingForUpdate", "updatePending"}));
    EXPECT_EQ(s.availableUpdate().version, QStringLiteral("99.1"));
    EXPECT_EQ(s.availableUpdate().updateRule, int(AvailableUpdate::Required));
    EXPECT_EQ(packageGets(), 0);
}

// ---- the download road ----

TEST_F(SelfUpdateFixture, DownloadStagesThePackageWritesTheManifestAndASecondInstanceFetchesNothing)
{
    makePackage(VelmarTest::generatedTree(24, 3));
    servePackage();
    offer(QStringLiteral("99.2"));
    TelemetryRecorder telemetry;
    {
        Service& s = newService();
        SignalNames signalNames(&s);
        s.checkForUpdate();
        ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateReadyToInstall"); }, 60000));
        EXPECT_EQ(signalNames.names, QStringList({"checkingForUpdate", "updatePending", "updateDownloading",
                                                  "updateReadyToInstall"}));
        EXPECT_EQ(signalNames.versions, QStringList({"99.2", "99.2", "99.2"}));
        EXPECT_TRUE(s.isUpdateReadyToInstall());
        EXPECT_FALSE(s.downloading());
        EXPECT_EQ(s.protocol(), nullptr);
    }
    EXPECT_EQ(stagedDifference(), "");
    EXPECT_EQ(readText(work() + "stagedupdate.json"), expectedManifest("99.2"));
    EXPECT_FALSE(QFileInfo::exists(work() + "stagedupdate.json.temp"));
    int code = -1;
    VelmarTest::runShell("python3 -m json.tool '" + (work() + "stagedupdate.json").toStdString() + "'", &code);
    EXPECT_EQ(code, 0);

    // Every key of the map belongs to this content, whatever the download named it.
    const QString hash = CRCMap::GetCRCMapFriendlyContentIdHash(QStringLiteral("selfupdate"));
    CRCMap* map = CRCMapFactory::instance()->getCRCMap(work() + "map.crc");
    ASSERT_TRUE(map->Load());
    ASSERT_FALSE(map->GetAllKeys().isEmpty());
    for (const QString& key : map->GetAllKeys())
        EXPECT_EQ(map->GetCRC(key).id, hash) << key.toStdString();
    CRCMapFactory::instance()->releaseCRCMap(map);
    // The map is UTF-16 text, as the setup reads it.
    code = -1;
    const std::string text =
        VelmarTest::runShell("iconv -f UTF-16 -t UTF-8 '" + (work() + "map.crc").toStdString() + "'", &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(text.find(hash.toStdString()), std::string::npos);

    const auto begins = eventsOf(telemetry, "INST/KARU/STGB");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].texts.at("iver"), "99.2");
    // The end event went with the begin: a second take sees the rest.
    releaseService();

    // A new instance with the same offer finds the staged data complete.
    const int gets = packageGets();
    Service& again = newService();
    SignalNames signalNames(&again);
    again.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateReadyToInstall"); }));
    EXPECT_EQ(signalNames.names, QStringList({"checkingForUpdate", "updatePending", "updateReadyToInstall"}));
    EXPECT_EQ(packageGets(), gets);
}

TEST_F(SelfUpdateFixture, AStagedFileChangedInPlaceWithItsSizeKeptIsFetchedAgain)
{
    makePackage(VelmarTest::generatedTree(10, 10));
    servePackage();
    offer(QStringLiteral("99.10"));
    {
        Service& s = newService();
        SignalNames signalNames(&s);
        s.checkForUpdate();
        ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateReadyToInstall"); }, 60000));
    }
    releaseService();
    const QString victim = staged() + "bin/first.dat";
    QByteArray bytes = VelmarTest::readWholeFile(victim.toStdString());
    ASSERT_FALSE(bytes.isEmpty());
    bytes[0] = char(bytes[0] ^ 0x20);
    writeText(victim, bytes);

    // A new instance does not take the staged data as complete and downloads again.
    Service& s = newService();
    SignalNames signalNames(&s);
    DownloaderTest::LogRecorder logs;
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateReadyToInstall"); }, 60000));
    EXPECT_EQ(signalNames.names, QStringList({"checkingForUpdate", "updatePending", "updateDownloading",
                                              "updateReadyToInstall"}));
    EXPECT_TRUE(logs.anyContains(
        QStringLiteral("Staged update file had the wrong CRC during update data verification: bin/first.dat")));
    EXPECT_EQ(stagedDifference(), "");
}

TEST_F(SelfUpdateFixture, InhibitedAfterTheTransferTheStagedDataIsReadyButNotSignalled)
{
    makePackage(VelmarTest::generatedTree(5, 11));
    servePackage();
    offer(QStringLiteral("99.11"));
    Service& s = newService();
    SignalNames signalNames(&s);
    DownloaderTest::LogRecorder logs;
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return s.protocol() != nullptr; }));
    // Inhibited on the service's thread right after it has asked for Finalize.
    Service* service = &s;
    QObject::connect(s.protocol(), &Velmar::Downloader::ContentProtocolPackage::Finished, service,
                     [service] { service->setUpdateInhibitFlag(true); }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return logs.anyContains(QStringLiteral("saveUpdateManifest - Saved update manifest data at: ")); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return s.isUpdateReadyToInstall(); }));
    EXPECT_TRUE(s.inhibited());
    EXPECT_FALSE(signalNames.names.contains("updateReadyToInstall"));
    EXPECT_EQ(readText(work() + "stagedupdate.json"), expectedManifest("99.11"));
}

TEST_F(SelfUpdateFixture, StagingEndTelemetryCarriesSizeAndRate)
{
    makePackage(VelmarTest::generatedTree(8, 4, 512 * 1024));
    servePackage();
    offer(QStringLiteral("99.3"));
    TelemetryRecorder telemetry;
    Service& s = newService();
    SignalNames signalNames(&s);
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateReadyToInstall"); }, 60000));
    const auto ends = eventsOf(telemetry, "INST/KARU/STGE");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].texts.at("iver"), "99.3");
    EXPECT_EQ(ends[0].texts.at("sver"), "");
    EXPECT_GT(ends[0].number("size"), 0u);
    EXPECT_LE(ends[0].number("size"), static_cast<std::uint64_t>(QFileInfo(QString::fromStdString(zip)).size()));
}

TEST_F(SelfUpdateFixture, AStagedFileLostBeforeTheServiceHearsOfFinalizeIsNotOfferedForInstall)
{
    makePackage(VelmarTest::generatedTree(6, 5));
    servePackage();
    offer(QStringLiteral("99.4"));
    TelemetryRecorder telemetry;
    Service& s = newService();
    SignalNames signalNames(&s);
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return s.protocol() != nullptr; }));
    const QString victim = staged() + "bin/first.dat";
    QObject::connect(s.protocol(), &Velmar::Downloader::ContentProtocolPackage::Finalized, s.protocol(),
                     [victim] { ::unlink(QFile::encodeName(victim).constData()); }, Qt::DirectConnection);
    DownloaderTest::LogRecorder logs;
    ASSERT_TRUE(waitUntil([&] { return logs.anyContains(QStringLiteral("Cleaning up protocol.")); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return !eventsOf(telemetry, "INST/KARU/STGF").empty(); }));
    EXPECT_FALSE(signalNames.names.contains("updateReadyToInstall"));
    EXPECT_FALSE(s.isUpdateReadyToInstall());
    EXPECT_FALSE(QFileInfo::exists(work() + "stagedupdate.json"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("File missing during staged data verification: bin/first.dat")));
}

TEST_F(SelfUpdateFixture, CorruptBytesOnEveryAttemptFailStagingWithoutAManifest)
{
    makePackage(VelmarTest::generatedTree(6, 9));
    // A byte inside the first member's data, wrong in every answer.
    server.route("GET", "/Client.zip",
                 VelmarTest::corruptingRangeHandler(VelmarTest::BodySource::file(QString::fromStdString(zip)),
                                                    {memberOffset(QStringLiteral("bin/first.dat")) + 100}, 1000000));
    offer(QStringLiteral("99.9"));
    TelemetryRecorder telemetry;
    Service& s = newService();
    SignalNames signalNames(&s);
    DownloaderTest::LogRecorder logs;
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return logs.anyContains(QStringLiteral("[Velmar Autoupdater] Protocol error: ")); },
                          120000));
    ASSERT_TRUE(waitUntil([&] { return s.protocol() == nullptr; }));
    const auto failed = eventsOf(telemetry, "INST/KARU/STGF");
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed[0].texts.at("iver"), "99.9");
    const std::uint64_t type = failed[0].number("ejob");
    EXPECT_TRUE(type == 0x2000E || type == 0x40006 || failed[0].number("esys") == 0x2000E) << type;
    EXPECT_FALSE(QFileInfo::exists(work() + "stagedupdate.json"));
    EXPECT_FALSE(signalNames.names.contains("updateReadyToInstall"));
    EXPECT_FALSE(s.downloading());
}

// ---- interruptions ----

TEST_F(SelfUpdateFixture, ANewerOfferMidDownloadPausesCleansUpAndChecksAgainInAMinute)
{
    makePackage(VelmarTest::generatedTree(4, 6, 1024 * 1024));
    auto hold = std::make_shared<VelmarTest::ResponseLatch>();
    servePackage(hold);
    offer(QStringLiteral("99.5"));
    Service& s = newService();
    SignalNames signalNames(&s);
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] {
        return s.protocol() && s.protocol()->protocolState() == Velmar::Downloader::ContentProtocolRunning;
    }));
    // While it runs, no check starts.
    DownloaderTest::LogRecorder logs;
    s.checkForUpdate();
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Auto-updater currently downloading.  Skipping update check.")));

    offer(QStringLiteral("99.6"));
    const int rechecks = s.rechecks();
    s.queryNow();
    ASSERT_TRUE(waitUntil([&] { return logs.anyContains(QStringLiteral("Paused download.")); }, 60000));
    hold->release();
    EXPECT_TRUE(logs.anyContains(QStringLiteral(
        "New update available version: 99.6, must stop download of existing update version: 99.5")));
    EXPECT_EQ(s.protocol(), nullptr);
    EXPECT_FALSE(s.downloading());
    EXPECT_FALSE(s.isUpdateReadyToInstall());
    EXPECT_EQ(s.rechecks(), rechecks + 1);
    EXPECT_FALSE(signalNames.names.contains("updateReadyToInstall"));
    EXPECT_EQ(s.availableUpdate().version, QStringLiteral("99.5"));
}

TEST_F(SelfUpdateFixture, InhibitDuringADownloadPausesItAndAResumedServiceCompletesItByteExact)
{
    makePackage(VelmarTest::generatedTree(30, 7, 1024 * 1024));
    auto hold = std::make_shared<VelmarTest::ResponseLatch>();
    const qint64 large = memberOffset(QStringLiteral("Data/large.bin"));
    ASSERT_GT(large, 0);
    servePackage(hold, large);
    offer(QStringLiteral("99.7"));
    {
        Service& s = newService();
        SignalNames signalNames(&s);
        DownloaderTest::LogRecorder logs;
        s.checkForUpdate();
        ASSERT_TRUE(waitUntil([&] {
            return s.protocol() && s.protocol()->protocolState() == Velmar::Downloader::ContentProtocolRunning;
        }));
        // The large member is asked for (held), and every member that came whole before that
        // request is staged (under its staging name until the end).
        ASSERT_TRUE(waitUntil(
            [&] {
                const qint64 held = firstRangeHolding(large);
                return held >= 0 && notStagedBefore(held).isEmpty();
            },
            60000))
            << "held from " << firstRangeHolding(large) << ", not staged: "
            << notStagedBefore(firstRangeHolding(large)).toStdString();
        s.onInhibitSelfUpdating();
        EXPECT_TRUE(s.inhibited());
        ASSERT_TRUE(waitUntil([&] { return logs.anyContains(QStringLiteral("Paused download.")); }, 60000));
        EXPECT_TRUE(logs.anyContains(QStringLiteral("Inhibit auto-updating.")));
        EXPECT_EQ(s.protocol(), nullptr);
        EXPECT_FALSE(signalNames.names.contains("updateReadyToInstall"));
        // While inhibited, no download starts; uninhibit checks again a minute later.
        s.downloadUpdate(s.availableUpdate());
        EXPECT_TRUE(logs.anyContains(QStringLiteral("Auto-updating currently inhibited.  Skipping update download.")));
        EXPECT_EQ(s.protocol(), nullptr);
        const int rechecks = s.rechecks();
        s.onUninhibitSelfUpdating();
        EXPECT_FALSE(s.inhibited());
        EXPECT_EQ(s.rechecks(), rechecks + 1);
    }
    releaseService();
    hold->release();
    servePackage();
    const QByteArray first = VelmarTest::readWholeFile((staged() + "bin/first.dat_Pkg_STAGED").toStdString());
    // The held answer may go on to the paused service's socket once released: only the answers
    // to the resumed download's requests count.
    const int before = server.requestCount();

    Service& s = newService();
    SignalNames signalNames(&s);
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateReadyToInstall"); }, 60000));
    EXPECT_EQ(stagedDifference(), "");
    EXPECT_EQ(VelmarTest::readWholeFile((staged() + "bin/first.dat").toStdString()), first);
    // The members completed before the pause were not fetched again: far less than the members
    // before the large one went out.
    qint64 resumed = 0;
    for (const VelmarTest::HttpRequest& request : server.requests().mid(before))
        resumed += server.bytesSent(request.number);
    EXPECT_LT(resumed, zipSize() - large / 2) << [&] {
        std::string ranges;
        for (const VelmarTest::HttpRequest& request : server.requests())
            ranges += std::to_string(request.number) + ":" + request.header("Range").toStdString() + "="
                      + std::to_string(server.bytesSent(request.number)) + " ";
        return ranges + " first new " + std::to_string(before) + " large at " + std::to_string(large);
    }();
}

TEST_F(SelfUpdateFixture, KilledMidDownloadAndStartedAgainTheResultIsByteExact)
{
    if (VelmarTest::inFreshProcess()) {
        // The killed side: the parent's machine, the parent's platform; it runs until killed.
        setenv("VELMAR_MACHINE_ROOT", std::getenv("SELFUPDATE_PARENT_ROOT"), 1);
        writeSetting(SETTING_UpdateURL, Variant(QString::fromLocal8Bit(std::getenv("SELFUPDATE_QUERY_URL"))));
        writeText(QString::fromLocal8Bit(std::getenv("SELFUPDATE_PID_FILE")), QByteArray::number(::getpid()));
        Service& s = newService();
        s.checkForUpdate();
        waitUntil([] { return false; }, 120000);
        ADD_FAILURE() << "not killed";
        return;
    }
    makePackage(VelmarTest::generatedTree(40, 8, 1024 * 1024));
    auto hold = std::make_shared<VelmarTest::ResponseLatch>();
    const qint64 large = memberOffset(QStringLiteral("Data/large.bin"));
    ASSERT_GT(large, 0);
    servePackage(hold, large);
    offer(QStringLiteral("99.8"));
    const QString pidFile = dir.filePath("child.pid");
    const std::string environment = "SELFUPDATE_PARENT_ROOT='" + std::string(std::getenv("VELMAR_MACHINE_ROOT"))
                                    + "' SELFUPDATE_QUERY_URL='" + readSettingUrl() + "' SELFUPDATE_PID_FILE='"
                                    + pidFile.toStdString() + "'";
    std::string output;
    std::thread child([&] { VelmarTest::runCurrentTestInFreshProcess(&output, environment); });
    // Killed once the members before the large one are unpacked and the large one is asked for.
    const bool reached = waitUntil(
        [&] {
            return firstRangeHolding(large) >= 0 && QFileInfo::exists(staged() + "bin/first.dat_Pkg_STAGED") &&
                   QFileInfo::exists(pidFile);
        },
        60000);
    const pid_t pid = static_cast<pid_t>(QByteArray::fromStdString(readText(pidFile)).toInt());
    if (pid > 0)
        ::kill(pid, SIGKILL);
    child.join();
    hold->release();
    // The held answer goes on to the dead child's socket once released: its bytes must be counted
    // before the second download's are.
    ASSERT_TRUE(server.waitForOpenConnectionsAtMost(0, 30000));
    ASSERT_TRUE(reached) << output << VelmarTest::runShell("find '" + work().toStdString() + "'");
    EXPECT_EQ(output.find("not killed"), std::string::npos) << output;
    EXPECT_FALSE(QFileInfo::exists(work() + "stagedupdate.json"));

    servePackage();
    const qint64 before = server.totalBytesSent();
    Service& s = newService();
    SignalNames signalNames(&s);
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateReadyToInstall"); }, 60000));
    EXPECT_EQ(stagedDifference(), "");
    EXPECT_EQ(readText(work() + "stagedupdate.json"), expectedManifest("99.8"));
    // Killed before the protocol's first periodic map save (a minute in), nothing unpacked counts
    // as done: the members start over, each fetched once.
    EXPECT_LT(server.totalBytesSent() - before, zipSize() + 64 * 1024);
    // Every key of the map was re-keyed to this content before the second download.
    const QString hash = CRCMap::GetCRCMapFriendlyContentIdHash(QStringLiteral("selfupdate"));
    CRCMap* map = CRCMapFactory::instance()->getCRCMap(work() + "map.crc");
    ASSERT_TRUE(map->Load());
    for (const QString& key : map->GetAllKeys())
        EXPECT_EQ(map->GetCRC(key).id, hash) << key.toStdString();
    CRCMapFactory::instance()->releaseCRCMap(map);
}

TEST_F(SelfUpdateFixture, InhibitAndDisableEdgeCases)
{
    Service& s = newService();
    DownloaderTest::LogRecorder logs;
    const int start = s.rechecks();

    s.setUpdateInhibitFlag(false); // not inhibited: nothing
    EXPECT_FALSE(s.inhibited());
    EXPECT_EQ(s.rechecks(), start);

    s.setUpdateInhibitFlag(true);
    EXPECT_TRUE(s.inhibited());
    s.setUpdateInhibitFlag(true); // again: nothing
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("[Velmar Autoupdater] Inhibit auto-updating.")), 1);

    s.setUpdateInhibitFlag(false);
    EXPECT_FALSE(s.inhibited());
    EXPECT_EQ(s.rechecks(), start + 1);

    // Disabled: inhibited, and neither inhibit nor uninhibit has any effect.
    s.setDisableUpdateFlag(true);
    EXPECT_TRUE(s.inhibited());
    EXPECT_TRUE(s.disabled());
    s.onUninhibitSelfUpdating();
    EXPECT_TRUE(s.inhibited());
    EXPECT_EQ(s.rechecks(), start + 1);
    EXPECT_TRUE(logs.anyContains(
        QStringLiteral("[Velmar Autoupdater] Ignoring update inhibit state change, update downloading disabled.")));

    // Enabled again, still inhibited until uninhibited.
    s.setDisableUpdateFlag(false);
    EXPECT_TRUE(s.inhibited());
    s.onUninhibitSelfUpdating();
    EXPECT_FALSE(s.inhibited());
    EXPECT_EQ(s.rechecks(), start + 2);

    // Without a protocol, stopping does nothing.
    s.stopDownloading();
    EXPECT_FALSE(s.downloading());

    s.setClientWasRestartedForUpdate(true);
    EXPECT_TRUE(s.clientWasRestartedForUpdate());
    EXPECT_TRUE(logs.anyContains(
        QStringLiteral("[Velmar Autoupdater] Set flag 'Client Was Restarted For Update' to true")));
}

// ---- validation ----

namespace {

struct StagedFile {
    const char* name;
    QByteArray content;
};

} // namespace

TEST_F(SelfUpdateFixture, ValidationOfStagedData)
{
    const QString outside = dir.filePath("outside");
    struct Case {
        const char* what;
        QByteArray manifestText; // empty: no manifest
        bool map;
        std::function<void(const QString& staged)> change;
        bool valid;
        bool manifestKept;
        const char* log;
    } cases[] = {
        {"complete", stagedUpdateManifestText("5.0"), true, {}, true, true, "Staged update for version 5.0 verified."},
        {"extra file removed", stagedUpdateManifestText("5.0"), true,
         [](const QString& s) { writeText(s + "Data/extra.bin", "x"); }, true, true,
         "Non-update file removed from staged update location: Data/extra.bin"},
        {"link to an outside folder removed, not followed", stagedUpdateManifestText("5.0"), true,
         [outside](const QString& s) { ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(s + "Data/out").constData()), 0); },
         true, true, "Non-update file removed from staged update location: Data/out"},
        {"name case differs on disk", stagedUpdateManifestText("5.0"), true,
         [](const QString& s) { QFile::rename(s + "bin/app.exe", s + "bin/App.EXE"); }, true, true,
         "Staged update for version 5.0 verified."},
        {"wrong size", stagedUpdateManifestText("5.0"), true,
         [](const QString& s) { writeText(s + "bin/app.exe", "short"); }, false, true,
         "Staged update file had the wrong size during update data verification: bin/app.exe Size: 5 Expected: 11"},
        {"same size, other bytes", stagedUpdateManifestText("5.0"), true,
         [](const QString& s) { writeText(s + "bin/app.exe", "APP-BINARY!"); }, false, true,
         "Staged update file had the wrong CRC during update data verification: bin/app.exe"},
        {"missing file", stagedUpdateManifestText("5.0"), true,
         [](const QString& s) { QFile::remove(s + "Data/levels/one.pak"); }, false, true,
         "File missing during staged data verification: data/levels/one.pak"},
        {"listed file replaced by a link", stagedUpdateManifestText("5.0"), true,
         [outside](const QString& s) {
             QFile::remove(s + "Data/levels/one.pak");
             ASSERT_EQ(::symlink(QFile::encodeName(outside + "/keep.txt").constData(),
                                 QFile::encodeName(s + "Data/levels/one.pak").constData()), 0);
         },
         false, true, "File missing during staged data verification: data/levels/one.pak"},
        {"manifest of another version", stagedUpdateManifestText("4.0"), true,
         [](const QString& s) { writeText(s + "Data/extra.bin", "x"); }, false, true,
         "Staged update version is 4.0 but autopatch reports version 5.0 is available."},
        {"manifest not JSON", "{\"stagedUpdate\": ", true, {}, false, false, "JSON Parse Error: "},
        {"manifest beyond 64 KiB", QByteArray("{\"stagedUpdate\": {\"version\": \"5.0\"}") + QByteArray(70000, ' ') + "}",
         true, {}, false, false, "JSON Parse Error: "},
        {"no map", stagedUpdateManifestText("5.0"), false, {}, false, true,
         "No crc map found for staged data verification."},
        {"no manifest", QByteArray(), true, {}, false, false, nullptr},
    };
    writeText(outside + "/keep.txt", "keep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(work()).removeRecursively();
        writeText(staged() + "bin/app.exe", "app-binary!");
        writeText(staged() + "Data/levels/one.pak", QByteArray(5000, 'p'));
        writeText(staged() + "Data/zero.txt", QByteArray());
        if (c.map) {
            CRCMap* map = CRCMapFactory::instance()->getCRCMap(work() + "map.crc");
            map->Clear();
            for (const char* key : {"bin/app.exe", "Data/levels/one.pak", "Data/zero.txt"}) {
                const QString path = staged() + key;
                map->AddModify(QString::fromLatin1(key), CRCMap::CalculateCRCForFile(path) & (QFileInfo(path).size() ? ~0u : 0u),
                               QFileInfo(path).size(), QStringLiteral("x"));
            }
            ASSERT_TRUE(map->Save());
            CRCMapFactory::instance()->releaseCRCMap(map);
        }
        if (!c.manifestText.isEmpty())
            writeText(work() + "stagedupdate.json", c.manifestText);
        if (c.change)
            c.change(staged());
        Service& s = newService();
        DownloaderTest::LogRecorder logs;
        EXPECT_EQ(s.validateStagedUpdateData(QStringLiteral("5.0")), c.valid);
        if (c.log)
            EXPECT_TRUE(logs.anyContains(QString::fromLatin1(c.log)));
        EXPECT_EQ(QFileInfo::exists(work() + "stagedupdate.json"), c.manifestKept);
        EXPECT_EQ(readText(outside + "/keep.txt"), "keep");
        // Only files outside the map go, and only when the manifest names the offered version.
        EXPECT_EQ(QFileInfo::exists(staged() + "Data/extra.bin"), QByteArray(c.what) == "manifest of another version");
        EXPECT_FALSE(QFileInfo(staged() + "Data/out").isSymLink());
    }
}

TEST_F(SelfUpdateFixture, AManifestLinkIsRemovedWithoutTouchingItsTarget)
{
    const QString target = dir.filePath("target.json");
    writeText(target, stagedUpdateManifestText("5.0"));
    writeText(staged() + "a.txt", "a");
    QDir().mkpath(work());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(work() + "stagedupdate.json").constData()), 0);
    writeText(work() + "map.crc", QByteArray());
    Service& s = newService();
    DownloaderTest::LogRecorder logs;
    EXPECT_FALSE(s.validateStagedUpdateData(QStringLiteral("5.0")));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Unable to open staged update manifest from: ")));
    EXPECT_FALSE(QFileInfo(work() + "stagedupdate.json").isSymLink());
    EXPECT_EQ(readText(target), stagedUpdateManifestText("5.0").toStdString());
}

// ---- the hand-off folder ----

TEST_F(SelfUpdateFixture, TempHandoffIsCleanedOncePerLifetimeWithoutFollowingLinks)
{
    const QString outside = dir.filePath("outside");
    writeText(outside + "/keep.txt", "keep");
    const QString handoff = work() + "TempHandoff/";
    auto fill = [&] {
        writeText(handoff + "VelmarThinSetup.exe", "setup");
        writeText(handoff + "sub/deeper/file.bin", "x");
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(handoff + "sub/link").constData()), 0);
    };
    fill();
    answerQuery(offerXml(kOwn, QStringLiteral("http://127.0.0.1:1/Client.zip")));
    Service& s = newService();
    SignalNames signalNames(&s);
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.contains("updateNotAvailable"); }));
    EXPECT_FALSE(QFileInfo::exists(handoff));
    EXPECT_EQ(readText(outside + "/keep.txt"), "keep");

    fill();
    s.checkForUpdate();
    ASSERT_TRUE(waitUntil([&] { return signalNames.names.count("updateNotAvailable") == 2; }));
    EXPECT_TRUE(QFileInfo::exists(handoff + "VelmarThinSetup.exe"));
}
