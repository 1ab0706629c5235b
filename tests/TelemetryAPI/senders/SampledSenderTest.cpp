// The sampled JSON sender: the machine sample, batches of five, its headers and JSON, failed posts.

#include "SendersSupport.h"

#include "TelemetryAPI/dev/source/SorvelTelemetrySender.h"

#include "helpers/HttpTestServer.h"
#include "HttpsTrustCases.h"
#include "helpers/TestCertificates.h"
#include "netlib/WexoSSLCert.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <set>
#include <string>

using VelmarTelemetry::SorvelTelemetrySender;

namespace {

using namespace SendersTest;

TEST(SampledSender, MachineSample)
{
    struct Case {
        const char* percentage;
        std::uint64_t hash;
        bool in;
    } cases[] = {
        {"", 0, false},          {"0", 0, false},   {"abc", 0, false}, {"-5", 0, false},
        {"100", 99, true},       {"150", 99, true}, {"37", 36, true},  {"37", 37, false},
        {"37", 0x500000024ull, true}, // only the low 32 bits count
    };
    for (const Case& c : cases)
        EXPECT_EQ(SorvelTelemetrySender::isInSample(c.percentage, c.hash), c.in) << c.percentage << " " << c.hash;
}

struct SampledRun {
    SampledRun() = default;
    // Over https with this certificate at the server; the test CA joins the TLS CA list when
    // `trustTestCa`.
    SampledRun(const VelmarTest::TestCertificate& certificate, bool trustTestCa)
        : server(certificate), secure(true), trustTestCa(trustTestCa)
    {
        useUnreachableCaService();
    }

    VelmarTest::HttpTestServer server;
    SenderRun run;
    bool secure = false;
    bool trustTestCa = false;

    // A sender over a reader of these sampled events; one flush, then the sender goes.
    void flushOnce(const std::vector<TelemetryEvent>& events, const char* percentage = "100")
    {
        const std::string scheme = secure ? "https" : "http";
        const std::string ini = "TelemetrySorvelServer=" + scheme + "://127.0.0.1:" + std::to_string(server.port())
                                + "/sorvel/telm\r\nTelemetrySorvelPercentage=" + percentage
                                + "\r\nTelemetryServer=http://127.0.0.1:" + std::to_string(server.port()) + "\r\n";
        run.inChild(ini, [&] {
            if (trustTestCa)
                SslAddCaCertificates(VelmarTest::TestCertificates::instance().ca().certificatePem.constData(), -1, 0, 0);
            auto reader = std::make_shared<Reader>();
            for (const TelemetryEvent& e : events)
                reader->addSampled(e);
            Callback callback;
            SorvelTelemetrySender sender;
            sender.startup(&callback, reader);
            sender.flushAndDestroyTelemetryReader();
            ASSERT_TRUE(eventually([&] { return callback.flushes.load() == 1; }));
        });
    }
    QJsonArray body(int index) const
    {
        const QByteArray bytes = server.requests().at(index).body;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.left(200).toStdString();
        return document.array();
    }
};

TEST(SampledSender, SixEventsGoAsFiveThenOneWithTheirHeadersAndMembers)
{
    SampledRun r;
    r.server.route("POST", "/sorvel/telm", VelmarTest::HttpResponse{});
    std::vector<TelemetryEvent> events;
    for (int i = 0; i < 6; ++i)
        events.push_back(makeEvent(kTwoTexts, kRowNotify, 7u, ("text " + std::to_string(i)).c_str(), "}}"));
    r.flushOnce(events);

    ASSERT_EQ(r.server.requestCount(), 2);
    EXPECT_EQ(r.body(0).size(), 5);
    EXPECT_EQ(r.body(1).size(), 1);
    const VelmarTest::HttpRequest request = r.server.requests().at(0);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("OsVersion"), "pc");
    EXPECT_EQ(request.header("x-velmar-client-platform"), "pc");
    // Two blanks stand after the version's colon; a reader may keep the second as part of the value.
    const QByteArray version = request.header("x-velmar-client-version");
    EXPECT_TRUE(version == VELMAR_TELEMETRY_BUILD_VERSION || version == " " VELMAR_TELEMETRY_BUILD_VERSION) << version.toStdString();

