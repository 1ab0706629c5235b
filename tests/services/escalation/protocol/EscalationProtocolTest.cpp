// The wire: reply splitting, request and reply encodings (against coreutils base64), the
// assembly of requests that arrive in pieces, the service start arguments and the error names.

#include "services/escalation/CommandError.h"
#include "services/escalation/EscalationProtocol.h"

#include "tests/helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace Velmar::Escalation;

namespace {

QString nul()
{
    return QString(QChar(0));
}

} // namespace

TEST(EscalationReply, SplitsFieldsAsTheClientReadsThem)
{
    struct Case {
        const char* name;
        QString reply;
        int error, systemError;
        QStringList values;
    };
    const Case cases[] = {
        {"admin ping", QStringLiteral("ADMIN\n"), 0, 0, {QStringLiteral("ADMIN")}},
        {"caller invalid", QStringLiteral("4\n0x0000000\n"), 4, 0, {QStringLiteral("4"), QStringLiteral("0x0000000")}},
        {"command failed", QStringLiteral("11\n5\n"), 11, 5, {QStringLiteral("11"), QStringLiteral("5")}},
        {"negative system error", QStringLiteral("11\nfffffffffffffffe\n"), 11, -2,
         {QStringLiteral("11"), QStringLiteral("fffffffffffffffe")}},
        {"monitor text has no field", QStringLiteral("addMonitorList,1234,game.exe"), 0, 0, {}},
        {"last field without line feed is lost", QStringLiteral("0\n0\nlost"), 0, 0,
         {QStringLiteral("0"), QStringLiteral("0")}},
        {"non-admin ping with its NUL", QStringLiteral("0\n0\n") + nul(), 0, 0,
         {QStringLiteral("0"), QStringLiteral("0")}},
        {"stop", QStringLiteral("STOP\n"), 0, 0, {QStringLiteral("STOP")}},
        {"empty", QString(), 0, 0, {}},
        {"empty fields", QStringLiteral("\n\n\n"), 0, 0, {QString(), QString(), QString()}},
    };
    for (const Case& c : cases) {
        int error = -1, systemError = -1;
        QStringList values {QStringLiteral("stale")};
        parseEscalationServiceReturnValue(c.reply, error, systemError, values);
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(systemError, c.systemError) << c.name;
        EXPECT_EQ(values, c.values) << c.name;
    }
}

TEST(EscalationReply, ReturnValuesReadAsHexadecimal)
{
    int error = 0, systemError = 0;
    QStringList values;
    parseEscalationServiceReturnValue(QStringLiteral("0\n0\n1a2b\nzz\n"), error, systemError, values);
    EXPECT_EQ(returnValueAsNumber(values, 2), 6699);
    EXPECT_EQ(returnValueAsNumber(values, 3), 0); // not a number
    EXPECT_EQ(returnValueAsNumber(values, 4), 0); // missing
}

