// The geo country client: its two questions, the server time from the reply headers (checked
// against `date`), the country record, and the trusted clock set from it.

#include "ConnectionTestSupport.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/platform/TrustedClock.h"
#include "services/rest/GeoCountryClient.h"
#include "services/rest/GeoCountryResponse.h"
#include "services/rest/GeoStoreFrontResponse.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

TEST(GeoServerTime, HeadersInOrder)
{
    const QByteArray later = "1556704800";
    struct Case {
        const char* what;
        QByteArray date;
        const QByteArray* current;
        QDateTime expected;
    } cases[] = {
        {"date wins", "Wed, 01 May 2019 12:00:00 GMT", &later, QDateTime(QDate(2019, 5, 1), QTime(12, 0), Qt::UTC)},
        {"seconds", "", &later, QDateTime(QDate(2019, 5, 1), QTime(10, 0), Qt::UTC)},
        {"bad date, seconds", "yesterday", &later, QDateTime(QDate(2019, 5, 1), QTime(10, 0), Qt::UTC)},
        {"neither", "", nullptr, QDateTime()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GeoCountryResponse::serverTimeFromHeaders(c.date, c.current), c.expected) << c.what;
    for (const QByteArray& seconds : {QByteArray("9223372036854775807"), QByteArray("-9223372036854775807"),
                                     QByteArray("x"), QByteArray("")})
        EXPECT_FALSE(GeoCountryResponse::serverTimeFromHeaders(QByteArray(), &seconds).isValid()) << seconds.data();

    // Against the reference tool's reading of the same header.
    const QByteArray header = "Tue, 10 Dec 2024 08:30:05 +0100";
    const std::string reference = VelmarTest::runShell("date -u -d '" + header.toStdString() + "' +%s");
    EXPECT_EQ(GeoCountryResponse::serverTimeFromHeaders(header, nullptr).toSecsSinceEpoch(),
              std::atoll(reference.c_str()));
}

TEST(GeoClient, QuestionsAnswersAndTheClock)
{
    prepareMachine();
    setConnectivity("0x40");
    Monitor::init();
    // The client takes the service's address at its first use: one server for the process.
    static HttpTestServer* const process = new HttpTestServer();
    HttpTestServer& server = *process;
    writeSetting(SETTING_EcommerceURL, Variant(server.url(QStringLiteral("/commerce")).toString()));

    HttpResponse countries;
    countries.headers.append(qMakePair(QByteArray("Date"), QByteArray("Wed, 01 May 2019 12:00:00 GMT")));
    countries.headers.append(qMakePair(QByteArray("X-Velmar-CurrentTime"), QByteArray("1")));
    countries.body = "<geo><country>DE</country><currencyCountry>AT</currencyCountry><currency>EUR</currency></geo>";
    server.route("GET", "/commerce/ipToCountryCurrency", countries);
    std::unique_ptr<GeoCountryResponse> full(GeoCountryClient::getGeoAndCommerceCountry(QStringLiteral("10.1.2.3")));
    EXPECT_EQ(finishResponse(full.get()), 0);
    EXPECT_EQ(full->geoCountry(), QStringLiteral("DE"));
    EXPECT_EQ(full->commerceCountry(), QStringLiteral("AT"));
    EXPECT_EQ(full->commerceCurrency(), QStringLiteral("EUR"));
    EXPECT_EQ(full->getCurrentServerTime(), QDateTime(QDate(2019, 5, 1), QTime(12, 0), Qt::UTC));
    const VelmarTest::HttpRequest sent = server.requests().last();
    EXPECT_EQ(sent.header("Velmar-ClientIp"), "10.1.2.3");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");

    server.route("GET", "/commerce/ipToCountryCurrency", answer(200, "<geo><country>FR</country></geo>"));
    std::unique_ptr<GeoCountryResponse> partial(GeoCountryClient::getGeoAndCommerceCountry(QString()));
    EXPECT_EQ(finishResponse(partial.get()), 0);
    EXPECT_EQ(partial->geoCountry(), QStringLiteral("FR"));
    EXPECT_TRUE(partial->commerceCountry().isEmpty() && partial->commerceCurrency().isEmpty());
    EXPECT_TRUE(server.requests().last().header("Velmar-ClientIp").isEmpty());

    server.route("GET", "/commerce/ipToCountryCurrency", answer(200, "country=FR"));
    std::unique_ptr<GeoCountryResponse> notXml(GeoCountryClient::getGeoAndCommerceCountry(QString()));
    EXPECT_EQ(finishResponse(notXml.get()), -1);

    struct StoreFront {
        QByteArray body;
        int error;
        const char* country;
    } fronts[] = {{R"({"country":"DE"})", 0, "DE"}, {R"({"currency":"EUR"})", -1, ""}, {"not json", -1, ""}};
    for (const StoreFront& f : fronts) {
        server.route("GET", "/commerce/ipToStoreFront", answer(200, f.body));
        std::unique_ptr<GeoStoreFrontResponse> front(GeoCountryClient::getGeoStoreFront());
        EXPECT_EQ(finishResponse(front.get()), f.error) << f.body.data();
        EXPECT_EQ(front->geoStoreFront(), QString::fromLatin1(f.country));
        EXPECT_EQ(server.requests().last().header("accept"), "application/json");
    }

    // The trusted clock takes the server time of the answer.
    server.route("GET", "/commerce/ipToCountryCurrency", countries);
    TrustedClock* clock = TrustedClock::instance();
    QSignalSpy finished(clock, &TrustedClock::initializeFinished);
    clock->initialize();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_LT(qAbs(clock->nowUTC().secsTo(QDateTime(QDate(2019, 5, 1), QTime(12, 0), Qt::UTC))), 60);

    Monitor::release();
    clearConnectivityFiles();
}
