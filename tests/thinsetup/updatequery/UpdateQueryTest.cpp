// The update query worker against a local update service: the version the query carries, the
// answer, retries and their bound, and the override settings from the core ini.

#include "ThinSetup/controllers/UpdateServiceController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include "ConnectionTestSupport.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"
#include "helpers/VersionSection.h"
#include "oslayer/MachineRoot.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace Velmar::ThinSetup;
using namespace Velmar::Services;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;

namespace {

const char kUpdateAnswer[] =
    "<update><version>10.6.0.1</version><buildType>BETA</buildType><downloadURL>https://d/p.zip</downloadURL>"
    "<updateRule>REQUIRED</updateRule><eulaVersion>4</eulaVersion><eulaURL>https://d/eula.html</eulaURL></update>";

class UpdateQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConnectionTest::prepareMachine();
        ConnectionTest::setConnectivity("0x40");
        Monitor::init();
        writeSetting(SETTING_UpdateURL,
                     Variant(server.url(QStringLiteral("/")).toString()
                             + QStringLiteral("autopatch/2/upgradeFrom/%1/%2/%3?platform=%4")));
        writeSetting(SETTING_BETAOPTIN, Variant(false));
        useCoreIni("");
        HttpResponse answer;
        answer.body = kUpdateAnswer;
        server.routePrefix("GET", "/autopatch/", [answer](const HttpRequest&) { return answer; });
    }
    void TearDown() override
    {
        SettingsManager::instance()->unloadOverrideSettings();
        Monitor::release();
        ConnectionTest::clearConnectivityFiles();
    }

    // The override settings from a core ini holding `text`, owned by root with `mode`.
    void useCoreIni(const std::string& text, mode_t mode = 0644)
    {
        // The core ini gives these read-only settings new defaults, which a later load without the
        // entries keeps: a case starts without them.
        for (const Setting* setting :
             {&SETTING_BootstrapOverrideUpdateVersion, &SETTING_BootstrapOverrideUpdateType,
              &SETTING_BootstrapOverrideUpdateDownloadLocation, &SETTING_BootstrapOverrideUpdateRule,
              &SETTING_BootstrapOverrideUpdateEulaVersion, &SETTING_BootstrapOverrideUpdateEulaLocation,
              &SETTING_BootstrapImpersonateVersion, &SETTING_BootstrapImpersonateFromVersion})
            const_cast<Setting*>(setting)->updateDefaultValue(Variant(QStringLiteral("")));
        const std::string path = VelmarTest::makeTempDir("coreini") + "/YarroCore.ini";
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        SettingsManager::updateOverrideYarroCorePath(QString::fromStdString(path));
        SettingsManager::instance()->loadOverrideSettings();
    }

    struct Result {
        std::vector<ThinSetupError> errors;
        bool signalledDuringCall = false;
        qint64 elapsedMs = 0;
    };
    // One check, waited for until its signal (at most `timeoutMs`).
    static Result check(UpdateServiceController& worker, int timeoutMs = 10000)
    {
        Result result;
        QObject::connect(&worker, &UpdateServiceController::updateCheckComplete,
                         [&](const ThinSetupError& error) { result.errors.push_back(error); });
        QElapsedTimer elapsed;
        elapsed.start();
        worker.startCheckForUpdate();
        result.signalledDuringCall = !result.errors.empty();
        ConnectionTest::waitUntil([&] { return !result.errors.empty(); }, timeoutMs);
        result.elapsedMs = elapsed.elapsed();
        // Nothing more arrives once a check has answered.
        ConnectionTest::waitUntil([] { return false; }, 50);
        QObject::disconnect(&worker, &UpdateServiceController::updateCheckComplete, nullptr, nullptr);
        return result;
    }

    // "<version>/<locale>/<build type>?platform=<platform>" of each request.
    std::vector<std::string> queries() const
    {
        std::vector<std::string> found;
        for (const HttpRequest& request : server.requests())
            found.push_back(QString::fromLatin1(request.target).mid(int(strlen("/autopatch/2/upgradeFrom/"))).toStdString());
        return found;
    }

    VelmarTest::HttpTestServer server;
};

// A client installed at D:\V whose library reports `version`.
void installClient(const std::string& version)
{
    const std::string folder = oslayer::MachineRootPath("D/V");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    std::ofstream(folder + "/Velmar.exe") << "client";
    ASSERT_TRUE(VelmarTest::copyWithVersionSection(QCoreApplication::applicationFilePath().toStdString(), folder + "/VelmarClient.dll",
                                                   {"FileVersion=" + version, "ProductVersion=" + version}));
}

} // namespace

