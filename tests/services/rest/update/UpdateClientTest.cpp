// The update service client: the query built from the template, the rollout priority (against
// Python's own Mersenne Twister), the XML answer and the self-deleting response.

#include "ConnectionTestSupport.h"
#include "oslayer/IpHelper.h"
#include "oslayer/MachineRoot.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/platform/EnvUtils.h"
#include "services/rest/UpdateQueryResponse.h"
#include "services/rest/UpdateServiceClient.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/FreshProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace Velmar::Services;
using namespace ConnectionTest;
using Monitor = Network::GlobalConnectionStateMonitor;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

const char kAddress[] = "0a-1b-2c-3d-4e-5f";

class Update : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareMachine();
        setConnectivity("0x40");
        Monitor::init();
        std::ofstream(oslayer::MachineRootPath("network-adapters")) << "0a:1b:2c:3d:4e:5f\n";
        writeSetting(SETTING_UpdateURL,
                     Variant(server.url(QStringLiteral("/")).toString()
                             + QStringLiteral("autopatch/2/upgradeFrom/%1/%2/%3"
                                              "?platform=%4&osVersion=%5&servicePackVersion=%6&priority=%7")));
    }
    void TearDown() override
    {
        Monitor::release();
        clearConnectivityFiles();
        std::remove(oslayer::MachineRootPath("network-adapters").c_str());
    }

    // Queries and waits for the answer; the record, or the error code through `error`.
    AvailableUpdate query(int* error = nullptr)
    {
        UpdateQueryResponse* response = UpdateServiceClient::isUpdateAvailable(
            QStringLiteral("en_US"), QStringLiteral("PROD"), QStringLiteral("PCWIN"), QStringLiteral("10.5.1"));
        AvailableUpdate update;
        int code = 99;
        QObject::connect(response, &HttpServiceResponse::finished, [&] {
            update = response->getUpdate();
            code = response->error();
        });
        QPointer<UpdateQueryResponse> alive(response);
        QSignalSpy finished(response, &HttpServiceResponse::finished);
        EXPECT_TRUE(finished.wait(10000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull()); // deleted itself
        if (error)
            *error = code;
        return update;
    }

    HttpTestServer server;
};

// Python's Mersenne Twister, seeded with the state the client derives from the address text.
int pythonPriority(const std::string& address)
{
    const std::string script =
        "import random\n"
        "h=5381\n"
        "for c in " + ("b'" + address + "'") + ":\n"
        "    h=(h*33+(c-256 if c>127 else c))&0xffffffff\n"
        "s=[h]\n"
        "for i in range(1,624):\n"
        "    s.append((1812433253*(s[-1]^(s[-1]>>30))+i)&0xffffffff)\n"
        "r=random.Random()\n"
        "r.setstate((3,tuple(s)+(624,),None))\n"
        "while True:\n"
        "    v=r.getrandbits(32)\n"
        "    if v<4294967290: break\n"
        "print(v%10+1)\n";
    const std::string path = VelmarTest::makeTempDir("mt") + "/priority.py";
    std::ofstream(path) << script;
    return std::atoi(VelmarTest::runShell("python3 '" + path + "'").c_str());
}

} // namespace

TEST(UpdatePriority, MatchesPythonsMersenneTwister)
{
    ASSERT_TRUE(VelmarTest::haveProgram("python3"));
    for (const char* address : {kAddress, ""}) {
        const int priority = UpdateServiceClient::priorityForAddress(QByteArray(address));
        EXPECT_GE(priority, 1);
        EXPECT_LE(priority, 10);
        EXPECT_EQ(priority, pythonPriority(address)) << address;
    }
}

TEST(UpdatePriority, OverrideOrComputed)
{
    // The priority is made once per process: each override value gets a process of its own.
    const char* variable = std::getenv("VELMAR_TEST_PRIORITY_OVERRIDE");
    if (!VelmarTest::inFreshProcess()) {
        for (const char* value : {"7", "0", "", "x"}) {
            std::string output;
            EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(
                          &output, std::string("VELMAR_TEST_PRIORITY_OVERRIDE='") + value + "'"),
                      0)
                << value << output;
        }
        return;
    }
    const QString value = QString::fromLatin1(variable ? variable : "");
    prepareMachine();
    std::ofstream(oslayer::MachineRootPath("network-adapters")) << "0a:1b:2c:3d:4e:5f\n";
    writeSetting(SETTING_SelfUpdatePriorityOverride, Variant(value));
    const int expected = value == QLatin1String("7") ? 7 : UpdateServiceClient::priorityForAddress(kAddress);
    EXPECT_EQ(UpdateServiceClient::rolloutPriority(), expected) << value.toStdString();
}

