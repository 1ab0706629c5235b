// Rows, numbering, levels and the life of the logger.
#include "LogTestSupport.h"

#include "oslayer/Account.h"
#include "services/log/LogService.h"
#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <fstream>
#include <optional>
#include <sys/stat.h>

using namespace Velmar::Services;
using LogTest::censored;
using LogTest::cutRow;
using LogTest::fileRows;

namespace {

QString ownThreadId() { return QString::number(oslayer::GetCurrentThreadId()); }

} // namespace

class LoggerRows : public LogTest::LoggerTest {};

TEST_F(LoggerRows, FirstRowsNameTheFileAndTheLocalTime)
{
    init();
    const QStringList rows = fileRows(logPath());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.last(), QString());

    const LogTest::Row logfile = cutRow(rows[0]);
    EXPECT_EQ(logfile.number, QStringLiteral("0      "));
    EXPECT_EQ(logfile.level, QStringLiteral("Event     "));
    EXPECT_EQ(logfile.context.trimmed(), QStringLiteral("Velmar::Services::Logger::Init"));
    EXPECT_EQ(logfile.message, censored(QStringLiteral("Logfile: ") + mBase));

    const LogTest::Row localTime = cutRow(rows[1]);
    EXPECT_EQ(localTime.number, QStringLiteral("1      "));
    EXPECT_TRUE(localTime.message.startsWith(QStringLiteral("Local time: ")));
}

TEST_F(LoggerRows, FieldsHaveTheirWidthsAndTheTimeIsUtc)
{
    init();
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    LOG_WARNING << "short";
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    const QStringList rows = fileRows(logPath());
    ASSERT_EQ(rows.size(), 4);
    const LogTest::Row row = cutRow(rows[2]);
    EXPECT_EQ(row.mark, QStringLiteral("**"));
    EXPECT_EQ(row.number, QStringLiteral("2      "));
    EXPECT_EQ(row.level, QStringLiteral("Warning   "));
    EXPECT_EQ(row.context,
              QStringLiteral("LoggerRows_FieldsHaveTheirWidthsAndTheTimeIsUtc_Test::TestBody")
                  .leftJustified(75));
    EXPECT_EQ(row.separator, QStringLiteral(" "));
    EXPECT_EQ(row.threadId, ownThreadId().leftJustified(10));
    EXPECT_EQ(row.message, QStringLiteral("short     ")); // padded to 10 before "\r\n"

    ASSERT_TRUE(row.time.endsWith(QStringLiteral("     ")));
    const QDateTime stamp = QDateTime::fromString(row.time.left(25),
                                                  QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz]"));
    ASSERT_TRUE(stamp.isValid()) << row.time.toStdString();
    QDateTime utc = stamp;
    utc.setTimeSpec(Qt::UTC);
    EXPECT_LE(before, utc);
    EXPECT_GE(after, utc);
}

TEST_F(LoggerRows, LevelsHaveTheirNamesMarksAndFilters)
{
    struct Case {
        LogMsgType level;
        const char* name;
        const char* mark;
        bool writtenWithoutDebug;
    };
    const Case cases[] = {
        {LogUnused, "UNUSED", "  ", true},   {LogError, "Error", "**", true},
        {LogWarning, "Warning", "**", true}, {LogDebug, "Debug", "  ", false},
        {LogHelp, "Help", "  ", false},      {LogEvent, "Event", "  ", true},
        {LogAction, "Action", "  ", true},   {static_cast<LogMsgType>(9), "", "  ", true},
    };
    init(false);
    for (const Case& c : cases)
        logger()->Log(c.level, QStringLiteral("ctx"), QString::fromLatin1(c.name) + "-off",
                      QString(), 0);
    logger()->SetLogDebug(true);
    for (const Case& c : cases)
        logger()->Log(c.level, QStringLiteral("ctx"), QString::fromLatin1(c.name) + "-on",
                      QString(), 0);

    QStringList rows = fileRows(logPath());
    rows.removeLast();
    rows = rows.mid(2);
    int expectedNumber = 2;
    int at = 0;
    for (const char* phase : {"-off", "-on"}) {
        for (const Case& c : cases) {
            const bool written = c.writtenWithoutDebug || QLatin1String(phase) == "-on";
            if (!written)
                continue; // neither written nor numbered
            ASSERT_LT(at, rows.size());
            const LogTest::Row row = cutRow(rows[at++]);
            EXPECT_EQ(row.mark, QLatin1String(c.mark)) << c.name;
            EXPECT_EQ(row.level, QString::fromLatin1(c.name).leftJustified(10)) << c.name;
            EXPECT_EQ(row.number.trimmed().toInt(), expectedNumber++) << c.name;
            EXPECT_EQ(row.message.trimmed(), QString::fromLatin1(c.name) + phase);
        }
    }
    EXPECT_EQ(at, rows.size());
}