TEST_F(UpdateQuery, RequestCarriesLocaleBuildTypePlatformAndTheChosenVersion)
{
    installClient("10.4.0.1");
    const std::string installedAt = "/InstallPath:D:\\V";
    const std::string mismatch = "Running copy of ThinSetup (10.5.86.45038) doesn't match installed (10.4.0.1) "
                                 "version.  Using installed version for autopatch query.";
    const struct Case {
        const char* what;
        std::vector<std::string> switches;
        bool beta;
        std::string coreIni;
        QString versionOverride;
        std::string query;
        std::string logged; // a Warning or Event row the choice writes, if any
    } cases[] = {
        {"own version", {"/EulaLocale:fr_FR"}, false, "", "", "10.5.86.45038/fr_FR/PROD?platform=PCWIN", ""},
        {"beta", {"/EulaLocale:de_AT"}, true, "", "", "10.5.86.45038/de_EU/BETA?platform=PCWIN", ""},
        {"impersonation without from-version", {"/EulaLocale:fr_FR", installedAt}, false,
         "[Bootstrap]\nImpersonateVersion=9.1.0.0\n", "", "9.1.0.0/fr_FR/PROD?platform=PCWIN", ""},
        {"impersonation from this version", {"/EulaLocale:fr_FR"}, false,
         "[Bootstrap]\nImpersonateVersion=9.1.0.0\nImpersonateFromVersion=10.5.86.45038\n", "",
         "9.1.0.0/fr_FR/PROD?platform=PCWIN", "Using version override from YarroCore: 9.1.0.0"},
        {"impersonation from another version", {"/EulaLocale:fr_FR", installedAt}, false,
         "[Bootstrap]\nImpersonateVersion=9.1.0.0\nImpersonateFromVersion=1.2.3.4\n", "10.0.0.0",
         "10.5.86.45038/fr_FR/PROD?platform=PCWIN", ""},
        {"version override", {"/EulaLocale:fr_FR", installedAt}, false, "", "10.0.0.0",
         "10.0.0.0/fr_FR/PROD?platform=PCWIN", ""},
        {"installed client", {"/EulaLocale:fr_FR", installedAt}, false, "", "",
         "10.4.0.1/fr_FR/PROD?platform=PCWIN", mismatch},
        {"installed client, staged update", {"/EulaLocale:fr_FR", installedAt, "/UseStagedUpdate"}, false, "", "",
         "10.5.86.45038/fr_FR/PROD?platform=PCWIN", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeSetting(SETTING_BETAOPTIN, Variant(c.beta));
        useCoreIni(c.coreIni);
        auto switches = ThinSetupTest::switches(c.switches);
        VelmarInstallDetails details(switches.get());
        UpdateServiceController worker(&details, switches.get());
        worker.setVersionOverride(c.versionOverride);
        ThinSetupTest::LogRecorder log;
        const int before = server.requestCount();
        const Result result = check(worker);
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_TRUE(result.errors[0].isNoError());
        ASSERT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(queries().back(), c.query);
        const auto rows = log.matching({"Running copy of ThinSetup", "Using version override"});
        EXPECT_EQ(rows, c.logged.empty() ? std::vector<QString>() : std::vector<QString> {QString::fromStdString(c.logged)});
        if (!c.logged.empty())
            EXPECT_EQ(log.count(c.logged == mismatch ? LogWarning : LogEvent, QString::fromStdString(c.logged)), 1);
    }
}

TEST_F(UpdateQuery, SuccessCopiesTheRecord)
{
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    UpdateServiceController worker(&details, switches.get());
    const Result result = check(worker);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].type, ThinSetupError::kNoError);
    EXPECT_EQ(result.errors[0].retryable, 0);
    const AvailableUpdate update = worker.getAvailableUpdate();
    EXPECT_EQ(update.version, "10.6.0.1");
    EXPECT_EQ(update.buildType, "BETA");
    EXPECT_EQ(update.downloadURL, "https://d/p.zip");
    EXPECT_EQ(update.updateRule, AvailableUpdate::Required);
    EXPECT_EQ(update.eulaVersion, "4");
    EXPECT_EQ(update.eulaURL, "https://d/eula.html");
}

