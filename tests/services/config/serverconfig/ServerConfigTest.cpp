// The configuration records: one document read as XML and as JSON gives the same records, values
// convert as the format says whatever the process locale, and odd shapes never derail the reader.

#include "services/config/JsonDocument.h"
#include "services/config/LPXWrapper.h"
#include "services/config/NodeValueReaders.h"
#include "services/config/OnlineRecordIO.h"
#include "services/config/ServerConfigReaders.h"

#include "helpers/ProcessState.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace server;

namespace {

struct Releaser {
    void operator()(INodeDocument* doc) const { doc->release(); }
};
using DocPtr = std::unique_ptr<INodeDocument, Releaser>;

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(VELMAR_FIXTURES "/config/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The JSON document refers to its text, so the text travels with it.
struct Document {
    QByteArray text;
    DocPtr doc;
};

Document xml(const QByteArray& text)
{
    Document d{text, DocPtr(new LPXWrapper(QDomDocument(), QDomNode()))};
    d.doc->parse(d.text.constData());
    return d;
}

Document json(const QByteArray& text)
{
    Document d{text, DocPtr(createJsonDocument())};
    EXPECT_TRUE(d.doc->parse(d.text.constData())) << text.constData();
    return d;
}

ServerConfigT read(INodeDocument* doc)
{
    ServerConfigT config;
    EXPECT_TRUE(readServerConfiguration(doc, config));
    return config;
}

// Every field, one per line, so that two records compare with a readable difference.
QString describe(const ServerConfigT& c)
{
    QStringList out;
    auto add = [&out](const char* name, const QVariant& value) {
        out << QLatin1String(name) + QLatin1Char('=') + value.toString();
    };
    add("file", c.version.file);
    add("revision", c.version.revision);
    add("achievements", c.achievementConfig.enabled);
    add("subscription", c.subscriptionConfig.enabled);
    add("cmsStage", c.cmsStageConfig.cmsStage);
    const MiscConfigT& m = c.miscConfig;
    add("onlineLoginPath", m.onlineLoginPath);
    add("offlineLoginPath", m.offlineLoginPath);
    add("supportErrorDescription", m.supportErrorDescription);
    add("voipSurveyFrequency", m.voipSurveyFrequency);
    add("voipEnable", m.voipEnable);
    add("voipJitterBufferSize", m.voipJitterBufferSize);
    add("pingStartup", m.voipNetworkQualityPingStartupDuration);
    add("pingShort", m.voipNetworkQualityPingShortInterval);
    add("pingLong", m.voipNetworkQualityPingLongInterval);
    add("enable2kFriends", m.enable2kFriends);
    add("minRequest", m.downloadMinRequestSize);
    add("maxRequest", m.downloadMaxRequestSize);
    add("idealFile", m.downloadIdealFileRequestSize);
    add("idealHttp", m.downloadIdealHttpRequestSize);
    add("maxTimeOut", m.downloadMaxTimeOutAllowed);
    add("dvdTimeOut", m.downloadDVDMaxTimeOutAllowed);
    add("includeFilter", m.userPersonalizationServiceIncludeFilter);
    add("secretV1", c.allowedSecrets.allowedSecretV1);
    add("secretV2", c.allowedSecrets.allowedSecretV2);
    add("whiteList", c.clientAccessWhiteListUrls.urls.join(QLatin1Char(' ')));
    const ECommerceConfigT& e = c.ecommerceConfig;
    add("addonPreview", e.addonPreviewProductId);
    add("refreshOnQuillmarks", e.refreshEntitlementsOnQuillmarks);
    add("quillmarksTimeout", e.quillmarksEntitlementRefreshTimeout);
    add("quillmarksDelay", e.quillmarksTelemetryDelay);
    add("fullThrottle", e.fullEntitlementRefreshThrottle);
    add("lookupTelemetry", e.catalogDefinitionLookupTelemetryInterval);
    add("lookupRetry", e.catalogDefinitionLookupRetryInterval);
    add("refreshInterval", e.catalogDefinitionRefreshInterval);
    add("maxAgeDays", e.catalogDefinitionMaxAgeDays);
    const TelemetryConfigT& t = c.telemetryConfig;
    add("endPoint", t.endPoint);
    add("hooks", t.hooks);
    add("countries", t.countries);
    add("percentage", t.percentage);
    add("url", t.url);
    add("filter", t.filter);
    add("isSend", t.isSend);
    add("productId", c.vdtPlugin.productId);
    add("pcPath", c.vdtPlugin.pcPath);
    add("macPath", c.vdtPlugin.macPath);
    for (const URLT& url : c.connectionUrls.urls)
        add("URL", url.name + QLatin1Char('|') + url.value);
    add("wishlist", c.wishlistConfig.disabledCountries.join(QLatin1Char(' ')));
    add("gifting", c.giftingConfig.disabledCountries.join(QLatin1Char(' ')));
    return out.join(QLatin1Char('\n'));
}

} // namespace

TEST(ServerConfigRead, XmlAndJsonGiveEqualRecords)
{
    const Document fromXml = xml(fixture("server.xml"));
    const Document fromJson = json(fixture("server.json"));
    const ServerConfigT config = read(fromXml.doc.get());
    EXPECT_EQ(describe(config), describe(read(fromJson.doc.get())));

    EXPECT_EQ(config.version.file, "cfg-2024");
    EXPECT_FALSE(config.achievementConfig.enabled);   // "FALSE"
    EXPECT_TRUE(config.subscriptionConfig.enabled);   // "no"
    EXPECT_EQ(config.cmsStageConfig.cmsStage, "stage2");
    EXPECT_EQ(config.miscConfig.voipJitterBufferSize, 12);         // " 12ms"
    EXPECT_EQ(config.miscConfig.downloadMinRequestSize, 32768u);   // "abc"
    EXPECT_EQ(config.miscConfig.downloadIdealFileRequestSize, 18446744073709551615ULL); // "-1"
    EXPECT_EQ(config.miscConfig.voipSurveyFrequency, 0.75);
    EXPECT_EQ(config.allowedSecrets.allowedSecretV1, "configured-one");
    EXPECT_EQ(config.allowedSecrets.allowedSecretV2, "");
    EXPECT_EQ(config.clientAccessWhiteListUrls.urls,
              (QStringList{"https://a.example.test", "https://b.example.test"}));
    EXPECT_EQ(config.telemetryConfig.endPoint, "https://collector.example.test/v1");
    EXPECT_EQ(config.telemetryConfig.filter, "crit");
    EXPECT_TRUE(config.telemetryConfig.isSend);
    ASSERT_EQ(config.connectionUrls.urls.size(), 3);
    EXPECT_EQ(config.connectionUrls.urls[0].name, "ChatURL");
    EXPECT_EQ(config.connectionUrls.urls[0].value, "");
    EXPECT_EQ(config.connectionUrls.urls[1].value, "https://update.example.test/autopatch?a=1&b=2");
    EXPECT_EQ(config.connectionUrls.urls[2].name, "");
    EXPECT_EQ(config.giftingConfig.disabledCountries, (QStringList{"RU", "BY"}));
    EXPECT_EQ(config.wishlistConfig.disabledCountries, (QStringList{"CU"}));
}

TEST(ServerConfigRead, MissingElementsKeepTheDefaults)
{
    ServerConfigT expected;
    expected.cmsStageConfig.cmsStage = "stage2";
    const Document fromXml =
        xml("<anyRoot><CMSStageConfig><cmsStage>stage2</cmsStage></CMSStageConfig></anyRoot>");
    EXPECT_EQ(describe(read(fromXml.doc.get())), describe(expected));
    const Document fromJson = json("{\"CMSStageConfig\":{\"cmsStage\":\"stage2\"}}");
    EXPECT_EQ(describe(read(fromJson.doc.get())), describe(expected));

    // A section that is present starts again from its defaults; an empty element reads as "".
    ServerConfigT config;
    config.miscConfig.voipEnable = "stale";
    config.telemetryConfig.hooks = "stale";
    const Document partial = xml("<r><MiscConfig/><TelemetryConfig><SorvelFilter><filter/>"
                                 "</SorvelFilter></TelemetryConfig></r>");
    EXPECT_TRUE(readServerConfiguration(partial.doc.get(), config));
    EXPECT_EQ(config.miscConfig.voipEnable, "all");
    EXPECT_EQ(config.telemetryConfig.hooks, "stale");
    EXPECT_EQ(config.telemetryConfig.filter, "");

    EXPECT_FALSE(readServerConfiguration(nullptr, config));
    EXPECT_FALSE(parseMiscConfig(nullptr, config.miscConfig));
}

TEST(ServerConfigRead, ValueTable)
{
    const qint64 kInt = 4;
    const quint64 kUInt = 32768;
    const double kDouble = 0.2;
    const struct {
        const char* text;
        bool asBool;
        qint64 asInt;
        quint64 asUInt;
        double asDouble;
    } cases[] = {
        {"", true, kInt, kUInt, kDouble},
        {"0", true, 0, 0, 0},
        {"no", true, kInt, kUInt, kDouble},
        {"FALSE", false, kInt, kUInt, kDouble},
        {" 12ms", true, 12, 12, 12},
        {"abc", true, kInt, kUInt, kDouble},
        {"-1", true, -1, 18446744073709551615ULL, -1},
        {"+7", true, 7, 7, 7},
        {"- 7", true, kInt, kUInt, kDouble},
        {"9223372036854775808", true, kInt, 9223372036854775808ULL, 9223372036854775808.0},
        {"-9223372036854775808", true, std::numeric_limits<qint64>::min(),
         9223372036854775808ULL, -9223372036854775808.0},
        {"99999999999999999999", true, kInt, kUInt, 1e20},
        {"0.2", true, 0, 0, 0.2},
        {"1e3", true, 1, 1, 1000},
        {"0x10", true, 0, 0, 16},
        {"\t-2.5x", true, -2, 18446744073709551614ULL, -2.5},
    };
    for (const auto& c : cases) {
        const QByteArray escaped = QByteArray(c.text).replace("\t", "&#9;");
        for (const Document& d : {xml("<r><v>" + escaped + "</v></r>"),
                                  json(QByteArray("{\"v\":\"") + c.text + "\"}")}) {
            bool b = true;
            qint64 i = kInt;
            quint64 u = kUInt;
            double f = kDouble;
            readNodeBool(d.doc.get(), "v", b);
            readNodeInt64(d.doc.get(), "v", i);
            readNodeUInt64(d.doc.get(), "v", u);
            readNodeDouble(d.doc.get(), "v", f);
            EXPECT_EQ(b, c.asBool) << "[" << c.text << "] " << d.text.constData();
            EXPECT_EQ(i, c.asInt) << "[" << c.text << "] " << d.text.constData();
            EXPECT_EQ(u, c.asUInt) << "[" << c.text << "] " << d.text.constData();
            EXPECT_DOUBLE_EQ(f, c.asDouble) << "[" << c.text << "] " << d.text.constData();
        }
    }

    // An absent child converts nothing and says so.
    const Document d = xml("<r/>");
    qint64 untouched = kInt;
    EXPECT_FALSE(readNodeInt64(d.doc.get(), "v", untouched));
    EXPECT_EQ(untouched, kInt);
    EXPECT_FALSE(readNodeInt64(nullptr, "v", untouched));
}

TEST(ServerConfigRead, NumbersIgnoreTheProcessLocale)
{
    // A locale with a decimal comma, made for this test when the system has the sources.
    const std::string localeDir = VelmarTest::makeTempDir();
    VelmarTest::runShell("localedef -i de_DE -f UTF-8 '" + localeDir + "/de_DE.UTF-8' 2>&1");
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const VelmarTest::ScopedEnvironmentVariable locpath("LOCPATH", localeDir);
    const VelmarTest::ScopedEnvironmentVariable lcAll("LC_ALL", "de_DE.UTF-8");
    const bool haveLocale = std::setlocale(LC_ALL, "") != nullptr; // as Qt does at start-up
    if (haveLocale) {
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
        double scanned = -1;
        std::sscanf("0.2", "%lf", &scanned);
        EXPECT_EQ(scanned, 0.0); // the locale does bite a scanf reader

        const Document d = xml("<r><MiscConfig><voipSurveyFrequency>0.35</voipSurveyFrequency>"
                               "</MiscConfig><v>0.2</v></r>");
        double value = -1;
        EXPECT_TRUE(readNodeDouble(d.doc.get(), "v", value));
        EXPECT_EQ(value, 0.2);
        EXPECT_EQ(read(d.doc.get()).miscConfig.voipSurveyFrequency, 0.35);
    }
    std::setlocale(LC_ALL, previous.c_str());
    if (!haveLocale)
        GTEST_SKIP() << "no de_DE locale sources (Debian package locales) to build one from";
}

TEST(ServerConfigRead, OddShapesDoNotDerailTheReader)
{
    // Records that are scalars or arrays, values that are objects or arrays, and a root-level
    // member named like a field: each record reads only its own element.
    const Document d = json("{\"Version\":\"1\",\"revision\":\"from-root\","
                            "\"ClientAccessWhiteListUrls\":[\"x\"],"
                            "\"MiscConfig\":{\"voipEnable\":{\"nested\":\"obj\"},"
                            "\"voipJitterBufferSize\":[1],\"url\":\"u\"},"
                            "\"ConnectionURLs\":{\"URLs\":{\"URL\":[\"scalar\",{\"name\":\"n\"}]}},"
                            "\"WishlistConfig\":{\"disabledCountries\":{\"country\":\"AA\"}},"
                            "\"CMSStageConfig\":{\"cmsStage\":\"s2\"},"
                            "\"GiftingConfig\":{\"disabledCountries\":{\"country\":[]}}}");
    const ServerConfigT config = read(d.doc.get());
    EXPECT_EQ(config.version.revision, "");
    EXPECT_TRUE(config.clientAccessWhiteListUrls.urls.isEmpty());
    EXPECT_EQ(config.miscConfig.voipEnable, "{\"nested\":\"obj\"}");
    EXPECT_EQ(config.miscConfig.voipJitterBufferSize, 4);
    ASSERT_EQ(config.connectionUrls.urls.size(), 2);
    EXPECT_EQ(config.connectionUrls.urls[1].name, "n");
    EXPECT_TRUE(config.wishlistConfig.disabledCountries.isEmpty());
    EXPECT_EQ(config.cmsStageConfig.cmsStage, "s2");
    EXPECT_TRUE(config.giftingConfig.disabledCountries.isEmpty());
}

TEST(GeoCountry, ReadsTheThreeTextsOfBothKinds)
{
    const Document fromXml =
        xml("<geo><country>DE</country><currency>EUR</currency><extra>x</extra></geo>");
    const Document fromJson = json("{\"country\":\"DE\",\"currency\":\"EUR\",\"extra\":\"x\"}");
    for (const Document* d : {&fromXml, &fromJson}) {
        GeoCountryT record;
        record.currencyCountry = "stale";
        EXPECT_TRUE(readGeoCountry(d->doc.get(), record));
        EXPECT_EQ(record.country, "DE");
        EXPECT_EQ(record.currencyCountry, "");
        EXPECT_EQ(record.currency, "EUR");
    }
    GeoCountryT record;
    EXPECT_FALSE(readGeoCountry(nullptr, record));
}
