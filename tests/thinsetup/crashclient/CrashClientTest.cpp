// The setup's crash client: the help link to the setup's own log, the product id of its reports,
// its crash event, and a real crash of a setup whose crash handling uses it.

#include "ThinSetup/ThinSetupApplication.h"
#include "ThinSetup/ThinSetupExceptionHandlerClient.h"
#include "ThinSetup/ThinSetupExceptionSystem.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/exception/CrashDataRecord.h"
#include "services/exception/ExceptionHandler.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/platform/TelemetryRecorder.h"

#include "helpers/CaseRunner.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace {

using Velmar::ThinSetup::ThinSetupApplication;
namespace PlatformService = Velmar::Services::PlatformService;

class Client : public Velmar::ThinSetup::ThinSetupExceptionHandlerClient {
public:
    using ThinSetupExceptionHandlerClient::GetLocalizedFaqUrl;
    using ThinSetupExceptionHandlerClient::GetSku;
    using ThinSetupExceptionHandlerClient::SendCrashReportTelemetry;
};

// A setup application object with the given switches; the arguments outlive it.
template <typename Body>
void WithSetup(std::vector<std::string> arguments, Body body)
{
    arguments.insert(arguments.begin(), "VelmarThinSetupInternal.exe");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    ThinSetupApplication application(argc, argv.data());
    body(application);
}

TEST(ThinSetupCrashClient, TheHelpLinkIsTheSetupsOwnLogOrElseTheClientLog)
{
    struct Case {
        std::vector<std::string> switches;
        const char* logName;
    };
    const Case cases[] = {{{}, "/ThinSetup/ThinSetup_Log.txt"}, {{"/Elevated"}, "/ThinSetup/ThinSetupElevated_Log.txt"}};
    for (const Case& c : cases) {
        VelmarTest::expectPassInChild([&] {
            WithSetup(c.switches, [&](ThinSetupApplication& application) {
                const QString url = Client().GetLocalizedFaqUrl();
                EXPECT_EQ(url, QStringLiteral("file://") + application.logFileBase() + QStringLiteral(".txt"));
                EXPECT_EQ(url, QStringLiteral("file://") +
                                   PlatformService::getStandardLocation(QStandardPaths::DataLocation) +
                                   QLatin1String(c.logName));
                EXPECT_TRUE(url.startsWith(QStringLiteral("file:///"))) << url.toStdString();
                EXPECT_FALSE(url.startsWith(QStringLiteral("file:////"))) << url.toStdString();
            });
        });
    }
    // Another application, or none at all.
    EXPECT_EQ(Client().GetLocalizedFaqUrl(), QStringLiteral("file://") + PlatformService::clientLogFilename());
    VelmarTest::expectPassInChild([&] {
        int argc = 1;
        char name[] = "other";
        char* argv[] = {name, nullptr};
        QCoreApplication other(argc, argv);
        EXPECT_EQ(Client().GetLocalizedFaqUrl(), QStringLiteral("file://") + PlatformService::clientLogFilename());
    });
}

TEST(ThinSetupCrashClient, TheProductIdIsTheInstallersOnX86)
{
    EXPECT_EQ(Client().GetSku(), QStringLiteral("yarro.vesk.velmar_installer.Windows on X86"));
}

TEST(ThinSetupCrashClient, TheCrashEventCarriesTheShutdownStateAndTelemetryIsThenReleased)
{
    for (const int state : {1, 2}) {
        VelmarTest::expectPassInChild([&] {
            PlatformService::setVelmarState(static_cast<PlatformService::VelmarState>(state));
            TelemetryRecorder recorder;
            Client().SendCrashReportTelemetry("c0de", "never");
            std::vector<TelemetryRecorder::Event> events = recorder.take();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].texts["code"], "c0de");
            EXPECT_EQ(events[0].texts["pref"], "never");
            EXPECT_EQ(events[0].number("shut"), state == 1 ? 1u : 0u);
            // Telemetry is shut down: a later event is not captured.
            GetTelemetryInterface()->Metric_THINSETUP_INSUFFICIENT_HARDWARE();
            EXPECT_TRUE(recorder.take().empty());
        });
    }
}

TEST(ThinSetupCrashClient, TheElevatedSetupsCrashReportNamesTheInstallerAndItsLog)
{
    const std::string temp = VelmarTest::makeTempDir("records");
    QString expectedLink;
    const pid_t child = VelmarTest::startInChild([&] {
        ::setenv("TMPDIR", temp.c_str(), 1);
        WithSetup({"/Elevated"}, [](ThinSetupApplication&) {
            static Velmar::ThinSetup::ThinSetupExceptionSystem system;
            system.start();
            // The report's other sections are the front's own business.
            system.handler()->SetReportSections(Yarro::Debug::ExceptionHandler::kSectionInfo);
            system.setEnabled(true);
            *static_cast<volatile int*>(nullptr) = 1;
        });
        return 0;
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);

    const QDir folder(QString::fromStdString(temp));
    const QStringList records = folder.entryList(QDir::Files);
    ASSERT_EQ(records.size(), 1);
    QFile file(folder.filePath(records[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDataStream stream(&file);
    Velmar::Services::Exception::CrashDataRecord record;
    stream >> record;
    EXPECT_EQ(stream.status(), QDataStream::Ok);
    EXPECT_EQ(record.productId, QStringLiteral("yarro.vesk.velmar_installer.Windows_on_X86"));
    EXPECT_TRUE(record.faqUrl.startsWith(QStringLiteral("file:///"))) << record.faqUrl.toStdString();
    EXPECT_TRUE(record.faqUrl.endsWith(QStringLiteral("/ThinSetup/ThinSetupElevated_Log.txt")))
        << record.faqUrl.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return VelmarTest::runAllTests();
}
