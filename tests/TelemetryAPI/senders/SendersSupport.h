#pragma once
// What the sender cases share: events built by the real constructor, a reader of prepared events,
// a recording manager callback, and a run in a child process with telemetry started on a core ini
// file of the case's lines.

#include "TelemetryAPI/dev/source/ITelemetryManagerCallback.h"
#include "TelemetryAPI/dev/source/ITelemetryReader.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"
#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "helpers/ChildProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include "netlib/WexoSSLCert.h"
#include "oslayer/Account.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace SendersTest {

using VelmarTelemetry::TelemetryEvent;

constexpr std::uint32_t kRowNotify = 129; // ERRO/CRIT/NOTF: text code
constexpr TelemetryDataFormatTypes kTwoTexts[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                  TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
                                                  TELEMETRY_FORMAT_END};

inline TelemetryEvent makeEvent(const TelemetryDataFormatTypes* types, ...)
{
    va_list args;
    va_start(args, types);
    TelemetryEvent event(nullptr, types, args);
    va_end(args);
    return event;
}

constexpr std::uint32_t locale(const char (&t)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24)
           | (static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16)
           | (static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8)
           | static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
}

class Reader : public VelmarTelemetry::ITelemetryReader {
public:
    void add(const TelemetryEvent& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }
    void returnEvent(TelemetryEvent& event) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_front(event);
    }
    TelemetryEvent getNextEvent() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_events.empty())
            return TelemetryEvent(nullptr);
        TelemetryEvent event = m_events.front();
        m_events.pop_front();
        return event;
    }
    TelemetryEvent getNextSorvelEvent() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_sampled.empty())
            return TelemetryEvent(nullptr);
        TelemetryEvent event = m_sampled.front();
        m_sampled.pop_front();
        return event;
    }
    std::size_t pending()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events.size();
    }
    void addSampled(const TelemetryEvent& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sampled.push_back(event);
    }
    std::uint32_t getLocaleCode() override { return localeCode.load(); }
    YarroSTL::string8 getLocale() override { return "enUS"; }
    std::uint64_t getUserId() override { return userId.load(); }
    std::uint64_t getHashedUserId() override { return userId.load() * 31; }

    std::atomic<std::uint32_t> localeCode{locale("enUS")};
    std::atomic<std::uint64_t> userId{1000};

private:
    std::mutex m_lock;
    std::deque<TelemetryEvent> m_events;
    std::deque<TelemetryEvent> m_sampled;
};

class Callback : public VelmarTelemetry::ITelemetryManagerCallback {
public:
    void telemetryReaderFlushComplete() override { ++flushes; }
    std::atomic<int> flushes{0};
};

// Waits for the condition, checking it as the sender's steps go by; false after a minute. Every
// condition waited for is a state the sender reaches on its own, so only a fault leaves it out
// that long: a loaded machine stretched a local post over TLS past ten seconds.
inline bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Points the CA-certificate service, which the TLS layer asks about a CA that no listed one
// vouches for, at a closed loopback port: tests never reach the real service. Called before the
// run's child starts the layer, which takes the address then.
inline void useUnreachableCaService()
{
    static const std::string address =
        "http://127.0.0.1:" + std::to_string(VelmarTest::HttpTestServer::closedPort()) + "/ca";
    SslMakerNamesGet()->caServiceBaseUrl = address.c_str();
}

struct SenderRun {
    VelmarTest::ScopedMachineRoot root;
    std::string ini = root.at("YarroCore.ini");
    std::string errorLog = root.path() + "/C/Users/" + oslayer::CurrentUserName()
                           + "/AppData/Roaming/Velmar/Logs/ots_dserrors.data";

    // Runs `body` in a child with telemetry started on an ini of these lines.
    void inChild(const std::string& iniLines, const std::function<void()>& body)
    {
        // The sampled sender of the run's own manager never aims past loopback either.
        const std::string sampled = iniLines.find("TelemetrySorvelServer=") == std::string::npos
                                        ? "TelemetrySorvelServer=http://127.0.0.1:1/sorvel/telm\r\n"
                                        : "";
        std::ofstream(ini, std::ios::binary) << "[Telemetry]\r\n" << iniLines << sampled;
        VelmarTest::expectPassInChild([&] {
            ::setenv("LANG", "en_US.UTF-8", 1);
            ::setenv("LC_ALL", "en_US.UTF-8", 1);
            VelmarTelemetry::init(nullptr, "VelmarThinSetup", "ots_", ini.c_str());
            body();
            VelmarTelemetry::release();
        });
    }
    std::size_t logged(const std::string& text) const
    {
        const auto log = TelemetryTest::readScrambledLogFile(errorLog);
        std::size_t count = 0;
        for (const auto& run : log.runs)
            for (const std::string& line : run)
                count += line.find(text) != std::string::npos;
        return count;
    }
};

} // namespace SendersTest
