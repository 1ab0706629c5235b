#include "TelemetryAPI/dev/source/TelemetryConfig.h"

#include "TelemetryAPI/dev/source/TelemetryHex.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetryMetricTables.h"
#include "TelemetryAPI/dev/source/TelemetrySystem.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/Utf.h"
#include "support/io/IniFile.h"
#include "support/io/TextConversion.h"
#include "support/stdc/Number.h"
#include "support/stdc/Time.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

using String8 = TelemetryConfig::String8;
using String16 = TelemetryConfig::String16;

constexpr std::uint32_t kLpxLockFree = 0x01000000u;
constexpr std::uint32_t kProgramPathCapacity = 4096;
constexpr char16_t kPathSeparator = u'/';
constexpr int kIniOptions = 1;
constexpr std::int32_t kHttpPort = 80;

// A value that setters replace whole while other threads read copies of it.
template <class T>
class Guarded {
public:
    explicit Guarded(T initial = T()) : m_value(std::move(initial)) {}
    T get() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value;
    }
    void set(const T& value)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!(m_value == value))
            m_value = value;
    }
    template <class Change>
    void update(Change change)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        change(m_value);
    }

private:
    mutable std::mutex m_lock;
    T m_value;
};

// 32-bit FNV-1a over the key's bytes.
struct LpxKeyHash {
    std::size_t operator()(const String8& key) const
    {
        std::uint32_t h = 0x811C9DC5u;
        for (const char c : key) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x01000193u;
        }
        return h;
    }
};

using LpxKeySet = std::unordered_set<String8, LpxKeyHash, std::equal_to<String8>, YarroSTL::allocator<String8>>;

struct State {
    // The server and its port change together.
    struct Server {
        String8 url {TelemetryConfig::kProductionTelemetryEndpoint};
        std::int32_t port = TelemetryConfig::kDefaultPort;
    };
    Guarded<Server> telemetryServer;
    Guarded<String8> environmentName;
    Guarded<String8> countriesBlacklist;
    Guarded<String8> hooksBlacklist;
    Guarded<String8> sorvelFilter {String8("ERRO/CRIT/CRAS,BSID/STR0,STR1")};
    Guarded<String8> sorvelDataPercentage {String8("0")};
    std::atomic<bool> sorvelSendingNonCritical {false};
    Guarded<String8> sorvelServer;
    Guarded<String8> telemetryLocale;
    std::atomic<std::int32_t> spamLevel {0};
    std::atomic<bool> telemetryXmlEnabled {false};
    Guarded<TelemetryConfig::Breakpoints> breakpoints;
    std::atomic<bool> breakpointsEnabled {false};
    std::atomic<std::uint64_t> machineHash {0};
    std::atomic<std::uint64_t> sessionId {0};
    Guarded<String8> appName {String8("xxx_")};
    Guarded<String8> productIdSuffix;
    std::atomic<bool> releaseBuild {false};
    Guarded<String16> errorLogFileName {String16(u"dserrors.data")};
    Guarded<String16> xmlLogFileName {String16(u"telemetryFile.xml")};
    const String16 logsFolder {u"Velmar\\Logs\\"};
    const String16 telemetryFolder {u"Velmar\\Telemetry\\"};
    Guarded<String16> coreIniPathOverride;
    std::mutex coreIniPathLock;
    bool coreIniPathKnown = false;
    String16 coreIniPath;
    String8 lpxContext {"0"};
    LpxKeySet reportedLpxIpcErrors;
    std::atomic<std::uint32_t> lpxLock {kLpxLockFree};
    std::atomic<bool> serverFromIni {false};
    std::atomic<bool> countriesFromIni {false};
    std::atomic<bool> hooksFromIni {false};
    std::atomic<bool> filterFromIni {false};
    std::atomic<bool> percentageFromIni {false};
    std::atomic<bool> sendNonCriticalFromIni {false};
    std::atomic<bool> sorvelServerFromIni {false};
};

