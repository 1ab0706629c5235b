// Which requesting sites the local HTTP server serves: the allowed requester from the trusted
// domain, the developer-tool setting and the configuration's white list; the validated sites and
// their expiry; a validation that cannot reach its site.

#include "LocalHost/LocalHostSecurity.h"

#include "DynConfigTestSupport.h"
#include "OpensslPeer.h"
#include "SettingsTestSupport.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/config/VelmarConfigService.h"
#include "services/rest/NetworkAccessManager.h"
#include "services/rest/NetworkAccessManagerFactory.h"
#include "services/settings/SettingDefinitions.h"

#include "helpers/TestCertificates.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

using namespace Velmar::Sdk::LocalHost;
using namespace Velmar::Services;

namespace {

// A machine of the environment whose configuration file carries the white list.
void prepareEnvironment(const QString& environment, const QStringList& whiteList)
{
    DynConfigTest::prepareMachine(environment);
    QString records = QStringLiteral("<ClientAccessWhiteListUrls>\n");
    for (const QString& url : whiteList)
        records += QStringLiteral("<url>%1</url>\n").arg(url);
    records += QStringLiteral("</ClientAccessWhiteListUrls>\n");
    DynConfigTest::writeFile(DynConfigTest::configurationFile(environment.toLower() + QStringLiteral(".wad")),
                             DynConfigTest::encrypted(DynConfigTest::document({}, records), true));
    ASSERT_TRUE(VelmarConfigService::init());
    ASSERT_EQ(VelmarConfigService::instance()->clientAccessWhiteListUrls().urls, whiteList);
}

RequestInfo request(const QString& origin, const QString& host = QStringLiteral("127.0.0.1:3219"))
{
    RequestInfo info;
    if (!origin.isEmpty())
        info.headers.insert(QStringLiteral("origin"), origin);
    info.headers.insert(QStringLiteral("host"), host);
    return info;
}

TEST(localhost_security, AllowedRequesterFromTrustedDomainWhiteListAndDeveloperTool)
{
    SettingsTest::inFreshMachine([] {
        prepareEnvironment(QStringLiteral("integration"),
                           { QStringLiteral("https://a.example.test"), QStringLiteral("https://b.example.test:8443"),
                             QStringLiteral("http://c.example.test") });
        const std::pair<const char*, const char*> cases[] = {
            { "https://velmar.com", "https://velmar.com" },
            { "https://store.velmar.com", "https://store.velmar.com" },
            { "https://store.velmar.com:8080", "https://store.velmar.com:8080" },
            // A whole label only, and only over https.
            { "https://evilvelmar.com", "" },
            { "https://velmar.com.evil.example", "" },
            { "http://store.velmar.com", "" },
            // The white list: scheme, host and port as listed.
            { "https://a.example.test", "https://a.example.test" },
            { "https://A.Example.Test", "https://a.example.test" },
            { "http://a.example.test", "" },
            { "https://a.example.test:443", "" },
            { "https://b.example.test:8443", "https://b.example.test:8443" },
            { "https://b.example.test", "" },
            { "http://c.example.test", "http://c.example.test" },
            { "https://d.example.test", "" },
            { "", "" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(allowedRequester(request(QString::fromLatin1(c.first))), QString::fromLatin1(c.second)) << c.first;

        SETTING_VelmarDeveloperToolEnabled.updateDefaultValue(Variant(true));
        EXPECT_EQ(allowedRequester(request(QString())), QStringLiteral("127.0.0.1:3219"));
        EXPECT_EQ(allowedRequester(request(QStringLiteral("http://d.example.test"))), QStringLiteral("http://d.example.test"));
        VelmarConfigService::release();
    });
}

TEST(localhost_security, ValidatedSitesHoldTheirFeaturesForAnHour)
{
    SettingsTest::inFreshMachine([] {
        prepareEnvironment(QStringLiteral("production"), {});
        createLocalHostSecurity();
        LocalHostSecurity* security = localHostSecurity();
        ASSERT_NE(security, nullptr);
        EXPECT_FALSE(security->allowAllSites());
        EXPECT_FALSE(isSiteAllowed(QStringLiteral("a.test:8443"), 0));

        recordSite(QStringLiteral("a.test:8443"), { QStringLiteral("pingserver") });
        recordSite(QStringLiteral("b.test"), { QString() });
        recordSite(QStringLiteral("c.test"), { QStringLiteral("other"), QStringLiteral("PingServer") });
        EXPECT_TRUE(isSiteAllowed(QStringLiteral("a.test:8443"), 0));
        EXPECT_TRUE(isSiteAllowed(QStringLiteral("a.test:8443"), 32)) << "the bit is taken modulo 32";
        EXPECT_FALSE(isSiteAllowed(QStringLiteral("a.test:8443"), 1));
        EXPECT_FALSE(isSiteAllowed(QStringLiteral("a.test"), 0)) << "the site is kept with its port";
        EXPECT_FALSE(isSiteAllowed(QStringLiteral("b.test"), 0));
        EXPECT_FALSE(isSiteAllowed(QStringLiteral("c.test"), 0));

        // The object's timer ticks, called here (this thread runs no event loop).
        for (int tick = 0; tick < 3599; ++tick)
            security->onTimerInterval();
        EXPECT_TRUE(isSiteAllowed(QStringLiteral("a.test:8443"), 0));
        security->onTimerInterval();
        EXPECT_FALSE(isSiteAllowed(QStringLiteral("a.test:8443"), 0));
        releaseLocalHostSecurity();
        EXPECT_FALSE(isSiteAllowed(QStringLiteral("a.test:8443"), 0));
        EXPECT_EQ(validateSite(QStringLiteral("a.test")), nullptr);
        VelmarConfigService::release();
    });
}

TEST(localhost_security, OutsideProductionEverySiteIsAllowed)
{
    SettingsTest::inFreshMachine([] {
        prepareEnvironment(QStringLiteral("integration"), {});
        createLocalHostSecurity();
        EXPECT_TRUE(localHostSecurity()->allowAllSites());
        EXPECT_TRUE(isSiteAllowed(QStringLiteral("any.example.test"), 5));
        releaseLocalHostSecurity();
        VelmarConfigService::release();
    });
}

class FailureRecorder : public ITelemetryEventListener {
public:
    FailureRecorder() { GetTelemetryInterface()->addEventListener(this); }
    ~FailureRecorder() override { GetTelemetryInterface()->removeEventListener(this); }
    void onTelemetryEvent(std::uint64_t, const char*, const char*, const char*,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes) override
    {
        const auto found = attributes.find("reas");
        if (found == attributes.end())
            return;
        const std::uint8_t* record = found->second;
        const std::uint32_t length = record[4] | (record[5] << 8) | (record[6] << 16) | (std::uint32_t(record[7]) << 24);
        std::lock_guard<std::mutex> guard(m_lock);
        const char* value = reinterpret_cast<const char*>(record + VelmarTelemetry::TelemetryEvent::kRecordHeaderSize);
        m_reasons.push_back(std::string(value, strnlen(value, length)));
    }
    std::vector<std::string> reasons()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reasons;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_reasons;
};

// A site that cannot be reached is refused, recorded with the reply's error and the site.
TEST(localhost_security, AValidationThatCannotReachTheSiteFails)
{
    SettingsTest::inFreshMachine([] {
        prepareEnvironment(QStringLiteral("production"), {});
        FailureRecorder failures;
        createLocalHostSecurity();
        // Port 1 on loopback: nothing listens, the connection is refused at once.
        LocalHostSecurityRequest* validation = validateSite(QStringLiteral("127.0.0.1:1"));
        ASSERT_NE(validation, nullptr);
        QSignalSpy completed(validation, &LocalHostSecurityRequest::validationCompleted);
        ASSERT_TRUE(completed.wait(60000));
        EXPECT_FALSE(completed.at(0).at(0).toBool());
        EXPECT_FALSE(isSiteAllowed(QStringLiteral("127.0.0.1:1"), 0));
        const std::vector<std::string> reasons = failures.reasons();
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_EQ(reasons[0], "Error 1 from 127.0.0.1:1");
        releaseLocalHostSecurity();
        VelmarConfigService::release();
    });
}

// Made where the server starts, the object takes no network access manager (whose first one waits
// for the process's TLS set-up) until it sends a validation, and then that thread's.
TEST(localhost_security, TheThreadsNetworkManagerIsTakenAtTheFirstValidation)
{
    SettingsTest::inFreshMachine([] {
        prepareEnvironment(QStringLiteral("production"), {});
        FailureRecorder failures;
        // Set on the server's thread and read here: made before that thread starts, and handed
        // back by an atomic and a promise, since the blocking call's and Qt's deliveries are
        // hand-overs of Qt's own.
        std::atomic<LocalHostSecurityRequest*> validation {nullptr};
        std::promise<bool> completion;
        std::future<bool> completed = completion.get_future();
        QThread server;
        server.start();
        QObject onServer;
        onServer.moveToThread(&server);
        const auto stopServer = qScopeGuard([&server] {
            server.quit();
            server.wait();
        });
        const auto onServerThread = [&onServer](auto work) {
            QMetaObject::invokeMethod(&onServer, work, Qt::BlockingQueuedConnection);
        };
        std::vector<QThread*> managerThreads;
        std::mutex managerLock;
        const QMetaObject::Connection created =
            QObject::connect(NetworkAccessManagerFactory::instance(), &NetworkAccessManagerFactory::networkAccessManagerCreated,
                             [&](NetworkAccessManager*) {
                                 std::lock_guard<std::mutex> lock(managerLock);
                                 managerThreads.push_back(QThread::currentThread());
                             });
        onServerThread([] { createLocalHostSecurity(); });
        {
            std::lock_guard<std::mutex> lock(managerLock);
            EXPECT_TRUE(managerThreads.empty());
        }
        onServerThread([&validation, &completion] {
            validation = validateSite(QStringLiteral("127.0.0.1:1"));
            if (validation)
                QObject::connect(validation.load(), &LocalHostSecurityRequest::validationCompleted,
                                 [&completion, first = true](bool ok) mutable {
                                     if (std::exchange(first, false))
                                         completion.set_value(ok);
                                 });
        });
        ASSERT_NE(validation.load(), nullptr);
        ASSERT_EQ(completed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_FALSE(completed.get());
        QObject::disconnect(created);
        {
            std::lock_guard<std::mutex> lock(managerLock);
            EXPECT_EQ(managerThreads, std::vector<QThread*>({ &server }));
        }
        onServerThread([] { releaseLocalHostSecurity(); });
        VelmarConfigService::release();
    });
}

// A site that answers "velmar/validate" over TLS (openssl s_server -HTTP) with a leaf of the test CA
// for 127.0.0.1: the features it names are recorded; a leaf of a CA nobody trusts is refused.
struct ValidationCase {
    const char* name;
    const char* leaf; // "valid" or "selfSigned"
    const char* protocol;
    const char* reply;
    bool outcome;
    bool pingserver;
};

TEST(localhost_security, SitesAreValidatedOverTls)
{
    const ValidationCase cases[] = {
        { "TLS 1.3, pingserver", "valid", "-tls1_3", "[\"pingserver\"]", true, true },
        { "TLS 1.2, pingserver", "valid", "-tls1_2", "[\"pingserver\"]", true, true },
        { "nothing granted", "valid", "-tls1_3", "[]", true, false },
        { "unknown feature", "valid", "-tls1_3", "[\"other\"]", true, false },
        { "foreign CA", "selfSigned", "-tls1_3", "[\"pingserver\"]", false, false },
    };
    SettingsTest::inFreshMachine([&cases] {
        prepareEnvironment(QStringLiteral("production"), {});
        const VelmarTest::TestCertificates& certificates = VelmarTest::TestCertificates::instance();
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.setCaCertificates({ certificates.ca().certificate() });
        QSslConfiguration::setDefaultConfiguration(trusting);
        for (const ValidationCase& c : cases) {
            SCOPED_TRACE(c.name);
            QTemporaryDir site;
            QDir(site.path()).mkpath(QStringLiteral("velmar"));
            QFile reply(site.path() + QStringLiteral("/velmar/validate"));
            ASSERT_TRUE(reply.open(QIODevice::WriteOnly));
            // -HTTP sends the file as the whole answer: with its length, the reply ends with its
            // body rather than with the connection.
            reply.write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                        + QByteArray::number(int(strlen(c.reply))) + "\r\n\r\n" + c.reply);
            reply.close();
            const VelmarTest::TestCertificate& leaf =
                QByteArray(c.leaf) == "valid" ? certificates.valid() : certificates.selfSigned();
            const std::string certificate = leaf.exportTo(site.path()).toStdString();
            const std::string key = (site.path() + QLatin1Char('/') + leaf.name + QStringLiteral(".key")).toStdString();
            NetlibTest::OpensslServer server(site.path().toStdString(),
                                             { "-HTTP", "-cert", certificate, "-key", key, c.protocol });
            ASSERT_NE(server.port(), 0) << server.output();
            const QString siteName = QStringLiteral("127.0.0.1:%1").arg(server.port());

            FailureRecorder failures;
            createLocalHostSecurity();
            LocalHostSecurityRequest* validation = validateSite(siteName);
            ASSERT_NE(validation, nullptr);
            QSignalSpy completed(validation, &LocalHostSecurityRequest::validationCompleted);
            ASSERT_TRUE(completed.wait(60000)) << server.output(100) << " reply: "
                << (validation->reply() ? validation->reply()->isFinished() : -1)
                << (validation->reply() ? validation->reply()->errorString().toStdString() : std::string());
            EXPECT_EQ(completed.at(0).at(0).toBool(), c.outcome);
            EXPECT_EQ(isSiteAllowed(siteName, 0), c.pingserver);
            const std::vector<std::string> reasons = failures.reasons();
            if (c.outcome) {
                EXPECT_TRUE(reasons.empty());
            } else {
                ASSERT_EQ(reasons.size(), 1u);
                EXPECT_EQ(reasons[0], "Error 6 from " + siteName.toStdString());
            }
            releaseLocalHostSecurity();
        }
        VelmarConfigService::release();
    });
}

} // namespace
