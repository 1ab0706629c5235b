// The CDN endpoints list client and its response, with the lists compared against jq's reading
// of the same document.

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "services/log/LogMsgType.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/CdnEndpointsListResponse.h"
#include "services/rest/CdnEndpointsListServiceClient.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

QStringList jqPublishPoints(const QByteArray& body)
{
    const std::string path = VelmarTest::makeTempDir("cdn") + "/list.json";
    std::ofstream(path) << body.toStdString();
    const std::string out = VelmarTest::runShell(
        "jq -r '.vendorUrls[]|select((.publishPoint|type)==\"string\" and (.publishPointHttps|type)==\"string\")"
        "|.publishPoint' '" + path + "'");
    return QString::fromStdString(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(CdnEndpoints, ListsAndParseFailures)
{
    prepareMachine();
    setConnectivity("0x40");
    Monitor::init();
    HttpTestServer server;
    writeSetting(SETTING_EcommerceURL, Variant(server.url(QStringLiteral("/commerce")).toString()));
    writeSetting(SETTING_GeoCountry, Variant(QStringLiteral("DE")));

    struct Case {
        const char* what;
        QByteArray body;
        int error;
        const char* logged; // the Error line, or null
        int entries;
    } cases[] = {
        {"complete and partial",
         R"({"vendorUrls":[{"publishPoint":"http://a","publishPointHttps":"https://a"},{"publishPoint":"http://b"},)"
         R"({"publishPoint":"http://c","publishPointHttps":"https://c"}]})",
         0, nullptr, 2},
        {"empty array", R"({"vendorUrls":[]})", -1, "JSON array is empty", 0},
        {"object", R"({"vendorUrls":{"publishPoint":"x"}})", -1, "JSON response is not an array", 0},
        {"top-level array", R"([{"vendorUrls":[]}])", -1, "JSON document empty or invalid", 0},
        {"numbers only", R"({"vendorUrls":[{"publishPoint":"http://a","publishPointHttps":5}]})", -1, nullptr, 0},
    };
    const bool haveJq = VelmarTest::haveProgram("jq");
    EXPECT_TRUE(haveJq);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResponse response;
        response.body = c.body;
        server.route("GET", "/commerce/getCDNProvidersUrls/DE", response);
        RestTest::LogRecorder log;
        std::unique_ptr<CdnEndpointsListResponse> list(CdnEndpointsListServiceClient::getCdnsEndpointsList());
        EXPECT_EQ(finishResponse(list.get()), c.error);
        EXPECT_EQ(list->getHttpVendors().size(), c.entries);
        EXPECT_EQ(list->getHttpsVendors().size(), c.entries);
        if (c.logged) {
            EXPECT_TRUE(log.messages(LogError).contains(QString::fromLatin1(c.logged)));
        }
        if (haveJq && c.error == 0) {
            EXPECT_EQ(QStringList(list->getHttpVendors()), jqPublishPoints(c.body));
        }
    }
    EXPECT_EQ(server.requests().last().header("accept"), "application/json");

    // Without a country the path ends in the bare prefix.
    writeSetting(SETTING_GeoCountry, Variant(QString()));
    std::unique_ptr<CdnEndpointsListResponse> bare(CdnEndpointsListServiceClient::getCdnsEndpointsList());
    finishResponse(bare.get());
    EXPECT_EQ(server.requests().last().path(), "/commerce/getCDNProvidersUrls/");

    Monitor::release();
    clearConnectivityFiles();
}
