// The command processor: parsing, the dispatch, the reply layouts and the built-in commands.

#include "services/escalation/CommandError.h"
#include "services/escalation/CommandProcessorWin.h"
#include "services/log/Logger.h"

#include "tests/helpers/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>
#include <vector>

using namespace Velmar::Escalation;
using Velmar::Services::LogMsgType;

namespace {

QString nul()
{
    return QString(QChar(0));
}

// The statements logged while it lives.
class Recorder {
public:
    Recorder()
    {
        QObject::connect(Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry, &mReceiver,
                         [this](LogMsgType level, const QString&, const QString& message, const QString&, int) {
                             entries.emplace_back(level, message);
                         });
    }
    bool has(LogMsgType level, const QString& message) const
    {
        for (const auto& entry : entries)
            if (entry.first == level && entry.second == message)
                return true;
        return false;
    }
    std::vector<std::pair<LogMsgType, QString>> entries;

private:
    QObject mReceiver;
};

// Reaches the layouts as the handlers use them.
class Probe : public CommandProcessorWin {
public:
    QString error(int code, int systemError, bool withSystemError)
    {
        mSystemError = systemError;
        doError(code, QStringLiteral("probe"), withSystemError);
        return mResponseText;
    }
    QString success()
    {
        mSystemError = 7;
        doSuccess();
        return mResponseText;
    }
    QString errorText(int error, QString text)
    {
        getSystemErrorText(error, text);
        return text;
    }
};

struct Outcome {
    int result;
    QString reply;
};

Outcome run(const QString& request)
{
    CommandProcessorWin processor;
    processor.setCommandText(request);
    // Asked by root, as every request of this table may be.
    oslayer::PipePeer root;
    root.uid = 0;
    processor.setRequester(root);
    QString reply = QStringLiteral("stale");
    const int result = processor.processCommand(reply);
    return {result, reply};
}

} // namespace

TEST(CommandProcessor, ParsesAndDispatchesRequests)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the service runs as root";
    struct Case {
        const char* name;
        QString request;
        int result;
        QString reply;
    };
    const Case cases[] = {
        {"ping as root", QStringLiteral("Ping\n") + nul(), 0, QStringLiteral("ADMIN\n")},
        {"ping with an unused field", QStringLiteral("Ping\nextra\n") + nul(), 0, QStringLiteral("ADMIN\n")},
        {"unknown word", QStringLiteral("ping\n") + nul(), 0, QString()},
        {"NUL alone", nul(), 3, QString()},
        {"no line feed", QStringLiteral("Ping"), 3, QString()},
        {"empty", QString(), 3, QString()},
        {"stop", QStringLiteral("stopService\n"), 0, QStringLiteral("STOP\n")},
        {"monitor add", QStringLiteral("AddToMonitorList\n1234\ngame.exe\n") + nul(), 0,
         QStringLiteral("addMonitorList,1234,game.exe")},
        {"monitor add with only a pid", QStringLiteral("AddToMonitorList\n1234\n") + nul(), 0,
         QStringLiteral("addMonitorList,,")},
        {"monitor add without fields", QStringLiteral("AddToMonitorList\n") + nul(), 0, QString()},
        {"monitor remove", QStringLiteral("RemoveFromMonitorList\n1234\n") + nul(), 0,
         QStringLiteral("removeMonitorList,1234")},
        {"monitor remove of an empty field", QStringLiteral("RemoveFromMonitorList\n\n") + nul(), 0,
         QStringLiteral("removeMonitorList,")},
    };
    for (const Case& c : cases) {
        Recorder log;
        const Outcome r = run(c.request);
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.reply, c.reply) << c.name;
        EXPECT_EQ(log.has(Velmar::Services::LogDebug, QStringLiteral("Skipping empty command")), c.result == 3) << c.name;
    }
}

TEST(CommandProcessor, ErrorLayoutWritesTheSystemErrorOnlyWhenReported)
{
    struct Case {
        int systemError;
        bool reported;
        QString field;
    };
    const Case cases[] = {
        {5, true, QStringLiteral("5\n")},
        {0, true, QStringLiteral("0\n")},
        {5, false, QStringLiteral("0x0000000\n")},
        {-2, true, QStringLiteral("fffffffffffffffe\n")},
        {0x1a2b, true, QStringLiteral("1a2b\n")},
    };
    for (const Case& c : cases) {
        Probe probe;
        EXPECT_EQ(probe.error(11, c.systemError, c.reported), QStringLiteral("11\n") + c.field) << c.systemError;
        EXPECT_EQ(probe.getError(), 11);
    }
    Probe probe;
    EXPECT_EQ(probe.success(), QStringLiteral("0\n0\n"));
    EXPECT_EQ(probe.getError(), 0);

    CommandProcessorWin processor;
    QString reply;
    EXPECT_EQ(processor.processExternalError(reply, 4, QStringLiteral("VelmarClientService: Caller validation failed."),
                                             false),
              4);
    EXPECT_EQ(reply, QStringLiteral("4\n0x0000000\n"));
}

TEST(CommandProcessor, SystemErrorTextComesFromTheErrorTable)
{
    Probe probe;
    EXPECT_EQ(probe.errorText(5, QStringLiteral("before")), QStringLiteral("Access is denied."));
    EXPECT_EQ(probe.errorText(2, QString()), QStringLiteral("The system cannot find the file specified."));
    EXPECT_EQ(probe.errorText(987654, QStringLiteral("before")), QStringLiteral("before"));
}

// A service without administrator rights answers the ping so that the client's admin check fails.
TEST(CommandProcessor, PingOfAnOrdinaryUserIsNotAdmin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become an ordinary user";
    VelmarTest::expectPassInChild(
        [] {
            const Outcome r = run(QStringLiteral("Ping\n") + nul());
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.reply, QStringLiteral("0\n0\n") + nul());
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
}
