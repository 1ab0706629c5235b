// Every metric reaches the telemetry client's record whole: each key of the catalogue is one the
// client takes, and each event the setup and the service record, with the values they typically
// carry, keeps every attribute of its row and the counters that order it.

#include "TelemetryAPI/support/MetricRowKeys.h"
#include "TelemetryAPI/support/RecordingTelemetry.h"

#include "TelemetryAPI/dev/source/TelemetryMetricTables.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace TelemetryTest;

namespace {

using K = KairoTelemetryAPI;

std::int32_t keyOf(const char* code)
{
    char text[4] = {'X', 'X', 'X', 'X'};
    std::memcpy(text, code, std::min<std::size_t>(std::strlen(code), 4));
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24)
                                     | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16)
                                     | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8)
                                     | static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])));
}

} // namespace

TEST(MetricDelivery, TheClientTakesEveryKeyOfTheCatalogue)
{
    for (std::uint32_t id = 0; const char* const* row = VelmarTelemetry::getMetricNamesRow(id); ++id) {
        for (std::size_t i = 3; row[i]; ++i) {
            WexoTelemetryEvent3 record;
            WexoTelemetryInitEvent3(&record, keyOf(row[0]), keyOf(row[1]), keyOf(row[2]));
            EXPECT_EQ(WexoTelemetryEventSetInt(&record, keyOf(row[i]), 1), 0) << row[i] << " of row " << id;
        }
    }
}