State& state()
{
    // Never destroyed: a sender's thread may still read the configuration while the process ends
    // and its static objects go.
    static State* const instance = new State;
    return *instance;
}

void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// lpxLock as a writer: one interlocked subtraction takes it; a taker that finds it held gives its
// subtraction back and spins until the word reads free again.
class LpxWriterLock {
public:
    LpxWriterLock()
    {
        std::atomic<std::uint32_t>& word = state().lpxLock;
        for (;;) {
            if (word.fetch_sub(kLpxLockFree, std::memory_order_acq_rel) == kLpxLockFree)
                return;
            word.fetch_add(kLpxLockFree, std::memory_order_acq_rel);
            while (word.load(std::memory_order_acquire) != kLpxLockFree)
                cpuPause();
        }
    }
    ~LpxWriterLock() { state().lpxLock.fetch_add(kLpxLockFree, std::memory_order_acq_rel); }
    LpxWriterLock(const LpxWriterLock&) = delete;
    LpxWriterLock& operator=(const LpxWriterLock&) = delete;
};

void setUnlessLocked(Guarded<String8>& field, const std::atomic<bool>& locked, const String8& value)
{
    if (!locked.load())
        field.set(value);
}

String8 toUtf8(const String16& text)
{
    String8 out;
    Yarro::IO::Utf16ToUtf8String(text.data(), text.size(), out);
    return out;
}

String16 toUtf16(const char* text)
{
    String16 out;
    if (text)
        Yarro::IO::Utf8ToUtf16String(text, out);
    return out;
}

// The value of the key in UTF-8; false when the key (or the file) is missing.
bool readIniText(Yarro::IO::IniFile& ini, const char16_t* section, const char16_t* key, String8& value)
{
    String16 value16;
    if (ini.ReadEntry(section, key, value16) < 0)
        return false;
    value = toUtf8(value16);
    return true;
}

String16 folderOfProgram()
{
    char16_t path[kProgramPathCapacity] = {};
    const std::uint32_t length = VelmarTelemetry::GetProgramPath(path, kProgramPathCapacity);
    const String16 program(path, length < kProgramPathCapacity ? length : 0);
    const auto separator = program.rfind(kPathSeparator);
    if (separator == String16::npos || separator + 1 >= program.size())
        return {};
    return program.substr(0, separator + 1);
}

// `trusted`: whether the file may choose the environment (and so the server) at all.
void readEnvironment(Yarro::IO::IniFile& ini, bool trusted)
{
    String8 environment("production");
    if (trusted)
        readIniText(ini, u"Connection", u"EnvironmentName", environment);
    String8 lower(environment);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    state().environmentName.set(lower);
    TelemetryConfig::setTelemetryServer(environment == "production" ? TelemetryConfig::kProductionTelemetryEndpoint
                                                                     : TelemetryConfig::kTestTelemetryEndpoint);
}

// A non-empty value goes through the field's setter, which still accepts it, and then locks it.
void readLockingText(Yarro::IO::IniFile& ini, const char16_t* key, void (*setter)(const String8&),
                     std::atomic<bool>& lock)
{
    String8 value;
    if (!readIniText(ini, u"Telemetry", key, value) || value.empty())
        return;
    setter(value);
    lock = true;
}

