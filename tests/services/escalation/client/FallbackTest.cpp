// The in-process fall-backs of the Windows client, each run as a task on the client's pool.

#include "ClientTestSupport.h"
#include "ServiceDoubleSupport.h"

#include "tests/services/crypto/LogRecorder.h"
#include "tests/helpers/TestEnvironment.h"

#include "oslayer/ErrorText.h"
#include "oslayer/ShellExecute.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace Velmar::Escalation;
using namespace EscalationTest;

namespace {

TEST(Fallback, AnExistingFolderCountsAsCreated)
{
    GlobalEnable off(false);
    const QString folder = QString::fromStdString(VelmarTest::makeTempDir());
    QScopedPointer<IEscalationClient> client(IEscalationClient::createEscalationClient());
    EXPECT_EQ(client->createDirectory(folder, QString()), 0);
    EXPECT_EQ(client->getSystemError(), 0);
}

TEST(Fallback, EnvironmentItemsReachTheStartedProgramOnly)
{
    const QString out = QString::fromStdString(VelmarTest::makeTempDir()) + "/env.txt";
    OpenClient client;
    LogRecorder log;
    const qint64 pid = client.executeProcessInternal("/bin/sh", "-c \"env > " + out + "\"", QString(),
                                                     QStringLiteral("A=B=C") + QChar(0x1F) + "VELMAR_EMPTY_ITEM=");
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ServiceMachine::waitForEnd(static_cast<oslayer::DWORD>(pid)));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    EXPECT_TRUE(lines.contains("VELMAR_EMPTY_ITEM="));
    EXPECT_FALSE(lines.contains("A=B=C"));
    EXPECT_TRUE(logged(log.take(), Velmar::Services::LogError, "Couldn't split environment key/value pair from:A"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("VELMAR_EMPTY_ITEM"));
}

TEST(Fallback, FailedTasksLeaveError6WithTheWindowsError)
{
    struct Case {
        const char* what;
        std::function<void(OpenClient&)> run;
        int systemError;
    };
    const Case cases[] = {
        {"refused elevation",
         [](OpenClient& c) { EXPECT_EQ(c.executeProcessInternal(SERVICE_DOUBLE, "-args:x", "", ""), 0); }, 1223},
        {"unknown process", [](OpenClient& c) { c.terminateProcessInternal(0x7ffffff0); }, 87},
        {"unknown window", [](OpenClient& c) { c.closeProcessInternal(0x5eed); }, 1400},
    };
    oslayer::SetElevationPromptRefusedForTest(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenClient client;
        c.run(client);
        EXPECT_EQ(client.getError(), kCommandErrorProcessExecutionFailure);
        EXPECT_EQ(client.getSystemError(), c.systemError);
    }
    oslayer::SetElevationPromptRefusedForTest(false);
}

TEST(Fallback, TheSystemTextOfAnErrorHasNoFinalLineBreak)
{
    OpenClient client;
    QString text = QStringLiteral("untouched");
    client.getSystemErrorText(5, text);
    std::u16string system;
    ASSERT_NE(oslayer::FormatMessageW(oslayer::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, system), 0u);
    EXPECT_EQ(text, QString::fromStdU16String(system).trimmed());
    EXPECT_FALSE(text.endsWith('\n') || text.endsWith('\r'));
    QString unknown = QStringLiteral("untouched");
    client.getSystemErrorText(0x7abcdef, unknown);
    EXPECT_EQ(unknown, "untouched");
}

} // namespace