TEST(MetricDelivery, EveryEventOfTheSetupAndTheServiceArrivesWhole)
{
    // Typical values: the setup's own paths, versions and switches, the service's commands and the
    // download's names, as the logs of an install show them.
    const char* const path = "C:\\Program Files (x86)\\Velmar";
    const char* const version = "10.5.86.45038";
    const char* const next = "10.5.87.45102";
    const char* const url = "https://download.velmar.example/client/10.5.87/VelmarSetup.zip?token=abcdef0123";
    const char* const contentId = "Velmar.client";
    const char* const file = "C:\\ProgramData\\Velmar\\SelfUpdate\\Staged\\VelmarClient.dll";
    const char* const setupLine = "C:\\Users\\jdoe\\Downloads\\VelmarSetup.exe /Silent";
    // The elevated copy's switches name every install option: its command line alone is longer
    // than the client's attribute text, so it never goes whole and gives way.
    const std::string elevatedLine = "C:\\Users\\jdoe\\Downloads\\VelmarSetup.exe /Elevated /InstallPath:C:\\Program "
                                     "Files (x86)\\Velmar /locale:en_US /Version:10.5.86.45038 /DesktopShortcut:true "
                                     "/StartShortcut:true /Autostart:true /Autopatch:true /Autoupdate:true /TelemOO:false "
                                     "/Beta:false /IsBetaBuild:false /UIPid:4242 /Silent";
    struct Case {
        const char* name;
        std::function<void(RecordingTelemetry&)> record;
        const char* givesWay = "";
    };
    const Case cases[] = {
        {"START", [&](RecordingTelemetry& t) { t.Metric_THINSETUP_START("default", setupLine); }},
        {"VERS", [&](RecordingTelemetry& t) { t.Metric_THINSETUP_VERSIONINFO(version, true, next, false, "PROD"); }},
        {"OPTS",
         [&](RecordingTelemetry& t) {
             t.Metric_THINSETUP_OPTIONS(true, true, true, true, true, false, path, "en_US", 3, next, setupLine);
         }},
        {"UOPT",
         [&](RecordingTelemetry& t) {
             t.Metric_THINSETUP_UPDATE_OPTIONS(true, true, "en_US", true, 3, next, true, "silent", setupLine);
         }},
        {"ISTR",
         [&](RecordingTelemetry& t) {
             t.Metric_THINSETUP_INSTALL_START(version, next, "PROD", "download", true, true, "silent", false, false, true,
                                              true, "en_US", path, setupLine);
         }},
        {"ISUC",
         [&](RecordingTelemetry& t) {
             t.Metric_THINSETUP_INSTALL_SUCCESS(version, next, "PROD", "download", true, true, "silent", false, false,
                                                true, true, "en_US", path, setupLine, 48213, 20417, true);
         },
         "cmdl"}, // seventeen attributes: the command line gives way to the counters and timings
        {"ERRO",
         [&](RecordingTelemetry& t) {
             t.Metric_THINSETUP_INSTALL_ERROR(version, next, 16, 5, true, "Unable to create folder path.", setupLine);
         }},
        {"CRAS", [&](RecordingTelemetry& t) { t.Metric_THINSETUP_INSTALL_ERROR_CRASH("0xC0000005", "ThinSetup", true); }},
        {"CANC", [&](RecordingTelemetry& t) { t.Metric_THINSETUP_CANCEL("Downloading"); }},
        {"DSTR", [&](RecordingTelemetry& t) { t.Metric_THINSETUP_DOWNLOAD_START(url); }},
        {"DSUC", [&](RecordingTelemetry& t) { t.Metric_THINSETUP_DOWNLOAD_SUCCESS(url, 182345678, 12, 15195473); }},
        {"EREQ", [&](RecordingTelemetry& t) { t.Metric_THINSETUP_ELEVATION_REQUEST(true, elevatedLine.c_str()); },
         "cmdl"},
        {"HRDW", [&](RecordingTelemetry& t) { t.Metric_THINSETUP_INSUFFICIENT_HARDWARE(); }},
        {"ESCS", [&](RecordingTelemetry& t) { t.Metric_APP_ESCALATION_SUCCESS("createDirectory", "Install client"); }},
        {"ESCE",
         [&](RecordingTelemetry& t) {
             t.Metric_APP_ESCALATION_ERROR("createDirectory", 3, 5, "Install client", "Access is denied.");
         }},
        {"STGB", [&](RecordingTelemetry& t) { t.Metric_APP_UPDATE_STAGING_BEGIN(version, next); }},
        {"STGE", [&](RecordingTelemetry& t) { t.Metric_APP_UPDATE_STAGING_END(version, next, 182345678, 15195473); }},
        {"STGF",
         [&](RecordingTelemetry& t) {
             t.Metric_APP_UPDATE_STAGING_FAILED(version, 4, 112, "Not enough space on the disk.", "SelfUpdater.cpp", 412);
         }},
        {"UNAT",
         [&](RecordingTelemetry& t) { t.Metric_APP_UPDATE_UNATTENDED(next, "idle", 900, 600, true, false); }},
        {"ALOG", [&](RecordingTelemetry& t) { t.Metric_APP_ADDITIONAL_CLIENT_LOG("C:\\ProgramData\\Velmar\\Logs\\Client_Log1.txt"); }},
        {"LOST", [&](RecordingTelemetry& t) { t.Metric_APP_CONNECTION_LOST(); }},
        {"DURL", [&](RecordingTelemetry& t) { t.Metric_APP_DYNAMIC_URL_LOAD("dynamicUrls.json", "1452", false); }},
        {"CRIT", [&](RecordingTelemetry& t) { t.Metric_CRITICAL_ERROR_NOTIFY("Installation failed.", "16"); }},
        {"NOTF", [&](RecordingTelemetry& t) { t.Metric_ERROR_NOTIFY("Download failed.", "10102"); }},
        {"CRSH", [&](RecordingTelemetry& t) { t.Metric_ERROR_CRASH("0xC0000005", "VelmarClientService", false); }},
        {"DELF", [&](RecordingTelemetry& t) { t.Metric_ERROR_DELETE_FILE("Removing staged files", file, 32); }},
        {"REST",
         [&](RecordingTelemetry& t) {
             t.Metric_ERROR_REST(3, 99, 503, "https://api.velmar.example/autopatch/2/upgradeFrom", "locale=en_US");
         }},
        {"TELE",
         [&](RecordingTelemetry& t) {
             t.Metric_ERROR_TELEMETRY("TelemetryEvent [INST | THIN | ISUC] incomplete, attribute(s) discarded.");
         }},
        {"SSL",
         [&](RecordingTelemetry& t) {
             t.Metric_NETWORK_SSL_ERROR("https://api.velmar.example", 6, "CN=api.velmar.example", "CN=api.velmar.example",
                                        "CN=Velmar Test CA");
         }},
        {"LHST", [&](RecordingTelemetry& t) { t.Metric_LOCALHOST_SERVER_START(3216, 1); }},
        {"LHSP", [&](RecordingTelemetry& t) { t.Metric_LOCALHOST_SERVER_STOP(); }},
        {"LHSF", [&](RecordingTelemetry& t) { t.Metric_LOCALHOST_SECURITY_FAILURE("Origin not allowed"); }},
        {"DIMM",
         [&](RecordingTelemetry& t) {
             t.Metric_DL_IMMEDIATE_ERROR(contentId, "ConnectionError", "Timeout", "DownloadService::start", 812, 7);
         }},
        {"DIMU",
         [&](RecordingTelemetry& t) {
             t.Metric_DL_IMMEDIATE_ERROR_EXT_URLINFO(contentId, "HttpError", url, "DownloadSession::onReply", 455);
         }},
        {"DDAT",
         [&](RecordingTelemetry& t) {
             t.Metric_DL_DATA_ERROR(contentId, "ZipError", "CRC mismatch", "VelmarClient.dll", 219);
         }},
        {"DPOP",
         [&](RecordingTelemetry& t) { t.Metric_DL_POPULATE_ERROR(contentId, "WriteFailed", 112, "VelmarClient.dll", 98); }},
        {"DPRX", [&](RecordingTelemetry& t) { t.Metric_DL_PROXY_DETECTED(); }},
        {"RPST", [&](RecordingTelemetry& t) { t.Metric_REPAIRINSTALL_FILES_STATS(contentId, 3, 412); }},
        {"RPRC", [&](RecordingTelemetry& t) { t.Metric_REPAIRINSTALL_REPLACECANCELED(contentId); }},
        {"RPRF", [&](RecordingTelemetry& t) { t.Metric_REPAIRINSTALL_REPLACINGFILES(contentId); }},
        {"RPRD", [&](RecordingTelemetry& t) { t.Metric_REPAIRINSTALL_REPLACINGFILESCOMPLETED(contentId); }},
        {"RPRQ", [&](RecordingTelemetry& t) { t.Metric_REPAIRINSTALL_REQUESTED(contentId); }},
        {"RPVC", [&](RecordingTelemetry& t) { t.Metric_REPAIRINSTALL_VERIFYCANCELED(contentId); }},
        {"RPVD", [&](RecordingTelemetry& t) { t.Metric_REPAIRINSTALL_VERIFYFILESCOMPLETED(contentId); }},
        {"SFIX",
         [&](RecordingTelemetry& t) {
             t.Metric_SETTINGS_FILE_FIX_RESULT(K::SettingFixSucceeded, 1, 1, 1, "C:\\ProgramData\\Velmar\\local.xml");
         }},
        {"SSYN",
         [&](RecordingTelemetry& t) {
             t.Metric_SETTINGS_SYNC_FAILED("C:\\ProgramData\\Velmar\\local.xml", "Access is denied.", 1, 0, 0, 5,
                                           "SYSTEM:F;Administrators:F", "rw-r--r--");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTelemetry telemetry;
        c.record(telemetry);
        ASSERT_FALSE(telemetry.events.empty());
        for (const CapturedEvent& captured : telemetry.events) {
            ASSERT_FALSE(captured.event.isEmpty());
            WexoTelemetryEvent3 record;
            captured.event.deserializeToEvent3(&record);
            const std::string attributes(record.attributes);
            EXPECT_EQ(missingKeys(captured.event.getMetricId(), attributeKeys(attributes)), c.givesWay)
                << codesOf(captured.event) << ": " << attributes;
        }
    }
}