void readSorvelSettings(Yarro::IO::IniFile& ini, bool trusted)
{
    State& s = state();
    readLockingText(ini, u"TelemetrySorvelFilter", &TelemetryConfig::setSorvelFilter, s.filterFromIni);
    readLockingText(ini, u"TelemetryHooksBlackList", &TelemetryConfig::setHooksBlacklist, s.hooksFromIni);
    readLockingText(ini, u"TelemetryCountryBlackList", &TelemetryConfig::setCountriesBlacklist, s.countriesFromIni);
    readLockingText(ini, u"TelemetrySorvelPercentage", &TelemetryConfig::setSorvelDataPercentage,
                    s.percentageFromIni);
    String8 value;
    if (readIniText(ini, u"Telemetry", u"TelemetrySorvelSendNonCritical", value) && !value.empty()) {
        if (!s.sendNonCriticalFromIni)
            s.sorvelSendingNonCritical = value == "true";
        s.sendNonCriticalFromIni = true;
    }
    if (trusted)
        readLockingText(ini, u"TelemetrySorvelServer", &TelemetryConfig::setSorvelServer, s.sorvelServerFromIni);
    if (readIniText(ini, u"Telemetry", u"TelemetryLocale", value))
        s.telemetryLocale.set(value);
}

#ifndef NDEBUG
// Breakpoints start an outside program inside this process, which may run elevated; only
// developer builds take them from the ini file, which other users may be able to write.
void readBreakpoints(Yarro::IO::IniFile& ini)
{
    // Nearly every file has no such section: the table of every metric's name is built only
    // for one that has it.
    if (!ini.SectionExists(L"TelemetryBreakpoints"))
        return;
    YarroSTL::map<String16, std::int32_t> ids;
    for (std::uint32_t id = 0;; ++id) {
        const char* const* row = VelmarTelemetry::getMetricNamesRow(id);
        if (!row)
            break;
        String8 key;
        for (int i = 0; i < 3 && row[i]; ++i) {
            if (i != 0)
                key += ':';
            key += row[i];
        }
        ids[toUtf16(key.c_str())] = static_cast<std::int32_t>(id);
    }
    TelemetryConfig::Breakpoints found;
    for (const auto& entry : ids) {
        String16 value;
        if (ini.ReadEntry(u"TelemetryBreakpoints", entry.first.c_str(), value) >= 0 && value != u"0")
            found[entry.second] = entry.first;
    }
    if (!found.empty()) {
        state().breakpoints.set(found);
        state().breakpointsEnabled = true;
    }
}
#endif

} // namespace

void TelemetryConfig::readEarlySettings()
{
    const String16 path = getCoreIniPath();
    if (path.empty())
        return;
    Yarro::IO::IniFile ini(path.c_str(), kIniOptions, nullptr);
    String16 value;
    if (ini.ReadEntry(u"Telemetry", u"TelemetryXML", value) >= 0)
        state().telemetryXmlEnabled = value == u"true";
    if (ini.ReadEntry(u"Telemetry", u"TelemetrySpamLevel", value) >= 0)
        state().spamLevel = Yarro::StdC::StrtoI32(value.c_str(), nullptr, 10);
}

void TelemetryConfig::readSettings()
{
    const String16 path = getCoreIniPath();
    if (path.empty())
        return;
    Yarro::IO::IniFile ini(path.c_str(), kIniOptions, nullptr);
    // Where events go, and the environment that picks the server, come only from a file that no
    // account but the administrators can change.
    const std::string file = oslayer::Utf16ToUtf8(std::u16string(path.c_str()));
    const bool trusted = oslayer::IsAdministratorOnlyFile(file);
    String8 server;
    const bool named = readIniText(ini, u"Telemetry", u"TelemetryServer", server) && !server.empty();
    String8 ignored;
    if (!trusted && (named || readIniText(ini, u"Telemetry", u"TelemetrySorvelServer", ignored)
                     || readIniText(ini, u"Connection", u"EnvironmentName", ignored))) {
        const std::string text =
            "Telemetry servers and environment ignored in " + file + ": other accounts than the administrators can change it.";
        VelmarTelemetry::logTelemetryError(text.c_str());
    }
    readEnvironment(ini, trusted);
    if (trusted && named) {
        setTelemetryServer(server);
        state().serverFromIni = true;
    }
    readSorvelSettings(ini, trusted);
#ifndef NDEBUG
    readBreakpoints(ini);
#endif
}

