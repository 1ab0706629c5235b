// The check whether the CDN host names resolve to local addresses: a loopback commerce server
// lists the vendors; literal addresses and "localhost" resolve for real, names under ".test"
// (which no machine has) through the look-up seam.

#include "ConnectionTestSupport.h"
#include "RestTestSupport.h"
#include "SettingsTestSupport.h"
#include "services/log/LogMsgType.h"
#include "services/network/CdnResolveToLocalIpCheck.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkReply>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

// The made-up names and what they resolve to; a name mapped to nothing has no address record,
// one that is absent does not exist.
const QMap<QString, QStringList> kNames = {
    {"two.akamai.test", {"10.1.2.3", "192.168.0.7"}},
    {"mixed.lvlt.test", {"10.1.2.3", "203.0.113.5"}},
    {"third.akamai.test", {"10.9.9.9"}},
    {"edge.akamai.test", {"172.32.0.1"}},
    {"top.akamai.test", {"172.31.255.255"}},
    {"public.lvlt.test", {"203.0.113.9"}},
    {"mapped.akamai.test", {"::ffff:127.0.0.1"}},
    {"empty.akamai.test", {}},
};

class NameSeam {
public:
    NameSeam()
    {
        CdnResolveToLocalIpCheck::setNameLookupForTest([this](const QString& name) {
            if (!name.endsWith(QLatin1String(".test")))
                return QHostInfo::fromName(name);
            std::lock_guard<std::mutex> lock(mLock);
            mAsked << name;
            QHostInfo info;
            info.setHostName(name);
            if (!kNames.contains(name)) {
                info.setError(QHostInfo::HostNotFound);
                info.setErrorString(QStringLiteral("Host not found"));
                return info;
            }
            QList<QHostAddress> addresses;
            for (const QString& a : kNames.value(name))
                addresses << QHostAddress(a);
            info.setAddresses(addresses);
            return info;
        });
    }
    ~NameSeam() { CdnResolveToLocalIpCheck::setNameLookupForTest({}); }
    QStringList asked()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mAsked;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mAsked.clear();
    }

private:
    std::mutex mLock;
    QStringList mAsked;
};

QByteArray vendorList(const QStringList& vendors)
{
    QJsonArray array;
    for (const QString& v : vendors)
        array.append(QJsonObject{{"publishPoint", v}, {"publishPointHttps", QString(v).replace("http:", "https:")}});
    return QJsonDocument(QJsonObject{{"vendorUrls", array}}).toJson(QJsonDocument::Compact);
}

// Runs one check and returns its single announced result.
bool runCheck(bool writtenBefore)
{
    writeSetting(SETTING_AllowNonSecureDownloads, Variant(writtenBefore));
    QSignalSpy updated(CdnResolveToLocalIpCheck::instance(), &CdnResolveToLocalIpCheck::updated);
    CdnResolveToLocalIpCheck::instance()->requestCdnEndpointsList();
    EXPECT_TRUE(waitUntil([&] { return updated.count() > 0; }));
    // An answered response is freed on the next turn of the loop, and with it its reply, which
    // the thread's manager otherwise keeps as a child.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(NetworkAccessManager::threadDefaultInstance()->findChildren<QNetworkReply*>().isEmpty());
    EXPECT_EQ(updated.count(), 1);
    if (updated.isEmpty())
        return writtenBefore;
    const bool result = updated.at(0).at(0).toBool();
    EXPECT_EQ(bool(readSetting(SETTING_AllowNonSecureDownloads)), result);
    return result;
}

class CdnLocalCheck : public ::testing::Test {
protected:
    // The endpoints client keeps the address it was made with: one server serves the whole
    // process, and lives as long as the client.
    static void SetUpTestSuite()
    {
        if (!sServer)
            sServer = new HttpTestServer();
    }

    void SetUp() override
    {
        prepareMachine();
        // The setting lives in the user's store, which a login loads before the check runs.
        static const bool userStore = [] {
            SettingsManager::instance()->loadLocalUserSettings(SettingsTest::makeSession(QStringLiteral("7")));
            return true;
        }();
        (void)userStore;
        setConnectivity("0x40");
        Monitor::init();
        writeSetting(SETTING_EcommerceURL, Variant(sServer->url(QStringLiteral("/commerce")).toString()));
        writeSetting(SETTING_GeoCountry, Variant(QStringLiteral("DE")));
    }
    void TearDown() override
    {
        Monitor::release();
        clearConnectivityFiles();
    }
    void serve(int status, const QByteArray& body)
    {
        sServer->route("GET", "/commerce/getCDNProvidersUrls/DE", answer(status, body));
    }

