#include "ClientSupport.h"

#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include "helpers/TestCertificates.h"
#include "netlib/WexoSSLCert.h"
#include "netlib/WexoCert.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoHttpMgr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace TelemetryClientTest;

namespace {

using VelmarTest::HttpResponse;

HttpResponse status(int code)
{
    HttpResponse r;
    r.status = code;
    return r;
}

std::int32_t submitNumbered(WexoTelemetryRef* c, std::int32_t number, const std::string& padding = "")
{
    WexoTelemetryEvent3 e;
    WexoTelemetryInitEvent3(&e, code("TEST"), code("LINE"), code("NUMB"));
    WexoTelemetryEventSetInt(&e, code("numb"), number);
    if (padding.empty())
        return WexoTelemetrySubmitEvent3Ex(c, &e, 0);
    return WexoTelemetrySubmitEvent3Ex(c, &e, 1, code("padd"), kWexoTelemetryAttrString, padding.c_str());
}

// The numbers carried by the lines of every body the server received, with their counts.
std::map<int, int> numbersReceived(const ClientHarness& h)
{
    std::map<int, int> seen;
    for (int i = 0; i < h.server.requestCount(); ++i)
        for (const std::string& line : lines(h.body(i))) {
            const std::size_t at = line.find("numb=");
            if (at != std::string::npos)
                ++seen[std::stoi(line.substr(at + 5))];
        }
    return seen;
}

// Flushes and pumps until the result callback was told `count` results.
bool flushUntilResults(ClientHarness& h, WexoTelemetryRef* c, std::size_t count)
{
    return h.pumpUntil(c, [&] {
        if (callbacks().results.size() >= count)
            return true;
        WexoTelemetryControl(c, code("flsh"), 1, nullptr);
        return false;
    });
}

TEST(TelemetryClientUploads, ThreeFailuresDropTheBodyOnce)
{
    struct Case {
        const char* name;
        QList<int> answers; // empty: nothing listens
    } cases[] = {
        {"500", {500, 500, 500}},
        {"503", {503, 503, 503}},
        {"404", {404, 404, 404}},
        {"closed port", {}},
    };
    for (const Case& k : cases) {
        ClientHarness h;
        for (int a : k.answers)
            h.answers << status(a);
        const bool closed = k.answers.isEmpty();
        WexoTelemetryRef* c = h.client(65536, closed ? VelmarTest::HttpTestServer::closedPort() : 0);
        WexoTelemetryControl(c, code("noaq"), 1, nullptr);
        ASSERT_GT(submitNumbered(c, 1), 0);
        ASSERT_TRUE(flushUntilResults(h, c, 3)) << k.name;
        WexoTelemetryUpdate(c);
        EXPECT_EQ(callbacks().dataLosses, 1) << k.name;
        EXPECT_EQ(WexoTelemetryStatus(c, code("bbuf"), nullptr, 0), 0) << k.name;
        for (std::int32_t r : callbacks().results)
            EXPECT_TRUE(closed ? r < 0 : r == k.answers.first()) << k.name << " " << r;
        if (closed)
            continue;
        EXPECT_EQ(h.server.requestCount(), 3);
        EXPECT_EQ(h.body(1), h.body(0));
        EXPECT_EQ(h.body(2), h.body(0));
        // The next body holds only what came after.
        ASSERT_GT(submitNumbered(c, 2), 0);
        ASSERT_TRUE(flushUntilResults(h, c, 4)) << k.name;
        EXPECT_EQ(callbacks().results.back(), 1);
        EXPECT_EQ(numbersReceived(h), (std::map<int, int>{{1, 3}, {2, 1}})) << k.name;
        EXPECT_EQ(callbacks().dataLosses, 1);
        EXPECT_EQ(WexoTelemetryStatus(c, code("done"), nullptr, 0), 1);
    }
}

TEST(TelemetryClientUploads, ASuccessAfterAFailureRepostsTheSameBodyAndResetsTheCount)
{
    ClientHarness h;
    h.answers << status(500) << status(200) << status(500) << status(500) << status(200);
    WexoTelemetryRef* c = h.client();
    WexoTelemetryControl(c, code("noaq"), 1, nullptr);
    ASSERT_GT(submitNumbered(c, 1), 0);
    ASSERT_TRUE(flushUntilResults(h, c, 2));
    EXPECT_EQ(h.body(1), h.body(0));
    EXPECT_EQ(c->failedUploads, 0u);
    // Two more failures after the success do not reach the limit of three.
    ASSERT_GT(submitNumbered(c, 2), 0);
    ASSERT_TRUE(flushUntilResults(h, c, 5));
    EXPECT_EQ(callbacks().results, (std::vector<std::int32_t>{500, 1, 500, 500, 1}));
    EXPECT_EQ(callbacks().dataLosses, 0);
    EXPECT_EQ(numbersReceived(h), (std::map<int, int>{{1, 2}, {2, 3}}));
}

TEST(TelemetryClientUploads, LinesBeyondOneUploadGoInTheNext)
{
    struct Case {
        const char* name;
        std::int32_t largest; // "msnd"; 0 leaves the default
        int padding;
        int events;
        QList<int> perBody; // lines per body
    } cases[] = {
        {"8,381 bytes of lines per upload", 0, 3000, 3, {2, 1}},
        {"cut at the largest upload", 800, 300, 5, {2, 2, 1}},
    };
    for (const Case& k : cases) {
        ClientHarness h;
        WexoTelemetryRef* c = h.client();
        WexoTelemetryControl(c, code("noaq"), 1, nullptr);
        if (k.largest)
            WexoTelemetryControl(c, code("msnd"), k.largest, nullptr);
        for (int i = 0; i < k.events; ++i)
            ASSERT_GT(submitNumbered(c, i, std::string(static_cast<std::size_t>(k.padding), 'p')), 0);
        ASSERT_TRUE(flushUntilResults(h, c, static_cast<std::size_t>(k.perBody.size()))) << k.name;
        QList<int> got;
        for (int i = 0; i < h.server.requestCount(); ++i) {
            got << static_cast<int>(lines(h.body(i)).size());
            std::size_t linesBytes = 0;
            for (const std::string& line : lines(h.body(i)))
                linesBytes += line.size();
            EXPECT_LE(linesBytes, 8381u) << k.name;
        }
        EXPECT_EQ(got, k.perBody) << k.name;
        EXPECT_EQ(numbersReceived(h).size(), static_cast<std::size_t>(k.events)) << k.name;
    }
}

TEST(TelemetryClientUploads, AFullBufferRefusesUntilTheHeldAnswerComes)
{
    ClientHarness h;
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpResponse held;
    held.latch = latch;
    h.answers << held;
    WexoTelemetryRef* c = h.client(2048);
    WexoTelemetryControl(c, code("noaq"), 1, nullptr);
    ASSERT_GT(submitNumbered(c, 0), 0);
    ASSERT_TRUE(h.pumpUntil(c, [&] {
        WexoTelemetryControl(c, code("flsh"), 1, nullptr);
        return h.server.requestCount() == 1;
    }));

    int accepted = 1;
    std::int32_t result = 0;
    for (int i = 1; i < 100; ++i) {
        const std::int32_t attributes = static_cast<std::int32_t>(std::string("numb=") .size()
                                                                  + std::to_string(i).size() + 1);
        const std::int32_t freeBefore = 2048 - c->queue->bytes;
        result = submitNumbered(c, i);
        if (result < 0) {
            EXPECT_EQ(result, TELEMETRY_ERROR_FULL);
            EXPECT_LT(freeBefore, attributes + 36);
            break;
        }
        ++accepted;
        WexoTelemetryUpdate(c); // an upload is due, but one is in flight
    }
    ASSERT_EQ(result, TELEMETRY_ERROR_FULL);
    EXPECT_EQ(h.server.requestCount(), 1);

    latch->release();
    ASSERT_TRUE(h.pumpUntil(c, [&] {
        WexoTelemetryControl(c, code("flsh"), 1, nullptr);
        return static_cast<int>(numbersReceived(h).size()) == accepted && !c->uploadInFlight;
    }));
    for (const auto& n : numbersReceived(h))
        EXPECT_EQ(n.second, 1) << n.first;
}

TEST(TelemetryClientUploads, NestedUpdateFromACallbackIsRefused)
{
    ClientHarness h;
    WexoTelemetryRef* c = h.client();
    WexoTelemetryControl(c, code("noaq"), 1, nullptr);
    std::int32_t nested = 0;
    callbacks().onResult = [&](WexoTelemetryRef* client) { nested = WexoTelemetryUpdate(client); };
    ASSERT_GT(submitNumbered(c, 1), 0);
    ASSERT_TRUE(flushUntilResults(h, c, 1));
    EXPECT_EQ(nested, TELEMETRY_ERROR_RUNNING);
    EXPECT_EQ(callbacks().results, (std::vector<std::int32_t>{1}));
}

TEST(TelemetryClientUploads, WithoutProductInfoNothingIsSent)
{
    ClientHarness h;
    WexoTelemetryRef* c = h.client();
    ASSERT_GT(submitNumbered(c, 1), 0);
    WexoTelemetryControl(c, code("flsh"), 1, nullptr);
    WexoTelemetryUpdate(c);
    EXPECT_EQ(c->cannotUploadLatch, 1);
    EXPECT_EQ(WexoTelemetryStatus(c, code("num3"), nullptr, 0), 1);
    WexoTelemetrySetProductInfo(c, 0, 0, "1.0", 0);
    ASSERT_TRUE(flushUntilResults(h, c, 1));
    EXPECT_EQ(h.server.requestCount(), 1);
}

// An upload to https://127.0.0.1 with a given certificate at the server and, when `trustTestCa`,
// the test CA in the TLS CA list; what the client reported, the TLS failure of the last attempt
// and what the server received.
struct HttpsUpload {
    std::vector<std::int32_t> results;
    int dataLosses = 0;
    std::int32_t tlsFailure = 0;
    int received = 0;
};

HttpsUpload uploadOverHttps(const VelmarTest::TestCertificate& certificate, bool trustTestCa, std::size_t results)
{
    VelmarTest::HttpTestServer secure(certificate);
    secure.route("POST", "/hdLegacyEvents", VelmarTest::HttpResponse{});
    // A CA that no listed one vouches for is looked up at the CA-certificate service: a closed
    // loopback port here, never the real service. The layer takes the address when it starts.
    static const std::string caService =
        "http://127.0.0.1:" + std::to_string(VelmarTest::HttpTestServer::closedPort()) + "/ca";
    struct CaServiceScope {
        const char* previous = SslMakerNamesGet()->caServiceBaseUrl;
        ~CaServiceScope() { SslMakerNamesGet()->caServiceBaseUrl = previous; }
    } caServiceScope; // the process's own address again once the layer below has stopped
    SslMakerNamesGet()->caServiceBaseUrl = caService.c_str();
    ClientHarness h; // starts the connection layer, and with it the CA list
    // Named as telemetry's start-up names it: without a certificate service name the layer makes
    // no secure connection at all, and no certificate would ever be judged.
    WexoCertControl(WexoLibSel("snam"), 0, 0, const_cast<char*>("velmar-2014-pc"));
    if (trustTestCa)
        SslAddCaCertificates(VelmarTest::TestCertificates::instance().ca().certificatePem.constData(), -1, 0, 0);
    WexoTelemetryRef* c = h.client();
    WexoTelemetryAuthentAnonymousEx(c, "https://127.0.0.1", secure.port(), code("enUS"), "velmar", 7, "u", "", 0);
    WexoTelemetryControl(c, code("noaq"), 1, nullptr);
    EXPECT_GT(submitNumbered(c, 1), 0);
    EXPECT_TRUE(flushUntilResults(h, c, results));
    WexoTelemetryUpdate(c);
    return {callbacks().results, callbacks().dataLosses,
            WexoHttpStatus(c->uploadHttp, WexoLibSel("essl"), nullptr, 0), secure.requestCount()};
}

// Only a server whose certificate a listed CA vouches for and names the address receives the
// upload, and only then is it reported sent. Otherwise the TLS check itself refuses it: every
// attempt fails, the body is given up once, and nothing is reported as sent.
TEST(TelemetryClientUploads, AnHttpsUploadIsSentOnlyToATrustedServerForTheAddress)
{
    const auto& certificates = VelmarTest::TestCertificates::instance();
    const struct {
        const char* name;
        const VelmarTest::TestCertificate& certificate;
        bool trustTestCa;
        std::int32_t tlsFailure;
    } cases[] = {
        {"trusted, for 127.0.0.1", certificates.valid(), true, 0},
        {"no trusted CA (the CA service cannot be reached)", certificates.valid(), false, -25},
        {"certificate for another host", certificates.wrongHost(), true, -21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool trusted = c.tlsFailure == 0;
        const HttpsUpload upload = uploadOverHttps(c.certificate, c.trustTestCa, trusted ? 1 : 3);
        EXPECT_EQ(upload.tlsFailure, c.tlsFailure);
        if (trusted) {
            EXPECT_EQ(upload.results, (std::vector<std::int32_t>{1}));
            EXPECT_EQ(upload.dataLosses, 0);
            EXPECT_EQ(upload.received, 1);
            continue;
        }
        for (std::int32_t r : upload.results)
            EXPECT_LT(r, 0);
        EXPECT_EQ(upload.dataLosses, 1);
        EXPECT_EQ(upload.received, 0);
    }
}

} // namespace

namespace {

// Disconnects (a manager is taken only then), sends "mang" and connects again.
std::int32_t takeManager(WexoTelemetryRef* c, std::int32_t value, WexoHttpMgrRef* manager)
{
    WexoTelemetryDisconnect(c);
    const std::int32_t result = WexoTelemetryControl(c, code("mang"), value, manager);
    WexoTelemetryConnect(c);
    return result;
}

std::int32_t managerStarted(WexoHttpMgrRef* manager)
{
    std::int32_t stats[16] = {};
    WexoHttpMgrStatus(manager, 0, code("stat"), stats, 64);
    return stats[4];
}

} // namespace

// After "mang" the uploads go through an HTTP manager: the one given, or the process's shared one,
// which every client asking for it gets and which outlives any one of them.
TEST(TelemetryClientUploads, UploadsGoThroughAGivenOrTheSharedManager)
{
    ClientHarness h;
    WexoTelemetryRef* c = h.client();
    WexoTelemetryControl(c, code("noaq"), 1, nullptr);
    WexoHttpMgrRef* given = WexoHttpMgrCreate(4096, 2);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(WexoTelemetryControl(c, code("mang"), 1, given), -1); // not while connected
    EXPECT_EQ(WexoTelemetryStatus(c, code("ismg"), nullptr, 0), 0);
    ASSERT_EQ(takeManager(c, 1, given), 0);
    EXPECT_EQ(WexoTelemetryStatus(c, code("ismg"), nullptr, 0), 1);
    ASSERT_GT(submitNumbered(c, 1), 0);
    ASSERT_TRUE(flushUntilResults(h, c, 1));
    EXPECT_EQ(callbacks().results.back(), 1);
    EXPECT_EQ(managerStarted(given), 1);
    EXPECT_NE(h.body(0).find("WXT3="), std::string::npos);
    EXPECT_EQ(WexoTelemetryStatus(c, code("done"), nullptr, 0), 1);

    // The shared manager: both clients get the same one; one letting go leaves it to the other.
    WexoTelemetryRef* other = h.client();
    WexoTelemetryControl(other, code("noaq"), 1, nullptr);
    ASSERT_EQ(takeManager(c, 1, nullptr), 0);
    ASSERT_EQ(takeManager(other, 1, nullptr), 0);
    ASSERT_NE(c->httpManager, nullptr);
    EXPECT_NE(c->httpManager, given);
    EXPECT_EQ(other->httpManager, c->httpManager);
    WexoHttpMgrRef* shared = c->httpManager;
    ASSERT_EQ(takeManager(c, 0, nullptr), 0);
    EXPECT_EQ(WexoTelemetryStatus(c, code("ismg"), nullptr, 0), 0);
    WexoHttpMgrDestroy(given); // no client holds it any more
    ASSERT_GT(submitNumbered(other, 2), 0);
    ASSERT_TRUE(flushUntilResults(h, other, 2));
    EXPECT_EQ(callbacks().results.back(), 1);
    EXPECT_EQ(managerStarted(shared), 1);
    // The first client sends through its own HTTP client again.
    ASSERT_GT(submitNumbered(c, 3), 0);
    ASSERT_TRUE(flushUntilResults(h, c, 3));
    EXPECT_EQ(managerStarted(shared), 1);
    EXPECT_EQ(numbersReceived(h), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
}