TelemetryConfig::String16 TelemetryConfig::getCoreIniPath()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.coreIniPathLock);
    if (!s.coreIniPathKnown) {
        s.coreIniPath = s.coreIniPathOverride.get();
        if (s.coreIniPath.empty()) {
            const String16 folder = folderOfProgram();
            if (!folder.empty())
                s.coreIniPath = folder + u"YarroCore.ini";
        }
        s.coreIniPathKnown = true;
    }
    return s.coreIniPath;
}

void TelemetryConfig::setCoreIniPath(const char* path) { state().coreIniPathOverride.set(toUtf16(path)); }

void TelemetryConfig::setTelemetryServer(const String8& url)
{
    State& s = state();
    if (s.serverFromIni)
        return;
    const auto scheme = url.find("://");
    std::int32_t port = 0;
    if (scheme != String8::npos) {
        const String8 prefix = url.substr(0, scheme + 3);
        if (prefix == "http://")
            port = kHttpPort;
        else if (prefix == "https://")
            port = kDefaultPort;
    }
    bool accepted = false;
    s.telemetryServer.update([&](State::Server& server) {
        if (server.url == url) {
            accepted = true;
            return;
        }
        if (port != 0) {
            server.url = url;
            server.port = port;
            accepted = true;
        }
    });
    if (accepted)
        return;
    if (VelmarTelemetry::TelemetryLogWriter* log = VelmarTelemetry::TelemetryLogWriter::getInstance()) {
        String8 line("TelemetryConfig::setTelemetryServer() Parsing error. Server string ");
        line += url;
        line += " is invalid";
        log->logError(line.c_str());
    }
}

TelemetryConfig::String8 TelemetryConfig::getTelemetryServer() { return state().telemetryServer.get().url; }
std::int32_t TelemetryConfig::getTelemetryServerPort() { return state().telemetryServer.get().port; }

void TelemetryConfig::setCountriesBlacklist(const String8& text)
{
    setUnlessLocked(state().countriesBlacklist, state().countriesFromIni, text);
}
void TelemetryConfig::setHooksBlacklist(const String8& text)
{
    setUnlessLocked(state().hooksBlacklist, state().hooksFromIni, text);
}
void TelemetryConfig::setSorvelFilter(const String8& text)
{
    setUnlessLocked(state().sorvelFilter, state().filterFromIni, text);
}
void TelemetryConfig::setSorvelDataPercentage(const String8& text)
{
    setUnlessLocked(state().sorvelDataPercentage, state().percentageFromIni, text);
}
void TelemetryConfig::setSorvelServer(const String8& text)
{
    setUnlessLocked(state().sorvelServer, state().sorvelServerFromIni, text);
}
void TelemetryConfig::setSorvelSendingNonCritical(bool send)
{
    if (!state().sendNonCriticalFromIni)
        state().sorvelSendingNonCritical = send;
}

TelemetryConfig::String8 TelemetryConfig::getCountriesBlacklist() { return state().countriesBlacklist.get(); }
TelemetryConfig::String8 TelemetryConfig::getHooksBlacklist() { return state().hooksBlacklist.get(); }
TelemetryConfig::String8 TelemetryConfig::getSorvelFilter() { return state().sorvelFilter.get(); }
TelemetryConfig::String8 TelemetryConfig::getSorvelDataPercentage() { return state().sorvelDataPercentage.get(); }
TelemetryConfig::String8 TelemetryConfig::getSorvelServer() { return state().sorvelServer.get(); }
bool TelemetryConfig::getSorvelSendingNonCritical() { return state().sorvelSendingNonCritical; }
TelemetryConfig::String8 TelemetryConfig::getEnvironmentName() { return state().environmentName.get(); }
TelemetryConfig::String8 TelemetryConfig::getTelemetryLocale() { return state().telemetryLocale.get(); }
std::int32_t TelemetryConfig::getSpamLevel() { return state().spamLevel; }
bool TelemetryConfig::isTelemetryXmlEnabled() { return state().telemetryXmlEnabled; }
TelemetryConfig::Breakpoints TelemetryConfig::getBreakpoints() { return state().breakpoints.get(); }
bool TelemetryConfig::isBreakpointsEnabled() { return state().breakpointsEnabled; }