    // Members in their order, with their types.
    const QByteArray text = request.body;
    int at = 0;
    for (const char* member : {"\"app\"", "\"environment\"", "\"session\"", "\"machash\"", "\"crvhash\"", "\"m\"",
                               "\"g\"", "\"s\"", "\"dstn\"", "\"dsnn\"", "\"lang\"", "\"cntry\"", "\"subs\"",
                               "\"param\""}) {
        const int next = text.indexOf(member, at);
        EXPECT_GT(next, at) << member;
        at = next;
    }
    const QJsonObject first = r.body(0).at(0).toObject();
    EXPECT_EQ(first.value("m").toString(), "ERRO");
    EXPECT_EQ(first.value("s").toString(), "NOTF");
    EXPECT_TRUE(first.value("dstn").isDouble());
    EXPECT_EQ(first.value("lang").toString(), "en");
    EXPECT_EQ(first.value("cntry").toString(), "US");
    EXPECT_EQ(first.value("crvhash").toString(), "31000");
    EXPECT_EQ(first.value("param").toObject().value("text").toString(), "text 0");
    EXPECT_EQ(first.value("param").toObject().value("code").toString(), "}}");
}

TEST(SampledSender, LargeQuotedTextsArriveInValidBodiesOrAreLoggedAsLost)
{
    SampledRun r;
    r.server.route("POST", "/sorvel/telm", VelmarTest::HttpResponse{});
    // A quote takes six characters escaped: 3,000 make an object of about 18 KB, two to a post;
    // 8,000 (48 KB) fit no post at all.
    const std::string quotes(3000, '"');
    std::vector<TelemetryEvent> events;
    for (int i = 0; i < 5; ++i)
        events.push_back(makeEvent(kTwoTexts, kRowNotify, 7u, quotes.c_str(), std::to_string(i).c_str()));
    events.insert(events.begin() + 2, makeEvent(kTwoTexts, kRowNotify, 7u, std::string(8000, '"').c_str(), "big"));
    r.flushOnce(events);

    std::set<QString> codes;
    for (int i = 0; i < r.server.requestCount(); ++i) {
        EXPECT_LE(r.server.requests().at(i).body.size(), SorvelTelemetrySender::kBodySize);
        for (const QJsonValue& v : r.body(i)) {
            const QJsonObject param = v.toObject().value("param").toObject();
            EXPECT_EQ(param.value("text").toString().toStdString(), quotes);
            codes.insert(param.value("code").toString());
        }
    }
    EXPECT_EQ(codes, (std::set<QString>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(r.run.logged("losing the following events"), 1u);
    EXPECT_EQ(r.run.logged("<Lost_Metric "), 1u);
}

TEST(SampledSender, AFailedPostIsLoggedAndNotRetried)
{
    SampledRun r;
    VelmarTest::HttpResponse noContent;
    noContent.status = 204;
    r.server.route("POST", "/sorvel/telm", noContent);
    r.flushOnce({makeEvent(kTwoTexts, kRowNotify, 7u, "t", "c")});
    EXPECT_EQ(r.server.requestCount(), 1);
    EXPECT_EQ(r.run.logged("SorvelTelemerySender::PostReport() Post Failed 204"), 1u);
    EXPECT_EQ(r.run.logged("<Lost_Metric "), 1u);
}

TEST(SampledSender, OutsideTheSampleEveryEventIsLost)
{
    SampledRun r;
    r.flushOnce({makeEvent(kTwoTexts, kRowNotify, 7u, "t", "c"), makeEvent(kTwoTexts, kRowNotify, 7u, "u", "c")}, "0");
    EXPECT_EQ(r.server.requestCount(), 0);
    EXPECT_EQ(r.run.logged("NOT SENDING SORVEL TELEMETRY"), 1u);
    EXPECT_EQ(r.run.logged("<Lost_Metric "), 2u);
}

// Over https, a post reaches only a server whose certificate a listed CA vouches for and names the
// address; otherwise it fails and its event is logged as lost, as any failed post.
TEST(SampledSender, OverHttpsOnlyATrustedCertificateForTheAddressGetsThePost)
{
    for (const HttpsTrustCase& c : httpsTrustCases()) {
        SCOPED_TRACE(c.name);
        SampledRun r(c.certificate, c.trustTestCa);
        r.server.route("POST", "/sorvel/telm", VelmarTest::HttpResponse{});
        r.flushOnce({makeEvent(kTwoTexts, kRowNotify, 7u, "t", "c")});
        EXPECT_EQ(r.server.requestCount(), c.posts);
        EXPECT_EQ(r.run.logged("<Lost_Metric "), c.posts ? 0u : 1u);
    }
}

} // namespace
