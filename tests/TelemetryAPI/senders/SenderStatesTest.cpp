// The primary sender's states, driven through its interface with a reader of prepared events and
// a recording manager callback, in runs of their own with the telemetry log open.

#include "TelemetryAPI/dev/source/ITelemetryManagerCallback.h"
#include "TelemetryAPI/dev/source/ITelemetryReader.h"
#include "TelemetryAPI/dev/source/KairoTelemetryServerIO.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"
#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "helpers/ChildProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/Account.h"

#include <gtest/gtest.h>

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

using VelmarTelemetry::KairoTelemetryServerIO;
using VelmarTelemetry::TelemetryEvent;

namespace {

constexpr std::uint32_t kRowNotify = 129; // ERRO/CRIT/NOTF: text code
constexpr TelemetryDataFormatTypes kTwoTexts[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                  TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
                                                  TELEMETRY_FORMAT_END};

TelemetryEvent makeEvent(const TelemetryDataFormatTypes* types, ...)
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
    TelemetryEvent getNextSorvelEvent() override { return TelemetryEvent(nullptr); }
    std::uint32_t getLocaleCode() override { return localeCode.load(); }
    YarroSTL::string8 getLocale() override { return "en_US"; }
    std::uint64_t getUserId() override { return userId.load(); }
    std::uint64_t getHashedUserId() override { return userId.load() * 31; }

    std::atomic<std::uint32_t> localeCode{locale("enUS")};
    std::atomic<std::uint64_t> userId{1000};

private:
    std::mutex m_lock;
    std::deque<TelemetryEvent> m_events;
};

class Callback : public VelmarTelemetry::ITelemetryManagerCallback {
public:
    void telemetryReaderFlushComplete() override { ++flushes; }
    std::atomic<int> flushes{0};
};

