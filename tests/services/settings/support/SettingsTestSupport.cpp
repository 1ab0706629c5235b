#include "SettingsTestSupport.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"
#include "oslayer/KnownFolders.h"
#include "services/log/Logger.h"
#include "services/settings/SettingsManager.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

using Velmar::Services::SettingsManager;

namespace SettingsTest {

namespace {

QString lookUpUserId(const Velmar::Services::Session::SessionRef& session)
{
    const auto* test = qobject_cast<const TestSession*>(session.data());
    return test ? test->userId() : QString();
}

std::uint32_t u32Attribute(const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes,
                           const char* name)
{
    const auto found = attributes.find(name);
    if (found == attributes.end())
        return 0xFFFFFFFFu;
    const std::uint8_t* value = found->second + VelmarTelemetry::TelemetryEvent::kRecordHeaderSize;
    return value[0] | (value[1] << 8) | (value[2] << 16) | (std::uint32_t(value[3]) << 24);
}

std::string textAttribute(const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes,
                          const char* name)
{
    const auto found = attributes.find(name);
    if (found == attributes.end())
        return {};
    const std::uint8_t* record = found->second;
    const std::uint32_t length = record[4] | (record[5] << 8) | (record[6] << 16)
                                 | (std::uint32_t(record[7]) << 24);
    const char* value =
        reinterpret_cast<const char*>(record + VelmarTelemetry::TelemetryEvent::kRecordHeaderSize);
    return std::string(value, strnlen(value, length));
}

} // namespace

void inFreshMachine(const std::function<void()>& body, bool asNobody,
                    const std::function<void(const QString& root)>& prepare)
{
    const std::string root = asNobody ? VelmarTest::makeSharedTempDir() + "/machine"
                                      : VelmarTest::makeTempDir("machine");
    // The user's own root (no process of root's would take it), into which this process may
    // still put what the case needs.
    if (asNobody && (::mkdir(root.c_str(), 0755) != 0 ||
                     ::chown(root.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()) != 0))
        ADD_FAILURE() << "cannot make the user's machine root " << root;
    if (prepare)
        prepare(QString::fromStdString(root));
    const auto child = [&]() {
        setenv("VELMAR_MACHINE_ROOT", root.c_str(), 1);
        SettingsManager::setUserIdLookup(&lookUpUserId);
        // Nothing may leave the child's body: the child would go on running the other tests.
        try {
            body();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception: " << e.what();
        } catch (...) {
            ADD_FAILURE() << "exception";
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    };
    const int status = asNobody ? VelmarTest::runAsNobody(child) : VelmarTest::runInChild(child);
    EXPECT_EQ(status, 0) << "the case's own process failed";
    if (asNobody)
        QDir(QString::fromStdString(root)).removeRecursively();
}

QString machineRoot()
{
    return QString::fromLocal8Bit(getenv("VELMAR_MACHINE_ROOT"));
}

QString programData()
{
    return QString::fromStdString(oslayer::KnownFolderLocation(oslayer::CSIDL_COMMON_APPDATA));
}

QString roamingAppData()
{
    return QString::fromStdString(oslayer::KnownFolderLocation(oslayer::CSIDL_APPDATA));
}

Velmar::Services::Session::SessionRef makeSession(const QString& userId)
{
    return Velmar::Services::Session::SessionRef(new TestSession(userId));
}

ChangeRecorder::ChangeRecorder()
{
    QObject::connect(
        SettingsManager::instance(), &SettingsManager::settingChanged, &mReceiver,
        [this](const QString& key, const Velmar::Services::Variant& value) {
            changes.emplace_back(key, value);
        },
        Qt::DirectConnection);
}

StatementRecorder::StatementRecorder()
{
    QObject::connect(
        Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry, &mReceiver,
        [this](Velmar::Services::LogMsgType level, const QString&, const QString& message,
               const QString&, int) {
            std::lock_guard<std::mutex> guard(mLock);
            statements.emplace_back(level, message);
        },
        Qt::DirectConnection);
}

bool StatementRecorder::has(Velmar::Services::LogMsgType level, const QString& message) const
{
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& statement : statements)
        if (statement.first == level && statement.second == message)
            return true;
    return false;
}

FixResultRecorder::FixResultRecorder()
{
    GetTelemetryInterface()->addEventListener(this);
}

FixResultRecorder::~FixResultRecorder()
{
    GetTelemetryInterface()->removeEventListener(this);
}

void FixResultRecorder::onTelemetryEvent(
    std::uint64_t, const char* moduleCode, const char* groupCode, const char* stringCode,
    const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes)
{
    if (std::string(moduleCode) + "/" + groupCode + "/" + stringCode != "SETT/FILE/FIXX")
        return;
    std::lock_guard<std::mutex> guard(mLock);
    mResults.push_back({u32Attribute(attributes, "succ"), u32Attribute(attributes, "read"),
                        u32Attribute(attributes, "writ"), u32Attribute(attributes, "qfix"),
                        textAttribute(attributes, "file")});
}

std::vector<FixResultRecorder::FixResult> FixResultRecorder::take()
{
    std::lock_guard<std::mutex> guard(mLock);
    return std::exchange(mResults, {});
}

std::string xpath(const QString& file, const std::string& expression)
{
    std::string answer = VelmarTest::runShell("xmllint --xpath '" + expression + "' '"
                                              + file.toStdString() + "' 2>/dev/null");
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

} // namespace SettingsTest