// Server codes end the check at once; failures without one are tried three times in all, a second
// apart, and the record keeps what an earlier check found.
TEST_F(UpdateQuery, ServerCodesAndTransportFailures)
{
    const HttpResponse noVersion = ConnectionTest::answer(404, "<error code=\"10102\"/>");
    const HttpResponse serverError = ConnectionTest::answer(500);
    HttpResponse good;
    good.body = kUpdateAnswer;
    const struct Case {
        const char* what;
        QList<HttpResponse> answers; // in turn; the good answer after them
        int attempts;
        int type;
        int code; // 0: none expected; -1: any negative one
    } cases[] = {
        {"server code", {noVersion}, 1, ThinSetupError::kUpdateServiceError, 10102},
        {"HTTP 500 without a code, then success", {serverError}, 2, ThinSetupError::kNoError, 0},
        {"three transport failures", {serverError, serverError, serverError}, 3, ThinSetupError::kUpdateServiceError, -1},
    };
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    UpdateServiceController worker(&details, switches.get());
    ASSERT_EQ(check(worker).errors.size(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.routePrefix("GET", "/autopatch/", VelmarTest::scripted(c.answers, [good](const HttpRequest&) { return good; }));
        ThinSetupTest::LogRecorder log;
        const int before = server.requestCount();
        const Result result = check(worker);
        EXPECT_EQ(server.requestCount() - before, c.attempts);
        ASSERT_EQ(result.errors.size(), 1u);
        const ThinSetupError& error = result.errors[0];
        EXPECT_EQ(error.type, c.type);
        if (c.code > 0)
            EXPECT_EQ(error.code, c.code);
        if (c.code < 0)
            EXPECT_LT(error.code, 0);
        EXPECT_EQ(error.retryable, c.type == ThinSetupError::kNoError ? 0 : 1);
        if (c.type != ThinSetupError::kNoError) {
            ASSERT_EQ(error.contexts.size(), 1);
            EXPECT_EQ(error.contexts[0]->message, QStringLiteral("Unable to retrieve update data from server: %1").arg(error.code));
        }
        // A Warning for each retry and the context of a final failure.
        EXPECT_EQ(int(log.matching({"Unable to retrieve update data from server: "}).size()),
                  c.type == ThinSetupError::kNoError ? c.attempts - 1 : c.attempts);
        if (c.attempts > 1)
            EXPECT_GE(result.elapsedMs, 1000 * (c.attempts - 1));
        EXPECT_EQ(worker.getAvailableUpdate().version, "10.6.0.1");
    }
}

TEST_F(UpdateQuery, SilentServerEndsAfterThreeTimedOutAttempts)
{
    HttpResponse held;
    held.latch = std::make_shared<VelmarTest::ResponseLatch>();
    server.routePrefix("GET", "/autopatch/", [held](const HttpRequest&) { return held; });
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    UpdateServiceController worker(&details, switches.get());
    const Result result = check(worker, 30000);
    held.latch->release();
    EXPECT_EQ(server.requestCount(), 3);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].type, ThinSetupError::kUpdateServiceError);
    EXPECT_EQ(result.errors[0].code, -7); // aborted
    // Three timeouts of 5 s and two pauses of 1 s.
    EXPECT_GE(result.elapsedMs, 17000);
    EXPECT_LT(result.elapsedMs, 25000);
}

TEST_F(UpdateQuery, CompletionWithoutAPendingQuery)
{
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    UpdateServiceController worker(&details, switches.get());
    std::vector<ThinSetupError> errors;
    QObject::connect(&worker, &UpdateServiceController::updateCheckComplete,
                     [&](const ThinSetupError& error) { errors.push_back(error); });
    ThinSetupTest::LogRecorder log;
    worker.onCheckForUpdateComplete();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, ThinSetupError::kUpdateServiceError);
    EXPECT_EQ(errors[0].code, 1);
    EXPECT_EQ(errors[0].retryable, 1);
    EXPECT_EQ(log.count(LogError, "onCheckForUpdateComplete called while mUpdateAvailableResponse is null"), 1);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(UpdateQuery, OverrideSettingsFromTheCoreIni)
{
    const std::string five = "[Bootstrap]\nVersion=11.0.0.1\nType=PROD\nDownloadLocation=https://cdn.example/c.zip\n"
                             "Rule=mandatory\nEulaVersion=7\n";
    const std::string six = five + "EulaLocation=https://cdn.example/eula.html\n";
    std::string sometimes = six;
    sometimes.replace(sometimes.find("mandatory"), 9, "sometimes");
    const struct Case {
        const char* what;
        std::string coreIni;
        mode_t mode;
        bool queried;
        int rule;
        const char* warning;
    } cases[] = {
        {"all six", six, 0644, false, AvailableUpdate::Mandatory, nullptr},
        {"an unknown rule keeps the last one", sometimes, 0644, false, AvailableUpdate::Mandatory,
         "Invalid update rule.  Value: sometimes"},
        {"five of six", five, 0644, true, AvailableUpdate::Required, nullptr},
        {"a core ini that others may change", six, 0666, true, AvailableUpdate::Required,
         "Bootstrap update override settings ignored: the core ini file can be changed by other accounts than the "
         "administrators."},
    };
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    UpdateServiceController worker(&details, switches.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useCoreIni(c.coreIni, c.mode);
        ThinSetupTest::LogRecorder log;
        const int before = server.requestCount();
        const Result result = check(worker);
        EXPECT_FALSE(result.signalledDuringCall);
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_TRUE(result.errors[0].isNoError());
        EXPECT_EQ(server.requestCount() - before, c.queried ? 1 : 0);
        const AvailableUpdate update = worker.getAvailableUpdate();
        EXPECT_EQ(update.updateRule, c.rule);
        EXPECT_EQ(log.count(LogWarning, c.warning ? c.warning : ""), c.warning ? 1 : 0);
        if (c.queried) {
            EXPECT_EQ(update.version, "10.6.0.1");
            continue;
        }
        EXPECT_EQ(update.version, "11.0.0.1");
        EXPECT_EQ(update.buildType, "PROD");
        EXPECT_EQ(update.downloadURL, "https://cdn.example/c.zip");
        EXPECT_EQ(update.eulaVersion, "7");
        EXPECT_EQ(update.eulaURL, "https://cdn.example/eula.html");
        EXPECT_EQ(log.count(LogEvent, "Bootstrap update override settings present.  Version: 11.0.0.1 URL: "
                                      "https://cdn.example/c.zip"),
                  1);
    }
}