    static HttpTestServer* sServer;
    NameSeam mSeam;
};

HttpTestServer* CdnLocalCheck::sServer = nullptr;

} // namespace

TEST_F(CdnLocalCheck, VendorsAndAddresses)
{
    struct Case {
        const char* what;
        QStringList vendors;
        bool expected;
        QStringList resolved; // the made-up names asked, in order
    } cases[] = {
        {"loopback literal, vendor in capitals", {"http://127.0.0.1/AKAMAI"}, true, {}},
        {"two private addresses", {"http://two.akamai.test/path"}, true, {"two.akamai.test"}},
        {"a public address stops the check",
         {"http://mixed.lvlt.test/x", "http://third.akamai.test/y"}, false, {"mixed.lvlt.test"}},
        {"172.32.0.1 lies outside 172.16.0.0/12", {"http://edge.akamai.test/"}, false, {"edge.akamai.test"}},
        {"172.31.255.255 lies inside", {"http://top.akamai.test/"}, true, {"top.akamai.test"}},
        {"IPv4-mapped loopback", {"http://mapped.akamai.test/"}, true, {"mapped.akamai.test"}},
        {"other vendors are not resolved", {"http://cdn.example.test/", "http://other.test/"}, false, {}},
        {"other vendors are skipped", {"http://cdn.example.test/", "http://two.akamai.test/"}, true, {"two.akamai.test"}},
        {"a later vendor that is not local", {"http://127.0.0.1/akamai", "http://public.lvlt.test/"}, false,
         {"public.lvlt.test"}},
        // A name that does not resolve, or resolves to nothing, proves no local cache.
        {"unknown name", {"http://missing.akamai.test/"}, false, {"missing.akamai.test"}},
        {"name without addresses", {"http://empty.akamai.test/"}, false, {"empty.akamai.test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve(200, vendorList(c.vendors));
        mSeam.clear();
        RestTest::LogRecorder log;
        EXPECT_EQ(runCheck(!c.expected), c.expected);
        EXPECT_EQ(mSeam.asked(), c.resolved);
        // One line per address looked at; none for a vendor that was never resolved.
        EXPECT_FALSE(log.anyContains(QStringLiteral("The IP for http://third.akamai.test/y")));
        if (c.expected && c.vendors.first() == QLatin1String("http://two.akamai.test/path")) {
            EXPECT_EQ(log.messages(LogDebug).filter("The IP for ").size(), 2);
            EXPECT_TRUE(log.messages(LogDebug).contains("The IP for http://two.akamai.test/path is: 192.168.0.7"));
        }
    }
}

TEST_F(CdnLocalCheck, FailedOrEmptyListsAnswerFalse)
{
    const struct {
        const char* what;
        int status;
        QByteArray body;
    } cases[] = {
        {"server error", 500, "{}"},
        {"empty list", 200, R"({"vendorUrls":[]})"},
        {"not JSON", 200, "<html/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.status, c.body);
        const int before = sServer->requests().size();
        EXPECT_FALSE(runCheck(true));
        ASSERT_EQ(sServer->requests().size(), before + 1);
        EXPECT_EQ(sServer->requests().last().path(), "/commerce/getCDNProvidersUrls/DE");
    }
}

TEST_F(CdnLocalCheck, LocalhostLogsWhatTheSystemResolves)
{
    ASSERT_TRUE(VelmarTest::haveProgram("getent"));
    QSet<QString> expected;
    std::istringstream lines(VelmarTest::runShell("getent ahosts localhost"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address;
        fields >> address;
        if (!address.empty())
            expected << QHostAddress(QString::fromStdString(address)).toString();
    }
    ASSERT_FALSE(expected.isEmpty());

    serve(200, vendorList({"http://localhost/akamai"}));
    RestTest::LogRecorder log;
    // The loopback names, IPv6 one included, are local.
    EXPECT_TRUE(runCheck(false));
    QSet<QString> logged;
    const QString prefix = QStringLiteral("The IP for http://localhost/akamai is: ");
    for (const QString& line : log.messages(LogDebug))
        if (line.startsWith(prefix))
            logged << line.mid(prefix.size());
    EXPECT_EQ(logged, expected);
}