TEST(EscalationWire, RequestBytesAreBase64OfTheUtf8Text)
{
    ASSERT_TRUE(VelmarTest::haveProgram("base64"));
    QString big = QStringLiteral("ExecuteProcess\n");
    while (big.size() < 32 * 1024)
        big += QStringLiteral("C:\\Program Files\\Velmar\\\u00e9t\u00e9 ");
    big += QStringLiteral("\n") + nul();
    const QString cases[] = {
        QStringLiteral("Ping\n") + nul(),
        QStringLiteral("DeleteDirectory\nC:\\Temp\\Old\n") + nul(),
        big,
    };
    const std::string file = VelmarTest::makeTempDir() + "/request";
    for (const QString& text : cases) {
        QFile out(QString::fromStdString(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.toUtf8());
        out.close();
        const QByteArray expected = QByteArray::fromStdString(VelmarTest::runShell("base64 -w0 '" + file + "'"));
        EXPECT_EQ(encodePipeMessage(text), expected) << text.left(20).toStdString();
        EXPECT_EQ(decodePipeReply(expected), text) << text.left(20).toStdString();
    }
    EXPECT_EQ(encodePipeMessage(QStringLiteral("Ping\n") + nul()), QByteArray("UGluZwoA"));
}

TEST(EscalationWire, RepliesThatAreNotBase64OfUtf8ReadAsNoReply)
{
    for (const QByteArray& bytes : {QByteArray("UGlu*woA"), QByteArray("UG==UGluZwoA"), QByteArray("/w=="), QByteArray()})
        EXPECT_TRUE(decodePipeReply(bytes).isEmpty()) << bytes.constData();
}

TEST(EscalationWire, RequestIsCompleteOnlyOnceItsNulArrived)
{
    const QString request = QStringLiteral("DeleteDirectory\nC:\\Temp\\\u00c4lt\n") + nul();
    const QByteArray bytes = encodePipeMessage(request);
    QString text;
    for (int cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(assembleRequest(bytes.left(cut), text), RequestAssembly::Incomplete) << cut;
    ASSERT_EQ(assembleRequest(bytes, text), RequestAssembly::Complete);
    EXPECT_EQ(text, request);

    struct Case {
        const char* name;
        QByteArray bytes;
        RequestAssembly state;
    };
    const Case cases[] = {
        {"no NUL yet", QByteArray("Ping\n").toBase64(), RequestAssembly::Incomplete},
        {"not the alphabet", QByteArray("UGlu Zwo="), RequestAssembly::Complete},
        {"padding inside", QByteArray("UG==UGluZwoA"), RequestAssembly::Complete},
        {"not UTF-8", QByteArray("Ping\n\xff\n", 7).append('\0').toBase64(), RequestAssembly::Complete},
    };
    for (const Case& c : cases) {
        text = QStringLiteral("stale");
        EXPECT_EQ(assembleRequest(c.bytes, text), c.state) << c.name;
        EXPECT_TRUE(text.isEmpty()) << c.name; // a complete one that can never be a request has no field
    }
}

// The client's reply wait (the time its pipe read is given): three minutes only for a request
// that begins with "CreateDirectory", spelt so; 30 s for every other, the core ini's creation too.
TEST(EscalationWire, OnlyCreateDirectoryWaitsLongerForItsReply)
{
    const struct {
        const char* request;
        int waitMs;
    } rows[] = {
        {"CreateDirectory\nC:\\Program Files\\Velmar\n", 180000},
        {"CreateDirectory", 180000},
        {"createDirectory\nC:\\x\n", 30000},
        {"CREATEDIRECTORY\nC:\\x\n", 30000},
        {" CreateDirectory\n", 30000},
        {"createYarroCore\n", 30000},
        {"ExecuteProcess\nCreateDirectory\n", 30000},
        {"", 30000},
    };
    for (const auto& row : rows)
        EXPECT_EQ(replyTimeoutFor(QString::fromLatin1(row.request)), row.waitMs) << row.request;
}

TEST(EscalationStartArguments, FindTheCallerProcessId)
{
    const auto args = [](const char* text) { return QStringLiteral("-args:") + QString::fromLatin1(QByteArray(text).toBase64()); };
    const QString program = QStringLiteral("C:\\Program Files\\Velmar\\VelmarClientService.exe");
    struct Case {
        const char* name;
        QStringList arguments;
        bool argsFound;
        quint64 id;
    };
    const Case cases[] = {
        {"none", {program}, false, 0},
        {"id 0", {program, args("-callerProcessId:0")}, true, 0},
        {"words before", {program, args("-foo -bar:1 -callerProcessId:4242")}, true, 4242},
        {"only as the program", {args("-callerProcessId:4242")}, false, 0},
        {"first of two wins", {program, QStringLiteral("x"), args("-callerProcessId:1"), args("-callerProcessId:2")},
         true, 1},
        {"first of two wins even without an id", {program, args("-other"), args("-callerProcessId:2")}, true, 0},
        {"bad Base64", {program, QStringLiteral("-args:*not base64*")}, true, 0},
        {"not a number", {program, args("-callerProcessId:abc")}, true, 0},
        {"beyond a process id", {program, args("-callerProcessId:4294971538")}, true, 0},
        {"largest process id", {program, args("-callerProcessId:4294967295")}, true, 4294967295u},
        {"case matters", {program, QStringLiteral("-ARGS:") + args("-callerProcessId:5").mid(6)}, false, 0},
    };
    for (const Case& c : cases) {
        const StartArguments found = parseStartArguments(c.arguments);
        EXPECT_EQ(found.argsFound, c.argsFound) << c.name;
        EXPECT_EQ(found.callerProcessId, c.id) << c.name;
    }
    // What a caller builds, split at spaces as the service control manager hands it over.
    const QString built = serviceStartArguments(QStringLiteral("/opt/velmar/VelmarClientService.exe"), 31337);
    EXPECT_EQ(built, QStringLiteral("/opt/velmar/VelmarClientService.exe -args:LWNhbGxlclByb2Nlc3NJZDozMTMzNw=="));
    EXPECT_EQ(parseStartArguments(built.split(QLatin1Char(' '))).callerProcessId, 31337u);
}

TEST(EscalationLog, RequestTextKeepsNoSecretsOfProcessCommands)
{
    const QChar us(0x1F);
    const QString request = QStringLiteral("ExecuteProcess\nC:\\a.exe\n-x -authToken=abc -personaId:9 -y\nC:\\\n") +
                            QStringLiteral("A=secret") + us + QStringLiteral("B=2") + us + QStringLiteral("bare") +
                            QStringLiteral("\njob\n") + nul();
    EXPECT_EQ(requestTextForLog(request), QStringLiteral("ExecuteProcess\nC:\\a.exe\n-x -y\nC:\\\n") + QStringLiteral("A") +
                                              us + QStringLiteral("B") + us + QStringLiteral("bare") +
                                              QStringLiteral("\njob\n") + nul());
    const QString other = QStringLiteral("DeleteFile\nC:\\token.txt\n") + nul();
    EXPECT_EQ(requestTextForLog(other), other);
}

TEST(EscalationCommandError, NamesEveryValueAndUnknownBeyond)
{
    const char* const names[] = {"kCommandErrorNone", "kCommandErrorUnknown", "kCommandErrorUnsupportedOS",
                                 "kCommandErrorInvalidCommand", "kCommandErrorCallerInvalid",
                                 "kCommandErrorProcessInvalid", "kCommandErrorProcessExecutionFailure",
                                 "kCommandErrorNotElevatedUser", "kCommandErrorUserCancelled",
                                 "kCommandErrorUACTimedOut", "kCommandErrorUACRequestAlreadyPending",
                                 "kCommandErrorCommandFailed", "kCommandErrorNoResponse"};
    for (int value = 0; value < 13; ++value)
        EXPECT_EQ(commandErrorString(value), QLatin1String(names[value])) << value;
    EXPECT_EQ(commandErrorString(13), QStringLiteral("Unknown"));
    EXPECT_EQ(commandErrorString(-1), QStringLiteral("Unknown"));
    EXPECT_EQ(kCommandErrorNoResponse, 12);
}