TEST_F(Update, RequestFillsTheTemplateAndGoesOutEachTime)
{
    HttpResponse cached;
    cached.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=60")));
    cached.body = "<update><version>10.6.0</version></update>";
    server.routePrefix("GET", "/autopatch/2/upgradeFrom/", [cached](const VelmarTest::HttpRequest&) { return cached; });
    // A pending required update does not hold the query back.
    Monitor::setUpdatePending(true);
    EXPECT_EQ(query().version, QStringLiteral("10.6.0"));
    query();
    ASSERT_EQ(server.requestCount(), 2);
    const QString expected = QStringLiteral("/autopatch/2/upgradeFrom/10.5.1/en_US/PROD?platform=PCWIN&osVersion=%1"
                                            "&servicePackVersion=%2&priority=%3")
                                 .arg(EnvUtils::GetOSVersion(), EnvUtils::GetOSServicePack())
                                 .arg(UpdateServiceClient::rolloutPriority());
    EXPECT_EQ(QUrl(QString::fromLatin1(server.requests().last().target)).toString(QUrl::FullyDecoded).toStdString(),
              expected.toStdString());
}

TEST_F(Update, AnswerRecords)
{
    struct Case {
        const char* what;
        QByteArray body;
        int error;
        int rule;
        const char* version;
        QDateTime activation;
    } cases[] = {
        {"full record",
         "<update><version>10.6.0</version><buildType>release</buildType><downloadURL>https://d/p.zip</downloadURL>"
         "<updateRule>MANDATORY</updateRule><eulaVersion>3</eulaVersion><eulaURL>https://d/eula</eulaURL>"
         "<activationDate>2019-05-01T10:00:00Z</activationDate></update>",
         0, AvailableUpdate::Mandatory, "10.6.0", QDateTime(QDate(2019, 5, 1), QTime(10, 0), Qt::UTC)},
        {"lower-case rule", "<update><updateRule>required</updateRule></update>", 0, AvailableUpdate::Optional, "",
         QDateTime()},
        {"no rule", "<update><updateRule>REQUIRED</updateRule><updateRule>x</updateRule></update>", 0,
         AvailableUpdate::Required, "", QDateTime()},
        {"zone-less date", "<update><activationDate>2019-05-01T10:00:00</activationDate></update>", 0,
         AvailableUpdate::Optional, "", QDateTime(QDate(2019, 5, 1), QTime(10, 0), Qt::UTC)},
        {"date with offset", "<update><activationDate>2019-05-01T10:00:00+02:00</activationDate></update>", 0,
         AvailableUpdate::Optional, "", QDateTime(QDate(2019, 5, 1), QTime(8, 0), Qt::UTC)},
        {"later element wins", "<update><version>1</version><version>2</version></update>", 0,
         AvailableUpdate::Optional, "2", QDateTime()},
        {"not xml", "version=1", -1, AvailableUpdate::Optional, "", QDateTime()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResponse response;
        response.body = c.body;
        server.routePrefix("GET", "/autopatch/", [response](const VelmarTest::HttpRequest&) { return response; });
        int error = 99;
        const AvailableUpdate update = query(&error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(update.updateRule, c.rule);
        EXPECT_EQ(update.version, QString::fromLatin1(c.version));
        EXPECT_EQ(update.activationDate, c.activation);
        if (c.activation.isValid()) {
            EXPECT_EQ(update.activationDate.timeSpec(), Qt::UTC);
        }
    }
}

TEST(AdaptersInfo, TestFileListAndBufferSizes)
{
    VelmarTest::ScopedMachineRoot root;
    std::ofstream(root.at("network-adapters")) << "0a:1b:2c:3d:4e:5f\nnot an address\n00-11-22-33-44-55\n";
    std::vector<oslayer::IP_ADAPTER_INFO> records(8);
    oslayer::ULONG size = 5184;
    ASSERT_EQ(oslayer::GetAdaptersInfo(records.data(), &size), oslayer::ERROR_SUCCESS);
    ASSERT_EQ(records[0].AddressLength, 6u);
    EXPECT_EQ(records[0].Address[1], 0x1b);
    EXPECT_EQ(records[0].Next, &records[1]);
    EXPECT_EQ(records[1].Address[5], 0x55);
    EXPECT_EQ(records[1].Next, nullptr);

    std::ofstream nine(root.at("network-adapters"));
    for (int i = 0; i < 9; ++i)
        nine << "00:00:00:00:00:0" << i << "\n";
    nine.close();
    size = 5184;
    EXPECT_EQ(oslayer::GetAdaptersInfo(records.data(), &size), oslayer::ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 9u * 640u);
    EXPECT_EQ(oslayer::GetAdaptersInfo(records.data(), nullptr), oslayer::ERROR_INVALID_PARAMETER);
}
