#pragma once
// The process-wide telemetry configuration: servers, environment, filters and ban lists, sampling,
// locale, debug switches, machine hash and session id, log file names and metric breakpoints.
//
// Values come from the core ini file (read once when telemetry starts), then from the interface's
// setters, then from the defaults. A value the ini file supplied locks its field against the
// setters. Sender threads read while the program's flow sets, so every text is replaced whole
// under its own lock and read as a copy.

#include "support/allocator/YarroSTL.h"

#include <cstdint>

class TelemetryConfig {
public:
    using String8 = YarroSTL::string8;
    using String16 = YarroSTL::string16;
    using Breakpoints = YarroSTL::map<std::int32_t, String16>;

    static constexpr const char* kProductionTelemetryEndpoint = "https://telemetry.velmar.com";
    static constexpr const char* kTestTelemetryEndpoint = "https://telemetry.test.velmar.com";
    // Where the sampled JSON sender posts unless the core ini file names another server.
    static constexpr const char* kSorvelEndpoint = "https://api.velmar.com/sorvel/telm";
    static constexpr const char* kProductId = "VELMAR/velmar-2014-pc";
    static constexpr const char* kPlatformName = "pc";
    static constexpr std::int32_t kDefaultPort = 443;

    TelemetryConfig() = delete;

    static void readEarlySettings();
    static void readSettings();

    static String16 getCoreIniPath();
    static void setCoreIniPath(const char* path);

    static void setTelemetryServer(const String8& url);
    static String8 getTelemetryServer();
    static std::int32_t getTelemetryServerPort();

    static void setCountriesBlacklist(const String8& text);
    static void setHooksBlacklist(const String8& text);
    static void setSorvelFilter(const String8& text);
    static void setSorvelDataPercentage(const String8& text);
    static void setSorvelServer(const String8& text);
    static void setSorvelSendingNonCritical(bool send);

    static String8 getCountriesBlacklist();
    static String8 getHooksBlacklist();
    static String8 getSorvelFilter();
    static String8 getSorvelDataPercentage();
    static String8 getSorvelServer();
    static bool getSorvelSendingNonCritical();
    static String8 getEnvironmentName();
    static String8 getTelemetryLocale();
    static std::int32_t getSpamLevel();
    static bool isTelemetryXmlEnabled();
    static Breakpoints getBreakpoints();
    static bool isBreakpointsEnabled();
    // A breakpoint's handler may ask to skip one metric, or every breakpoint, for the rest of the run.
    static void removeBreakpoint(std::int32_t metricId);
    static void disableBreakpoints();

    static void setMachineHash(std::uint32_t low, std::uint32_t high);
    static std::uint64_t getMachineHash();
    static String8 getMachineHashAsHex();
    // Made on first use from the clock and the machine hash, then fixed for the run.
    static std::uint64_t getSessionId();
    static String8 getSessionIdAsHex();

    static void setAppName(const String8& name);
    static String8 getAppName();

    // Put in front of both log file names; calling it twice prefixes twice.
    static void setLogFilePrefix(const char* prefix);
    static String16 getErrorLogFileName();
    static String16 getXmlLogFileName();
    static String16 getLogsFolder();
    static String16 getTelemetryFolder();
    static String8 getPlatformName();

    static void setProductIdSuffix(const String8& suffix);
    static void clearProductIdSuffix();
    static bool hasProductIdSuffix();
    static String8 getProductId();

    static void setReleaseBuild(bool release);
    static bool isReleaseBuild();

    static void setLpxContext(const String8& context);
    static String8 getLpxContext();
    // True when `key` was reported before in this run; the first call for a key records it.
    static bool wasLpxIpcErrorReported(const String8& key);
};