void TelemetryConfig::removeBreakpoint(std::int32_t metricId)
{
    state().breakpoints.update([metricId](Breakpoints& table) { table.erase(metricId); });
}

void TelemetryConfig::disableBreakpoints() { state().breakpointsEnabled = false; }

void TelemetryConfig::setMachineHash(std::uint32_t low, std::uint32_t high)
{
    state().machineHash = (std::uint64_t(high) << 32) | low;
}
std::uint64_t TelemetryConfig::getMachineHash() { return state().machineHash; }
TelemetryConfig::String8 TelemetryConfig::getMachineHashAsHex()
{
    return VelmarTelemetry::FormatUInt64Hex(getMachineHash());
}

std::uint64_t TelemetryConfig::getSessionId()
{
    State& s = state();
    std::uint64_t id = s.sessionId;
    if (id != 0)
        return id;
    const std::uint64_t made = (Yarro::StdC::GetTimeNanoseconds() << 32) | (s.machineHash & 0xFFFFFFFFu);
    // The first caller's value wins, so every caller of the run sees the same id.
    return s.sessionId.compare_exchange_strong(id, made) ? made : id;
}

TelemetryConfig::String8 TelemetryConfig::getSessionIdAsHex() { return VelmarTelemetry::FormatUInt64Hex(getSessionId()); }

void TelemetryConfig::setAppName(const String8& name) { state().appName.set(name); }
TelemetryConfig::String8 TelemetryConfig::getAppName() { return state().appName.get(); }

void TelemetryConfig::setLogFilePrefix(const char* prefix)
{
    const String16 wide = toUtf16(prefix);
    state().errorLogFileName.update([&](String16& name) { name.insert(0, wide); });
    state().xmlLogFileName.update([&](String16& name) { name.insert(0, wide); });
}

TelemetryConfig::String16 TelemetryConfig::getErrorLogFileName() { return state().errorLogFileName.get(); }
TelemetryConfig::String16 TelemetryConfig::getXmlLogFileName() { return state().xmlLogFileName.get(); }
TelemetryConfig::String16 TelemetryConfig::getLogsFolder() { return state().logsFolder; }
TelemetryConfig::String16 TelemetryConfig::getTelemetryFolder() { return state().telemetryFolder; }
TelemetryConfig::String8 TelemetryConfig::getPlatformName() { return kPlatformName; }

void TelemetryConfig::setProductIdSuffix(const String8& suffix) { state().productIdSuffix.set(suffix); }
void TelemetryConfig::clearProductIdSuffix() { state().productIdSuffix.set(String8()); }
bool TelemetryConfig::hasProductIdSuffix() { return !state().productIdSuffix.get().empty(); }

TelemetryConfig::String8 TelemetryConfig::getProductId()
{
    String8 id(kProductId);
    const String8 suffix = state().productIdSuffix.get();
    if (!suffix.empty()) {
        id += '-';
        id += suffix;
    }
    return id;
}

void TelemetryConfig::setReleaseBuild(bool release) { state().releaseBuild = release; }
bool TelemetryConfig::isReleaseBuild() { return state().releaseBuild; }

void TelemetryConfig::setLpxContext(const String8& context)
{
    LpxWriterLock lock;
    state().lpxContext = context;
}

// Read under the lock too: a copy taken while a writer replaces the text would be torn.
TelemetryConfig::String8 TelemetryConfig::getLpxContext()
{
    LpxWriterLock lock;
    return state().lpxContext;
}

bool TelemetryConfig::wasLpxIpcErrorReported(const String8& key)
{
    LpxWriterLock lock;
    return !state().reportedLpxIpcErrors.insert(key).second;
}