TEST_F(LoggerRows, LongFieldsAreWrittenWholeAndPushTheRestRight)
{
    init();
    const QString context(80, QLatin1Char('c'));
    const QString message = QStringLiteral("a message longer than ten");
    logger()->Log(LogEvent, context, message, QString(), 0);
    const QString row = fileRows(logPath())[2];
    EXPECT_TRUE(row.contains(context + QLatin1Char(' ') + ownThreadId().leftJustified(10)
                             + message))
        << row.toStdString();
    EXPECT_TRUE(row.endsWith(message));
}

TEST_F(LoggerRows, StatementsBeforeInitOnlyAnnounceThemselves)
{
    LogTest::StatementRecorder recorder;
    LOG_EVENT << "too early";
    ASSERT_EQ(recorder.statements.size(), 1u);
    EXPECT_EQ(recorder.statements[0].message, QStringLiteral("too early"));
    EXPECT_EQ(recorder.statements[0].level, LogEvent);

    init();
    const QStringList rows = fileRows(logPath());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(cutRow(rows[0]).number.trimmed(), QStringLiteral("0"));
    EXPECT_FALSE(rows.join(QString()).contains(QStringLiteral("too early")));
}

TEST_F(LoggerRows, StatementBegunBeforeTheLoggerExistsCarriesNoSourceLocation)
{
    Logger::Instance()->Destroy();
    std::optional<Logger::LogEntryStreamer> early(
        Logger::NewLogStatement(LogError, "file.cpp", "fn", 12));
    EXPECT_EQ(early->level(), LogUnused);
    EXPECT_EQ(early->file(), nullptr);
    EXPECT_EQ(early->function(), nullptr);
    EXPECT_EQ(early->line(), 0);

    LogTest::StatementRecorder recorder; // creates the logger
    *early << "early";
    {
        Logger::LogEntryStreamer copy = *early; // every copy commits when it dies
        copy << " copy";
    }
    early.reset();
    ASSERT_EQ(recorder.statements.size(), 2u);
    EXPECT_EQ(recorder.statements[0].message, QStringLiteral("early copy"));
    EXPECT_EQ(recorder.statements[1].message, QStringLiteral("early"));
    for (const auto& s : recorder.statements) {
        EXPECT_EQ(s.level, LogUnused);
        EXPECT_EQ(s.file, QString());
        EXPECT_EQ(s.function, QString());
        EXPECT_EQ(s.line, 0);
    }

    init();
    EXPECT_EQ(cutRow(fileRows(logPath())[0]).number.trimmed(), QStringLiteral("0"));
}

TEST_F(LoggerRows, InitOnceAndShutdownEndsWriting)
{
    init();
    EXPECT_FALSE(logger()->Init(mBase + QStringLiteral("Other"), true));
    EXPECT_FALSE(QFile::exists(mBase + QStringLiteral("Other.txt")));
    LOG_EVENT << "kept";
    EXPECT_TRUE(logger()->Shutdown());
    LOG_EVENT << "dropped";
    EXPECT_FALSE(logger()->Log(LogEvent, QStringLiteral("ctx"), QStringLiteral("dropped"),
                               QString(), 0));
    EXPECT_TRUE(logger()->Shutdown());
    const QStringList rows = fileRows(logPath());
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(cutRow(rows[2]).message.trimmed(), QStringLiteral("kept"));
}

