// Every metric that the rest of the program calls records the row its callers and the telemetry
// servers expect: id, category, criticality, codes, attribute types and the values in order.

#include "TelemetryAPI/support/RecordingTelemetry.h"

#include "TelemetryAPI/dev/source/TelemetryMetricTables.h"
#include "TelemetryAPI/dev/source/metrics/MetricTypeLists.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace TelemetryTest;
using VelmarTelemetry::isMetricCritical;

namespace {

using K = KairoTelemetryAPI;

struct CalledRow {
    const char* method;
    std::function<void(K&)> call;
    std::uint32_t id;
    std::uint32_t category;
    bool critical;
    const char* codes;
    const char* types;
    const char* params;
};

const CalledRow kCalledRows[] = {
    {"APP_ADDITIONAL_CLIENT_LOG", [](K& t) { t.Metric_APP_ADDITIONAL_CLIENT_LOG("C:/logs/Client_Log2.txt"); },
     34, 0, false, "APPC/CLNT/LOGF", "text", R"(file="C:/logs/Client_Log2.txt")"},
    {"APP_CONNECTION_LOST", [](K& t) { t.Metric_APP_CONNECTION_LOST(); }, 31, 0, false, "APPC/CONN/LOST", "", ""},
    {"APP_DYNAMIC_URL_LOAD", [](K& t) { t.Metric_APP_DYNAMIC_URL_LOAD("dc.xml", "r7", true); }, 33, 0, false,
     "APPC/DURL/LOAD", "text text u32", R"(file="dc.xml" frev="r7" ovrd="1")"},
    {"APP_ESCALATION_ERROR", [](K& t) { t.Metric_APP_ESCALATION_ERROR("CreateDirectory", -3, 5, "denied", "d"); },
     20, 0, false, "ESCA/CLIN/ERRO", "text i32 i32 text text",
     R"(ecmd="CreateDirectory" etyp="-3" esys="5" reas="denied" edsc="d")"},
    {"APP_ESCALATION_SUCCESS", [](K& t) { t.Metric_APP_ESCALATION_SUCCESS("Stop", "ok"); }, 21, 0, false,
     "ESCA/CLIN/SUCC", "text text", R"(ecmd="Stop" reas="ok")"},
    {"APP_UPDATE_STAGING_BEGIN", [](K& t) { t.Metric_APP_UPDATE_STAGING_BEGIN("10.6", "10.5"); }, 15, 0, true,
     "INST/KARU/STGB", "text text", R"(iver="10.6" sver="10.5")"},
    {"APP_UPDATE_STAGING_END", [](K& t) { t.Metric_APP_UPDATE_STAGING_END("10.6", "10.5", 4000000000u, 9); }, 16, 0,
     true, "INST/KARU/STGE", "text text u32 u32", R"(iver="10.6" sver="10.5" size="4000000000" bps_="9")"},
    {"APP_UPDATE_STAGING_FAILED", [](K& t) { t.Metric_APP_UPDATE_STAGING_FAILED("10.6", -7, 2, "ctx", "a.cpp", 12); },
     17, 0, true, "INST/KARU/STGF", "text i32 i32 text text u32",
     R"(iver="10.6" ejob="-7" esys="2" ectx="ctx" file="a.cpp" line="12")"},
    {"APP_UPDATE_UNATTENDED", [](K& t) { t.Metric_APP_UPDATE_UNATTENDED("10.6", "idle", 600, 95, true, false); }, 18,
     0, true, "INST/KARU/UNAT", "text text u32 u32 u32 u32",
     R"(iver="10.6" unty="idle" idlt="600" idlp="95" logd="1" remm="0")"},
    {"CRITICAL_ERROR_NOTIFY", [](K& t) { t.Metric_CRITICAL_ERROR_NOTIFY("RegistryOpenError", "5"); }, 130, 7, true,
     "ERRO/CRIT/NOTF", "text text", R"(text="RegistryOpenError" code="5")"},
    {"DL_DATA_ERROR", [](K& t) { t.Metric_DL_DATA_ERROR("c1", "cat", "det", "src/unpack/Stream.cpp", 40); }, 108, 6,
     false, "DNDL/DATA/ERRO", "text text text text u32",
     R"(ctid="c1" ecat="cat" edet="det" file="Stream.cpp" line="40")"},
    {"DL_IMMEDIATE_ERROR", [](K& t) { t.Metric_DL_IMMEDIATE_ERROR("c1", "e1", "e2", "f", 77, 0); }, 106, 6, true,
     "DNDL/IMMD/ERRO", "text u32 text text text u32",
     R"(ctid="c1" ueid="0" err1="e1" err2="e2" func="f" line="77")"},
    {"DL_POPULATE_ERROR", [](K& t) { t.Metric_DL_POPULATE_ERROR("c1", "NoSpace", -2, "d\\Populate.cpp", 9); }, 109,
     6, false, "DNDL/POPL/ERRO", "text text i32 text u32",
     R"(ctid="c1" ejob="NoSpace" esys="-2" file="Populate.cpp" line="9")"},
    {"DL_PROXY_DETECTED", [](K& t) { t.Metric_DL_PROXY_DETECTED(); }, 125, 6, false, "DNDL/SESS/PRXY", "", ""},
    {"ERROR_CRASH", [](K& t) { t.Metric_ERROR_CRASH("0xC0000005", "askme", true); }, 128, 7, true,
     "ERRO/CRIT/CRAS", "text text u32", R"(code="0xC0000005" pref="askme" shut="1")"},
    {"ERROR_DELETE_FILE", [](K& t) { t.Metric_ERROR_DELETE_FILE("DiskUtil_DeleteFileWithRetry", "a.txt", -1); },
     133, 7, false, "ERRO/DELT/FILE", "text text u32",
     R"(ctxt="DiskUtil_DeleteFileWithRetry" file="a.txt" code="4294967295")"},
    {"ERROR_NOTIFY", [](K& t) { t.Metric_ERROR_NOTIFY("TrustedClock", "serverDateTime invalid."); }, 129, 7, false,
     "ERRO/CRIT/NOTF", "text text", R"(text="TrustedClock" code="serverDateTime invalid.")"},
    {"ERROR_REST", [](K& t) { t.Metric_ERROR_REST(3, 99, 503, "l", "q"); }, 131, 7, false, "ERRO/CRIT/REST",
     "i32 i32 i32 text text", R"(rest="3" qnet="99" http="503" link="l" qstr="q")"},
    {"LOCALHOST_SECURITY_FAILURE", [](K& t) { t.Metric_LOCALHOST_SECURITY_FAILURE("origin"); }, 377, 37, false,
     "LHST/SSCR/FAIL", "text", R"(reas="origin")"},
    {"LOCALHOST_SERVER_START", [](K& t) { t.Metric_LOCALHOST_SERVER_START(3215, 1); }, 374, 37, false,
     "LHST/SRVR/STRT", "u32 u32", R"(port="3215" succ="1")"},
    {"LOCALHOST_SERVER_STOP", [](K& t) { t.Metric_LOCALHOST_SERVER_STOP(); }, 375, 37, false, "LHST/SRVR/STOP", "", ""},
    {"NETWORK_SSL_ERROR", [](K& t) { t.Metric_NETWORK_SSL_ERROR("u", 6, "ab12", "CN=subject", "CN=issuer"); }, 235,
     16, false, "NETW/HTTP/SSLE", "text u32 text", R"(surl="u" code="6" cert="ab12")"},
    {"REPAIRINSTALL_FILES_STATS", [](K& t) { t.Metric_REPAIRINSTALL_FILES_STATS("c1", 3, 90); }, 243, 18, false,
     "DNDL/CACH/STAT", "text u32 u32", R"(ctid="c1" frep="3" fver="90")"},
    {"REPAIRINSTALL_REQUESTED", [](K& t) { t.Metric_REPAIRINSTALL_REQUESTED("c1"); }, 244, 18, false,
     "DNDL/CACH/RQST", "text", R"(ctid="c1")"},
    {"REPAIRINSTALL_VERIFYCANCELED", [](K& t) { t.Metric_REPAIRINSTALL_VERIFYCANCELED("c1"); }, 245, 18, false,
     "DNDL/CACH/VCNL", "text", R"(ctid="c1")"},
    {"REPAIRINSTALL_REPLACECANCELED", [](K& t) { t.Metric_REPAIRINSTALL_REPLACECANCELED("c1"); }, 246, 18, false,
     "DNDL/CACH/RCNL", "text", R"(ctid="c1")"},
    {"REPAIRINSTALL_REPLACINGFILES", [](K& t) { t.Metric_REPAIRINSTALL_REPLACINGFILES("c1"); }, 247, 18, false,
     "DNDL/CACH/RFIL", "text", R"(ctid="c1")"},
    {"REPAIRINSTALL_VERIFYFILESCOMPLETED", [](K& t) { t.Metric_REPAIRINSTALL_VERIFYFILESCOMPLETED("c1"); }, 248, 18,
     false, "DNDL/CACH/VCMP", "text", R"(ctid="c1")"},
    {"REPAIRINSTALL_REPLACINGFILESCOMPLETED", [](K& t) { t.Metric_REPAIRINSTALL_REPLACINGFILESCOMPLETED("c1"); },
     249, 18, false, "DNDL/CACH/RCMP", "text", R"(ctid="c1")"},
    {"SETTINGS_FILE_FIX_RESULT",
     [](K& t) { t.Metric_SETTINGS_FILE_FIX_RESULT(K::SettingFixSucceeded, 1, 0, 1, "Settings.xml"); }, 74, 2, true,
     "SETT/FILE/FIXX", "u32 u32 u32 u32 text", R"(succ="1" read="1" writ="0" qfix="1" file="Settings.xml")"},
    {"SETTINGS_SYNC_FAILED", [](K& t) { t.Metric_SETTINGS_SYNC_FAILED("s.xml", "busy", 1, 0, 0, 32, "RA", "rw"); },
     73, 2, false, "SETT/SYNC/FAIL", "text text u32 u32 u32 u32 text text",
     R"(file="s.xml" emsg="busy" read="1" writ="0" rsys="0" wsys="32" fwin="RA" perm="rw")"},
    {"THINSETUP_CANCEL", [](K& t) { t.Metric_THINSETUP_CANCEL("user"); }, 8, 52, true, "INST/THIN/CANC", "text",
     R"(text="user")"},
    {"THINSETUP_DOWNLOAD_START", [](K& t) { t.Metric_THINSETUP_DOWNLOAD_START("https://h/p.zip"); }, 9, 52, true,
     "INST/THIN/DSTR", "text", R"(url_="https://h/p.zip")"},
    {"THINSETUP_DOWNLOAD_SUCCESS", [](K& t) { t.Metric_THINSETUP_DOWNLOAD_SUCCESS("https://h/p.zip", 100, 2, 50); },
     10, 52, true, "INST/THIN/DSUC", "text u32 u32 u32", R"(url_="https://h/p.zip" size="100" secs="2" bps_="50")"},
    {"THINSETUP_ELEVATION_REQUEST", [](K& t) { t.Metric_THINSETUP_ELEVATION_REQUEST(true, "setup /Elevated"); }, 11,
     52, true, "INST/THIN/EREQ", "u32 text", R"(esvc="1" cmdl="setup /Elevated")"},
    {"THINSETUP_INSTALL_ERROR", [](K& t) { t.Metric_THINSETUP_INSTALL_ERROR("1", "2", -4, 5, true, "x", "c"); }, 0,
     52, true, "INST/THIN/ERRO", "text text i32 i32 u32 text text",
     R"(cver="1" aver="2" ecod="-4" scod="5" rtry="1" ctxt="x" cmdl="c")"},
    {"THINSETUP_INSTALL_ERROR_CRASH", [](K& t) { t.Metric_THINSETUP_INSTALL_ERROR_CRASH("c", "never", false); }, 1,
     52, true, "INST/THIN/CRAS", "text text u32", R"(code="c" pref="never" shut="0")"},
    {"THINSETUP_INSTALL_START",
     [](K& t) {
         t.Metric_THINSETUP_INSTALL_START("o", "i", "b", "d", true, false, "u", true, false, true, false, "en_US",
                                          "C:/Velmar", "cmd");
     },
     2, 52, true, "INST/THIN/ISTR", "text text text text u32 u32 text u32 u32 u32 u32 text text text",
     R"(over="o" iver="i" btyp="b" dsrc="d" updt="1" unat="0" unty="u" thck="1" boi_="0" up2d="1" hdwr="0" locl="en_US" path="C:/Velmar" cmdl="cmd")"},
    {"THINSETUP_INSTALL_SUCCESS",
     [](K& t) {
         t.Metric_THINSETUP_INSTALL_SUCCESS("o", "i", "b", "d", false, true, "u", false, true, false, true, "de",
                                            "C:/V", "cmd", 61, -1, true);
     },
     3, 52, true, "INST/THIN/ISUC",
     "text text text text u32 u32 text u32 u32 u32 u32 text text text i32 i32 i32",
     R"(over="o" iver="i" btyp="b" dsrc="d" updt="0" unat="1" unty="u" thck="0" boi_="1" up2d="0" hdwr="1" locl="de" path="C:/V" cmdl="cmd" time="61" tfel="-1" serv="1")"},
    {"THINSETUP_INSUFFICIENT_HARDWARE", [](K& t) { t.Metric_THINSETUP_INSUFFICIENT_HARDWARE(); }, 12, 52, true,
     "INST/THIN/HRDW", "", ""},
    {"THINSETUP_OPTIONS",
     [](K& t) { t.Metric_THINSETUP_OPTIONS(true, false, true, false, true, false, "C:/V", "fr", 3, "t", "c"); }, 6,
     52, true, "INST/THIN/OPTS", "u32 u32 u32 u32 u32 u32 text text u32 text text",
     R"(desk="1" menu="0" strt="1" up2d="0" hdwr="1" boi_="0" path="C:/V" locl="fr" eulv="3" trgt="t" cmdl="c")"},
    {"THINSETUP_START", [](K& t) { t.Metric_THINSETUP_START("q", "/Silent"); }, 4, 52, true, "INST/THIN/STRT",
     "text text", R"(qsh_="q" cmd_="/Silent")"},
    {"THINSETUP_UPDATE_OPTIONS",
     [](K& t) { t.Metric_THINSETUP_UPDATE_OPTIONS(true, false, "it", true, 2, "t", false, "n", "c"); }, 7, 52, true,
     "INST/THIN/UOPT", "u32 u32 text u32 u32 text u32 text text",
     R"(upok="1" up2d="0" locl="it" eulr="1" eulv="2" trgt="t" unat="0" unty="n" cmdl="c")"},
    {"THINSETUP_VERSIONINFO", [](K& t) { t.Metric_THINSETUP_VERSIONINFO("10.5", true, "t", false, "s"); }, 5, 52,
     true, "INST/THIN/VERS", "text u32 text u32 text", R"(inst="10.5" boi_="1" trgt="t" btgt="0" stgd="s")"},
};

void PrintTo(const CalledRow& row, std::ostream* out)
{
    *out << "Metric_" << row.method;
}

class CalledMetricRows : public testing::TestWithParam<CalledRow> {};

} // namespace

TEST_P(CalledMetricRows, RecordTheirRow)
{
    const CalledRow& row = GetParam();
    RecordingTelemetry telemetry;
    row.call(telemetry);
    ASSERT_EQ(telemetry.events.size(), 1u);
    const CapturedEvent& captured = telemetry.events.front();
    ASSERT_FALSE(captured.event.isEmpty());
    EXPECT_EQ(captured.event.getMetricId(), row.id);
    EXPECT_EQ(captured.event.getCategory(), row.category);
    EXPECT_EQ(isMetricCritical(row.id), row.critical);
    EXPECT_EQ(captured.event.getCriticality(), row.critical ? 1 : 0);
    EXPECT_EQ(codesOf(captured.event), row.codes);
    EXPECT_EQ(attributeTypesOf(captured.types), row.types);
    EXPECT_EQ(paramsOf(captured.event), row.params);
}

INSTANTIATE_TEST_SUITE_P(Rows, CalledMetricRows, testing::ValuesIn(kCalledRows),
                         [](const testing::TestParamInfo<CalledRow>& info) { return std::string(info.param.method); });

// The download-session and timer metrics keep state in the interface, which their own code adds;
// their rows are fixed here already, since callers and servers depend on them.
TEST(CalledMetricRows, StatefulMethodsDeclareTheirRow)
{
    struct StatefulRow {
        const char* method;
        std::uint32_t id;
        std::uint32_t category;
        bool critical;
        const char* codes;
        const char* types;
    };
    const StatefulRow rows[] = {
        {"Metric_DL_CONNECTION_STATS", 126, 6, true, "DNDL/SESS/STAT", "text text text text text u64 u64 u64 u16"},
        {"Metric_DL_CONTENT_LENGTH", 118, 6, false, "DNDL/SESS/CNTL", "text text text text text text text text"},
        {"Metric_DL_CRC_FAILURE", 113, 6, true, "DNDL/SESS/CRCF", "text text text text u32 u32 u32 u32 u32 u32"},
        {"Metric_DL_PKG3_CANCELED", 121, 6, false, "DNDL/PKG3/CNCL", "text text u32 u32 u32"},
        {"Metric_DL_PKG3_ERROR", 122, 6, false, "DNDL/PKG3/ERRO", "text text u32 u32 text u32"},
        {"Metric_DL_PKG3_PREPARE", 119, 6, false, "DNDL/PKG3/PREP", "text text u32"},
        {"Metric_DL_PKG3_SUCCESS", 123, 6, false, "DNDL/PKG3/SUCC", "text text u32"},
        {"Metric_DL_PKG3_SUMMARY", 120, 6, false, "DNDL/PKG3/SUMM",
         "text text u32 u32 u32 u64 u64 u64 u64 u64 u64 u64 u32"},
        {"Metric_DL_ERROR_PREALLOCATE", 110, 6, true, "DNDL/SESS/ERR3", "text text text text text u32 u32 u32"},
        {"Metric_DL_ERROR_VENDOR_IP", 111, 6, false, "DNDL/SESS/EVIP", "text text text i32 i32"},
        {"Metric_DL_OPTI_DATA", 124, 6, false, "DNDL/SESS/OPTD", "text text text text text u32 text i16 i16 u32 u32"},
        {"Metric_DL_REDOWNLOAD", 112, 6, true, "DNDL/SESS/REDL", "text text text text i32 u32 u32 text u32"},
        {"Metric_PERFORMANCE_TIMER_END", 288, 29, false, "PERF/PROF/TIME", "text u32 u32 u32 u32 u32 text"},
    };
    for (const StatefulRow& row : rows) {
        SCOPED_TRACE(row.method);
        const VelmarTelemetry::MetricMethodRecord* record = nullptr;
        for (std::size_t i = 0; i < VelmarTelemetry::metricMethodRecordCount && !record; ++i) {
            if (std::string(VelmarTelemetry::metricMethodRecords[i].method) == row.method)
                record = &VelmarTelemetry::metricMethodRecords[i];
        }
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->metricId, row.id);
        EXPECT_EQ(record->category, row.category);
        EXPECT_EQ(isMetricCritical(row.id), row.critical);
        const char* const* names = VelmarTelemetry::getMetricNamesRow(row.id);
        EXPECT_EQ(std::string(names[0]) + "/" + names[1] + "/" + names[2], row.codes);
        EXPECT_EQ(attributeTypesOf(record->types), row.types);
    }
}
