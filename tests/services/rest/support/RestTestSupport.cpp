#include "RestTestSupport.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>

using namespace Velmar::Services;

namespace RestTest {

namespace {

const char kChildVariable[] = "VELMAR_REST_TEST_CHILD";

std::string textAttribute(const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes, const char* name)
{
    const auto found = attributes.find(name);
    if (found == attributes.end())
        return {};
    const std::uint8_t* record = found->second;
    const std::uint32_t length = record[4] | (record[5] << 8) | (record[6] << 16) | (std::uint32_t(record[7]) << 24);
    const char* value = reinterpret_cast<const char*>(record + VelmarTelemetry::TelemetryEvent::kRecordHeaderSize);
    return std::string(value, strnlen(value, length));
}

unsigned u32Attribute(const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes, const char* name)
{
    const auto found = attributes.find(name);
    if (found == attributes.end())
        return 0xFFFFFFFFu;
    const std::uint8_t* value = found->second + VelmarTelemetry::TelemetryEvent::kRecordHeaderSize;
    return value[0] | (value[1] << 8) | (value[2] << 16) | (unsigned(value[3]) << 24);
}

} // namespace

void prepareMachine()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Lives until the process ends, like the settings manager that reads from it.
        static VelmarTest::ScopedMachineRoot root;
        SettingsManager::init(QString());
        PlatformService::init();
    });
}

void resetNetworkSettings()
{
    writeSetting(SETTING_OverridesEnabled, Variant(false));
    writeSetting(SETTING_GeolocationIPAddress, Variant(QStringLiteral("")));
    writeSetting(SETTING_IgnoreSSLCertError, Variant(false));
}

ErrorNoticeEvents::ErrorNoticeEvents()
{
    GetTelemetryInterface()->addEventListener(this);
}

ErrorNoticeEvents::~ErrorNoticeEvents()
{
    GetTelemetryInterface()->removeEventListener(this);
}

void ErrorNoticeEvents::onTelemetryEvent(std::uint64_t, const char* moduleCode, const char* groupCode,
                                         const char* stringCode,
                                         const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes)
{
    if (std::string(moduleCode) + "/" + groupCode + "/" + stringCode != "ERRO/CRIT/NOTF")
        return;
    std::lock_guard<std::mutex> guard(mLock);
    mEvents.emplace_back(textAttribute(attributes, "text"), textAttribute(attributes, "code"));
}

std::vector<std::pair<std::string, std::string>> ErrorNoticeEvents::events() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mEvents;
}

SslErrorEvents::SslErrorEvents()
{
    GetTelemetryInterface()->addEventListener(this);
}

SslErrorEvents::~SslErrorEvents()
{
    GetTelemetryInterface()->removeEventListener(this);
}

void SslErrorEvents::onTelemetryEvent(std::uint64_t, const char* moduleCode, const char* groupCode,
                                      const char* stringCode,
                                      const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes)
{
    if (std::string(moduleCode) + "/" + groupCode + "/" + stringCode != "NETW/HTTP/SSLE")
        return;
    std::lock_guard<std::mutex> guard(mLock);
    mEvents.push_back({textAttribute(attributes, "surl"), u32Attribute(attributes, "code"),
                       textAttribute(attributes, "cert")});
}

std::vector<SslErrorEvents::Event> SslErrorEvents::events() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mEvents;
}

void runOnNewThread(const std::function<void()>& body)
{
    // QThread::wait's hand-over is invisible to ThreadSanitizer; this one makes what the body
    // wrote visible to the caller.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        body();
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        ended.notify_all();
    }));
    thread->start();
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(ended.wait_for(guard, std::chrono::seconds(60), [&] { return done; })) << "the body did not end";
    }
    EXPECT_TRUE(thread->wait(60000)) << "the thread did not end";
}

bool inFreshProcess()
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {filter});
    const bool ended = child.waitForFinished(90000);
    const QByteArray output = child.readAll();
    EXPECT_TRUE(ended) << "the fresh process did not end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A filter that matched nothing would pass silently.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
    return false;
}

} // namespace RestTest