TEST_F(LoggerRows, LogFileIsItsOwnersAlone)
{
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "existing" : "new");
        SetUp();
        QDir().mkpath(mDir + QStringLiteral("/Logs"));
        if (existed) {
            QFile existing(logPath());
            ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
            existing.close();
            ASSERT_TRUE(existing.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther));
        }
        init();
        struct stat st {};
        ASSERT_EQ(stat(logPath().toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        logger()->Destroy();
    }
}

// A link at the log's name is not written through: the log goes to the first fall-back file and
// the link's target keeps its content and mode.
TEST_F(LoggerRows, LinkAtTheLogsNameIsNotFollowed)
{
    QDir().mkpath(mDir + QStringLiteral("/Logs"));
    const std::string target = (mDir + QStringLiteral("/target")).toStdString();
    { std::ofstream(target) << "precious"; }
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(target.c_str(), logPath().toLocal8Bit().constData()), 0);
    init();
    LOG_EVENT << "where am I";
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 8);
    EXPECT_FALSE(fileRows(mBase + QStringLiteral("1.txt")).isEmpty());
}

TEST_F(LoggerRows, BaseWithoutFolderOpensInTheCurrentDirectory)
{
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(mDir));
    const bool ok = logger()->Init(QStringLiteral("Plain_Log"), false);
    QDir::setCurrent(cwd);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(QFile::exists(mDir + QStringLiteral("/Plain_Log.txt")));
    EXPECT_EQ(QDir(mDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(LoggerRows, ILoggerJoinsPartsAndKeepsTheGivenLocation)
{
    init();
    LogTest::StatementRecorder recorder;
    auto* asInterface = qobject_cast<Velmar::ILogger*>(logger());
    ASSERT_NE(asInterface, nullptr);
    asInterface->logError({"disk", "full", "\xc3\xa9"}, "io.cpp", "Io::write", 7);
    asInterface->logWarning({}, "f", "w", 1);
    asInterface->logDebug({"d"}, "f", "d", 1);
    asInterface->logEvent({"e"}, "f", "e", 1);
    asInterface->logAction({"a", ""}, "f", "a", 1);

    ASSERT_EQ(recorder.statements.size(), 5u);
    EXPECT_EQ(recorder.statements[0].level, LogError);
    EXPECT_EQ(recorder.statements[0].message, QStringLiteral("disk full \u00e9"));
    EXPECT_EQ(recorder.statements[0].file, QStringLiteral("io.cpp"));
    EXPECT_EQ(recorder.statements[0].function, QStringLiteral("Io::write"));
    EXPECT_EQ(recorder.statements[0].line, 7);
    const LogMsgType levels[] = {LogError, LogWarning, LogDebug, LogEvent, LogAction};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(recorder.statements[i].level, levels[i]);
    EXPECT_EQ(recorder.statements[1].message, QString());
    EXPECT_EQ(recorder.statements[4].message, QStringLiteral("a "));
}

TEST_F(LoggerRows, GetLogFileGivesTheNewestText)
{
    init();
    for (int i = 0; i < 40; ++i)
        LOG_EVENT << "row " << i;
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString whole = QString::fromUtf8(file.readAll());
    ASSERT_GT(whole.size(), 2048);

    QString out;
    logger()->GetLogFile(out, 1);
    EXPECT_EQ(out, whole.right(1024));
    logger()->GetLogFile(out, 1024);
    EXPECT_EQ(out, whole);
}

TEST_F(LoggerRows, FormatTimestamp)
{
    EXPECT_EQ(Logger::FormatTimestamp(QTime(1, 2, 3, 4)), QStringLiteral("[01:02:03:004]"));
    EXPECT_EQ(Logger::FormatTimestamp(QTime(23, 59, 59, 999)), QStringLiteral("[23:59:59:999]"));
}

TEST_F(LoggerRows, LogServiceLogsBelowLocalAppDataWithVersionAndCommandLine)
{
    // The application's name and version are the process's: a process of its own.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    VelmarTest::ScopedMachineRoot root;
    QCoreApplication::setApplicationName(QStringLiteral("VelmarLogTest"));
    QCoreApplication::setApplicationVersion(QStringLiteral("10.5.86.45038"));
    char program[] = "program";
    char first[] = "/a";
    char second[] = "/b";
    char* argv[] = {program, first, second, nullptr};
    LogService::init(3, argv);

    const QString path = QString::fromStdString(root.path() + "/C/Users/" + oslayer::CurrentUserName()
                                                + "/AppData/Local/VelmarLogTest/Logs/Client_Log.txt");
    const QStringList rows = fileRows(path);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(cutRow(rows[2]).message, QStringLiteral("Version: 10.5.86.45038"));
    EXPECT_EQ(cutRow(rows[2]).context.trimmed(),
              QStringLiteral("Velmar::Services::LogService::init"));
    EXPECT_EQ(cutRow(rows[3]).message, QStringLiteral("Cmdline Param: /a Cmdline Param: /b "
                                                      "Cmdline Param:  "));
}

TEST_F(LoggerRows, RowsMatchAPlainFormatterWithNoneOneAndFiftyCensorStrings)
{
    // Registered strings stay for the process's life: a process of its own, which has none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    init();
    LogTest::ReferenceLog reference;
    reference.registerString(GetWindowsAccount());
    const QString longContext = QStringLiteral("Velmar::Downloader::") + QString(90, QLatin1Char('c'));
    const std::vector<std::pair<QString, QString>> statements = {
        {QStringLiteral("Velmar::Short::run"), QStringLiteral("ok")},
        {QString(), QString()},
        {longContext, QStringLiteral("Downloaded chunk 17 of https://cdn.example.net/a.zip")},
        {QStringLiteral("A::b"), QStringLiteral("tok3nALPHA and TOK3N and tOk3NaLpHa!")},
        {QStringLiteral("A::b"), QStringLiteral("cascade k9xd, K9XD and k9-xd")},
        {QStringLiteral("A::b"), QStringLiteral("Ünïcødé üNÏCØDÉ σIGMAword ςigmaWORD")},
        {QStringLiteral("A::b"), QStringLiteral("keys \U0001F511key \U0001F511KEY \U0001F512KEY")},
        {QStringLiteral("A::b"), QStringLiteral("home /") + GetWindowsAccount().toUpper() + QLatin1Char('/')},
        {QStringLiteral("A::b"), QStringLiteral("SECRET-7-0000D889 and secret-48-0005cd08 and secret-49")},
        // Masked up to the first half of a pair: the row keeps half a pair.
        {QStringLiteral("A::b"), QStringLiteral("lock \U0001F511 ok")},
    };
    const LogMsgType levels[] = {LogEvent, LogError, LogWarning, LogAction};

    struct Written {
        LogMsgType level;
        QString context, message;
        QStringList censorList;
    };
    std::vector<Written> written;
    auto writeAll = [&] {
        for (std::size_t i = 0; i < statements.size(); ++i) {
            const LogMsgType level = levels[i % 4];
            logger()->Log(level, statements[i].first, statements[i].second, QStringLiteral("f.cpp"), 1);
            written.push_back({level, statements[i].first, statements[i].second, reference.censorList});
        }
    };
    writeAll(); // none besides the account name
    reference.registerString(QStringLiteral("Tok3nAlpha"));
    writeAll();
    for (const char* text : {"tok3n", "k9x", "xd", "Ünïcødé", "ΣIGMAWORD", "\U0001F511Key", "ab"})
        reference.registerString(QString::fromUtf8(text));
    reference.registerString(QStringLiteral("CK ") + QChar(0xD83D));
    for (int i = 0; reference.censorList.size() < 51; ++i)
        reference.registerString(QStringLiteral("secret-%1-%2").arg(i).arg(i * 7919, 8, 16, QLatin1Char('0')));
    writeAll();

    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Past the two rows of Init.
    const int start = bytes.indexOf("\r\n", bytes.indexOf("\r\n") + 2) + 2;
    const QStringList rows = QString::fromUtf8(bytes.mid(start)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(rows.size(), static_cast<int>(written.size()) + 1);
    QString expected;
    for (std::size_t i = 0; i < written.size(); ++i) {
        LogTest::ReferenceLog at {written[i].censorList};
        expected += at.row(static_cast<int>(i) + 2, written[i].level, rows[static_cast<int>(i)].mid(9, 25),
                           written[i].context, written[i].message);
    }
    EXPECT_EQ(bytes.mid(start), expected.toUtf8());
}