// Waits for the condition, checking it as the sender's steps go by; false after ten seconds.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct SenderRun {
    VelmarTest::ScopedMachineRoot root;
    std::string ini = root.at("YarroCore.ini");
    std::string errorLog = root.path() + "/C/Users/" + oslayer::CurrentUserName()
                           + "/AppData/Roaming/Velmar/Logs/ots_dserrors.data";

    // Runs `body` in a child with telemetry started on an ini of these lines.
    void inChild(const std::string& iniLines, const std::function<void()>& body)
    {
        std::ofstream(ini, std::ios::binary) << "[Telemetry]\r\n" << iniLines;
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

std::string serverLine(quint16 port)
{
    return "TelemetryServer=http://127.0.0.1:" + std::to_string(port) + "\r\n";
}

TEST(PrimarySenderStates, AFlushBeforeSendingIsHonouredThereAndCompletesOnce)
{
    VelmarTest::HttpTestServer server;
    server.route("POST", "/hdLegacyEvents", VelmarTest::HttpResponse{});
    SenderRun run;
    run.inChild(serverLine(server.port()), [&] {
        auto reader = std::make_shared<Reader>();
        reader->add(makeEvent(kTwoTexts, kRowNotify, 7u, "first", "c"));
        Callback callback;
        auto sender = std::make_unique<KairoTelemetryServerIO>();
        sender->startup(&callback, reader);
        sender->flushAndDestroyTelemetryReader(); // still STARTUP: remembered
        ASSERT_TRUE(eventually([&] { return callback.flushes.load() == 1; }));
        EXPECT_EQ(sender->ioState(), KairoTelemetryServerIO::SERVERIO_STATE_FLUSH_COMPLETE);
        // A new reader takes it back to sending; its event goes out on the next flush.
        auto next = std::make_shared<Reader>();
        next->add(makeEvent(kTwoTexts, kRowNotify, 7u, "second", "c"));
        sender->setTelemetryReader(next);
        ASSERT_TRUE(eventually([&] { return sender->ioState() == KairoTelemetryServerIO::SERVERIO_STATE_SENDING; }));
        sender->flushAndDestroyTelemetryReader();
        ASSERT_TRUE(eventually([&] { return callback.flushes.load() == 2; }));
        sender.reset();
    });
    // Each flush posted its reader's event.
    const QList<VelmarTest::HttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_NE(requests.at(0).body.indexOf("text=first"), -1);
    EXPECT_NE(requests.at(1).body.indexOf("text=second"), -1);
    EXPECT_EQ(requests.at(1).body.indexOf("text=first"), -1);
    EXPECT_EQ(run.logged("in an unexpected state"), 0u);
}

TEST(PrimarySenderStates, AnEmptyServerAddressRestsInEndWhereAFlushCompletesAtOnce)
{
    SenderRun run;
    // An address the configuration takes but whose host part is empty.
    run.inChild("TelemetryServer=http://\r\n", [&] {
        auto reader = std::make_shared<Reader>();
        Callback callback;
        KairoTelemetryServerIO sender;
        sender.startup(&callback, reader);
        ASSERT_TRUE(eventually([&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_END; }));
        sender.flushAndDestroyTelemetryReader();
        ASSERT_TRUE(eventually([&] { return callback.flushes.load() == 1; }));
        // Resting in FLUSH_COMPLETE tells the manager only once.
        sender.forceAuthentication();
        ASSERT_TRUE(eventually([&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_END; }));
        EXPECT_EQ(callback.flushes.load(), 1);
    });
    EXPECT_GE(run.logged("returned TELEMETRY_ERROR_UNKNOWN. This indicates that an invalid Telemetry Server Address"), 1u);
}

TEST(PrimarySenderStates, ABannedLocaleRestsUntilItChanges)
{
    VelmarTest::HttpTestServer server;
    server.route("POST", "/hdLegacyEvents", VelmarTest::HttpResponse{});
    SenderRun run;
    run.inChild(serverLine(server.port()) + "TelemetryCountryBlackList=FR,DE\r\n", [&] {
        auto reader = std::make_shared<Reader>();
        reader->localeCode = locale("frFR");
        Callback callback;
        KairoTelemetryServerIO sender;
        sender.startup(&callback, reader);
        ASSERT_TRUE(eventually(
            [&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_COUNTRY_DISABLED; }));
        reader->localeCode = locale("enGB");
        ASSERT_TRUE(eventually([&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_SENDING; }));
    });
    EXPECT_EQ(run.logged("from a banned country locale: [FR]."), 1u);
}

TEST(PrimarySenderStates, FailuresAndFilteredEventsAreLogged)
{
    struct Case {
        const char* name;
        bool closed;
        const char* expected;
    } cases[] = {
        {"500", false, "TelemetrySDK loggerCallback returned a non 200 http code. . HTTP code = [500]."},
        {"closed port", true, "dataRecoveryCallback called when there are unsent events. TelemterySDK will lose "
                              "events.events=[0], backbuffer=[1]"},
    };
    for (const Case& k : cases) {
        VelmarTest::HttpTestServer server;
        VelmarTest::HttpResponse failure;
        failure.status = 500;
        server.route("POST", "/hdLegacyEvents", failure);
        SenderRun run;
        const quint16 port = k.closed ? VelmarTest::HttpTestServer::closedPort() : server.port();
        run.inChild(serverLine(port) + "TelemetryHooksBlackList=-ERRO/CRIT/NOTF/&code=skip*\r\n", [&] {
            auto reader = std::make_shared<Reader>();
            reader->add(makeEvent(kTwoTexts, kRowNotify, 7u, "t", "skip"));
            reader->add(makeEvent(kTwoTexts, kRowNotify, 7u, "t", "sent"));
            Callback callback;
            KairoTelemetryServerIO sender;
            sender.startup(&callback, reader);
            ASSERT_TRUE(eventually([&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_SENDING; }));
            sender.flushAndDestroyTelemetryReader();
            ASSERT_TRUE(eventually([&] { return callback.flushes.load() == 1; }));
            EXPECT_EQ(sender.filteredCount(), 1u);
        });
        EXPECT_GE(run.logged(k.expected), 1u) << k.name;
        EXPECT_EQ(run.logged("TelemeterySDK filtered [1] events."), 1u) << k.name;
    }
}

} // namespace
