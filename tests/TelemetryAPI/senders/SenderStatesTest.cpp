// The primary sender's states, driven through its interface with a reader of prepared events and
// a recording manager callback, in runs of their own with the telemetry log open.

#include "SendersSupport.h"

#include "TelemetryAPI/dev/source/KairoTelemetryServerIO.h"
#include "TelemetryAPI/dev/source/VelmarTelemetry.h"
#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "helpers/ChildProcess.h"
#include "helpers/HttpTestServer.h"
#include "HttpsTrustCases.h"
#include "helpers/TestCertificates.h"
#include "helpers/TestEnvironment.h"
#include "netlib/WexoSSLCert.h"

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

using namespace SendersTest;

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

// Over https the primary sender's events reach only a server whose certificate a listed CA vouches
// for and names the address; otherwise the upload fails and the events are given up as lost.
TEST(PrimarySenderStates, OverHttpsOnlyATrustedServerForTheAddressGetsTheEvents)
{
    for (const HttpsTrustCase& c : httpsTrustCases()) {
        SCOPED_TRACE(c.name);
        VelmarTest::HttpTestServer server(c.certificate);
        server.route("POST", "/hdLegacyEvents", VelmarTest::HttpResponse{});
        useUnreachableCaService();
        SenderRun run;
        run.inChild("TelemetryServer=https://127.0.0.1:" + std::to_string(server.port()) + "\r\n", [&] {
            if (c.trustTestCa)
                SslAddCaCertificates(VelmarTest::TestCertificates::instance().ca().certificatePem.constData(), -1, 0, 0);
            auto reader = std::make_shared<Reader>();
            reader->add(makeEvent(kTwoTexts, kRowNotify, 7u, "secure", "c"));
            Callback callback;
            KairoTelemetryServerIO sender;
            sender.startup(&callback, reader);
            ASSERT_TRUE(eventually([&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_SENDING; }));
            sender.flushAndDestroyTelemetryReader();
            ASSERT_TRUE(eventually([&] { return callback.flushes.load() == 1; }));
        });
        ASSERT_EQ(server.requestCount(), c.posts);
        if (c.posts)
            EXPECT_NE(server.requests().at(0).body.indexOf("text=secure"), -1);
        else
            EXPECT_GE(run.logged("dataRecoveryCallback called when there are unsent events"), 1u);
    }
}

TEST(PrimarySenderStates, ANewUserOrAReaderOutsideAFlushStartsOver)
{
    VelmarTest::HttpTestServer server;
    server.route("POST", "/hdLegacyEvents", VelmarTest::HttpResponse{});
    SenderRun run;
    run.inChild(serverLine(server.port()), [&] {
        auto reader = std::make_shared<Reader>();
        Callback callback;
        KairoTelemetryServerIO sender;
        sender.startup(&callback, reader);
        ASSERT_TRUE(eventually([&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_SENDING; }));
        reader->userId = 2000; // authenticates again, then sends as the new user
        reader->add(makeEvent(kTwoTexts, kRowNotify, 7u, "after", "c"));
        ASSERT_TRUE(eventually([&] { return reader->pending() == 0; }));
        sender.flushAndDestroyTelemetryReader();
        ASSERT_TRUE(eventually([&] { return callback.flushes.load() == 1; }));
        sender.setTelemetryReader(reader);
        ASSERT_TRUE(eventually([&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_SENDING; }));
        sender.setTelemetryReader(std::make_shared<Reader>()); // not after a flush: the client is rebuilt
        EXPECT_EQ(sender.ioState(), KairoTelemetryServerIO::SERVERIO_STATE_SHUTDOWN_AND_RESTART);
        ASSERT_TRUE(eventually([&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_SENDING; }));
        sender.flushAndDestroyTelemetryReader();
        ASSERT_TRUE(eventually([&] { return callback.flushes.load() == 2; }));
    });
    EXPECT_EQ(run.logged("setTelemetryReader called when not in state SERVERIO_STATE_FLUSH_COMPLETE"), 1u);
    // The event went out under the second user: its user value is in the signed text.
    const QList<VelmarTest::HttpRequest> requests = server.requests();
    ASSERT_FALSE(requests.isEmpty());
    bool sentAsNewUser = false;
    for (const VelmarTest::HttpRequest& request : requests) {
        const QByteArray body = request.body;
        const int anon = body.indexOf("ANON=");
        const QByteArray signedText = QByteArray::fromBase64(body.mid(anon + 5, body.indexOf('\t', anon) - anon - 5));
        sentAsNewUser |= body.contains("text=after") && signedText.contains(":2000:");
    }
    EXPECT_TRUE(sentAsNewUser);
}

TEST(PrimarySenderStates, ElevenFullBuffersEndSendingAndTheEventGoesBack)
{
    VelmarTest::HttpTestServer server;
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    VelmarTest::HttpResponse held;
    held.latch = latch;
    server.route("POST", "/hdLegacyEvents", held);
    SenderRun run;
    run.inChild(serverLine(server.port()), [&] {
        auto reader = std::make_shared<Reader>();
        const std::string text(200, 'x');
        // Far more than the client's 655,360 bytes while its first upload waits for its answer.
        for (int i = 0; i < 4000; ++i)
            reader->add(makeEvent(kTwoTexts, kRowNotify, 7u, text.c_str(), std::to_string(i).c_str()));
        Callback callback;
        KairoTelemetryServerIO sender;
        sender.startup(&callback, reader);
        ASSERT_TRUE(eventually([&] { return sender.ioState() == KairoTelemetryServerIO::SERVERIO_STATE_END; }));
        // The refused event is the next one the reader hands out.
        const TelemetryEvent next = reader->getNextEvent();
        ASSERT_FALSE(next.isEmpty());
        const auto attributes = next.getAttributeMap();
        ASSERT_EQ(attributes.count("code"), 1u);
        EXPECT_NE(std::string(reinterpret_cast<const char*>(attributes.at("code") + 12)), "0");
    });
    latch->release();
    EXPECT_EQ(run.logged("gave up after 11 tries trying to pump out a full telemetrySDK buffer"), 1u);
    EXPECT_EQ(run.logged("re-adding a telemetry event to its queue"), 1u);
}

} // namespace
