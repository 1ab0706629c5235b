// The log file itself: the size cap, the numbered fall-back files, the access list a file that
// could not be opened gets back, and many writers at once.
#include "LogTestSupport.h"

#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/ITelemetryEventListener.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/Account.h"
#include "oslayer/ShareMode.h"
#include "helpers/ChildProcess.h"

#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Velmar::Services;
using LogTest::cutRow;
using LogTest::fileRows;

namespace {

constexpr qint64 kCap = 4 * 1024 * 1024;

// What another copy of the program does with its log files: it holds them open without sharing.
VelmarTest::ForkedHolder::Hold holdWithoutSharing(const QStringList& paths)
{
    std::vector<std::string> files;
    for (const QString& p : paths)
        files.push_back(p.toStdString());
    return [files](const VelmarTest::ForkedHolder::Keep& keep) {
        bool held = true;
        for (const std::string& file : files) {
            const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || oslayer::DenyFileSharing(fd) != oslayer::ERROR_SUCCESS)
                held = false;
        }
        keep(held); // the descriptors stay open until the child ends
    };
}

// Fills `path` with whole 100-character rows up to about `size` bytes.
void prefill(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray all;
    for (int i = 0; all.size() + 100 <= size; ++i)
        all += QByteArray("filler " + QByteArray::number(i)).leftJustified(98, '.') + "\r\n";
    file.write(all);
}

// The files named by the additional-log metrics telemetry received.
class AdditionalLogListener : public ITelemetryEventListener {
public:
    void onTelemetryEvent(std::uint64_t, const char* moduleCode, const char* groupCode, const char* stringCode,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes) override
    {
        if (std::string(moduleCode) + "/" + groupCode + "/" + stringCode != "APPC/CLNT/LOGF")
            return;
        const auto file = attributes.find("file");
        if (file == attributes.end())
            return;
        // A record: u32 type, u32 length, u32 0, then the value's bytes.
        std::uint32_t length = 0;
        std::memcpy(&length, file->second + 4, sizeof length);
        files << QString::fromUtf8(reinterpret_cast<const char*>(file->second + 12), static_cast<int>(length));
    }
    QStringList files;
};

// The rows one writer thread commits: every odd one an Event, every even one a Debug entry.
void writeRows(int thread, int rows, const QString& payload)
{
    for (int i = 0; i < rows; ++i)
        (i % 2 ? LOG_EVENT : LOG_DEBUG) << "t" << thread << " r" << i << " " << payload;
}

} // namespace

class LoggerFiles : public LogTest::LoggerTest {};

TEST_F(LoggerFiles, CapRewriteKeepsOnlyWholeNewestRows)
{
    prefill(logPath(), kCap - 1000);
    init();
    for (int i = 0; i < 20; ++i)
        LOG_EVENT << "after " << i;

    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_LT(content.size(), kCap * 0.86);
    EXPECT_GT(content.size(), kCap * 0.84);
    ASSERT_TRUE(content.startsWith("\n")) << "starts at a line feed";

    const QStringList rows = QString::fromUtf8(content.mid(1)).split(QStringLiteral("\r\n"));
    EXPECT_EQ(rows.last(), QString());
    int loggerRows = 0;
    for (int i = 0; i + 1 < rows.size(); ++i) {
        const QString& row = rows[i];
        if (row.startsWith(QStringLiteral("filler"))) {
            ASSERT_EQ(row.size(), 98) << "torn filler row " << i;
            continue;
        }
        ++loggerRows;
        ASSERT_GE(row.size(), 135) << row.toStdString();
        EXPECT_EQ(cutRow(row).separator, QStringLiteral(" "));
    }
    EXPECT_EQ(loggerRows, 22);
    EXPECT_EQ(cutRow(rows[rows.size() - 2]).message, QStringLiteral("after 19  "));
}

TEST_F(LoggerFiles, FileHeldElsewhereLeadsToTheNumberedFallBack)
{
    // The telemetry interface is made once per process, in the machine root of its first use (the
    // one below): a process of its own.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    struct Case {
        QStringList held; // suffixes of the base held by another process
        QString expected;   // suffix of the file written, empty for none
    };
    const Case cases[] = {
        {{}, QStringLiteral(".txt")},
        {{QStringLiteral(".txt")}, QStringLiteral("1.txt")},
        {{QStringLiteral(".txt"), QStringLiteral("1.txt"), QStringLiteral("2.txt")},
         QStringLiteral("3.txt")},
        {{QStringLiteral(".txt"), QStringLiteral("1.txt"), QStringLiteral("2.txt"),
          QStringLiteral("3.txt"), QStringLiteral("4.txt")},
         QString()},
    };
    // Telemetry keeps its own files in this root; the fall-back file is reported to it.
    VelmarTest::ScopedMachineRoot machineRoot;
    AdditionalLogListener telemetry;
    GetTelemetryInterface()->addEventListener(&telemetry);
    for (const Case& c : cases) {
        SetUp(); // a fresh logger and folder per case
        telemetry.files.clear();
        QDir().mkpath(mDir + QStringLiteral("/Logs"));
        QStringList heldPaths;
        for (const QString& suffix : c.held)
            heldPaths << mBase + suffix;
        VelmarTest::ForkedHolder other(holdWithoutSharing(heldPaths));
        ASSERT_TRUE(other.holding());

        ASSERT_TRUE(logger()->Init(mBase, false));
        LOG_EVENT << "where am I";
        QString text;
        logger()->GetLogFile(text, 64);

        for (const QString& suffix : {QStringLiteral(".txt"), QStringLiteral("1.txt"),
                                      QStringLiteral("2.txt"), QStringLiteral("3.txt"),
                                      QStringLiteral("4.txt")}) {
            const QString path = mBase + suffix;
            if (suffix != c.expected) {
                EXPECT_TRUE(!QFile::exists(path) || QFileInfo(path).size() == 0)
                    << path.toStdString();
                continue;
            }
            const QStringList rows = fileRows(path);
            ASSERT_EQ(rows.size(), 4) << path.toStdString();
            EXPECT_EQ(cutRow(rows[0]).message, LogTest::censored(QStringLiteral("Logfile: ") + mBase));
            EXPECT_EQ(cutRow(rows[2]).message, QStringLiteral("where am I"));
            EXPECT_EQ(text, rows.join(QStringLiteral("\r\n")));
        }
        if (c.expected.isEmpty()) {
            EXPECT_EQ(text, QString());
        }
        const bool fellBack = !c.expected.isEmpty() && c.expected != QStringLiteral(".txt");
        EXPECT_EQ(telemetry.files, fellBack ? QStringList{mBase + c.expected} : QStringList{});
        logger()->Destroy();
    }
    GetTelemetryInterface()->removeEventListener(&telemetry);
}

// A main file that another program holds gets its access list reset for the next run: with the
// mode off it is its owner's alone, with the mode on it keeps only what its folder passes down (a
// folder only its owner writes: others read). The mode comes from the flag file, read by the
// process's own role object as the setup program creates it at start-up.
TEST_F(LoggerFiles, HeldFileGetsTheAccessListOfTheMode)
{
    struct Case {
        const char* name;
        const char* flag; // the flag file's text; null: no flag file
        bool createRole;
        mode_t expected;
    };
    const Case cases[] = {
        {"no role object", "restrictedaccessmode=enabled", false, 0600},
        {"no flag file", nullptr, true, 0600},
        {"mode off", "restrictedaccessmode=disabled", true, 0600},
        {"mode on", "restrictedaccessmode=enabled", true, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VelmarTest::expectPassInChild([&] {
            VelmarTest::ScopedMachineRoot machineRoot;
            if (c.flag) {
                ASSERT_TRUE(QDir().mkpath(QString::fromStdString(machineRoot.at("C/ProgramData/Velmar"))));
                std::ofstream(machineRoot.at("C/ProgramData/Velmar/RestrictedAccessMode"), std::ios::binary) << c.flag;
            }
            if (c.createRole)
                RestrictedAccessModeService::createRestrictedAccessModeClient();
            ::umask(022); // what a new file of the folder gets does not depend on the caller's mask
            ASSERT_TRUE(QDir().mkpath(mDir + QStringLiteral("/Logs")));
            ASSERT_EQ(::chmod(QFile::encodeName(mDir + QStringLiteral("/Logs")).constData(), 0755), 0);
            const QByteArray path = QFile::encodeName(logPath());
            VelmarTest::ForkedHolder other(holdWithoutSharing({logPath()}));
            ASSERT_TRUE(other.holding());
            ASSERT_EQ(::chmod(path.constData(), 0666), 0);

            ASSERT_TRUE(logger()->Init(mBase, false));
            EXPECT_TRUE(QFileInfo::exists(mBase + QStringLiteral("1.txt"))) << "logs to the fall-back";
            struct stat st {};
            ASSERT_EQ(::stat(path.constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.expected);
            logger()->Destroy();
        });
    }
}

TEST_F(LoggerFiles, EightThreadsLeaveWholeRowsInOrderAcrossTheCapRewrite)
{
    constexpr int kThreads = 8, kRows = 600;
    prefill(logPath(), kCap - 20000); // the rewrite happens while the threads write
    init();
    logger()->SetLogDebug(true);

    const QString payload(60, QLatin1Char('p'));
    std::vector<std::thread> threads;
    std::vector<std::uint32_t> threadIds(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            threadIds[t] = oslayer::GetCurrentThreadId();
            writeRows(t, kRows, payload);
        });
    for (auto& thread : threads)
        thread.join();

    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    ASSERT_TRUE(content.startsWith("\n"));
    QStringList rows = QString::fromUtf8(content.mid(1)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(rows.takeLast(), QString());
    while (!rows.isEmpty() && rows.first().startsWith(QStringLiteral("filler")))
        rows.removeFirst();
    ASSERT_GT(rows.size(), 100);

    const QRegularExpression message(QStringLiteral("^t(\\d) r(\\d+) p{60}$"));
    std::map<int, int> nextRow; // per thread, the row it wrote next
    int number = -1;
    for (const QString& row : rows) {
        const LogTest::Row r = cutRow(row);
        const int n = r.number.trimmed().toInt();
        if (number >= 0) {
            ASSERT_EQ(n, number + 1) << row.toStdString();
        }
        number = n;
        if (r.message.startsWith(QStringLiteral("Logfile")) || r.message.startsWith(QStringLiteral("Local")))
            continue;
        const QRegularExpressionMatch m = message.match(r.message);
        ASSERT_TRUE(m.hasMatch()) << row.toStdString();
        const int t = m.captured(1).toInt();
        const int i = m.captured(2).toInt();
        EXPECT_EQ(r.threadId.trimmed(), QString::number(threadIds[t]));
        EXPECT_EQ(r.level.trimmed(), i % 2 ? QStringLiteral("Event") : QStringLiteral("Debug"));
        if (nextRow.count(t)) {
            ASSERT_EQ(i, nextRow[t]) << "thread " << t;
        }
        nextRow[t] = i + 1;
    }
    EXPECT_EQ(number, 2 + kThreads * kRows - 1);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(nextRow[t], kRows) << "thread " << t;
}

// The cut works on the file's bytes while it knows the file's text; every cut must still give
// what decoding, masking and encoding the whole file gives: on ASCII and non-ASCII text, where the
// cut's unit offset may split a pair, with line feeds inside rows, strings registered after their
// rows were written (some not in the kept text; some in it, with masks that make new matches), an
// unpaired surrogate, a NUL, and bytes of an earlier run that are not UTF-8.
TEST_F(LoggerFiles, EveryCutEqualsTheWholeFileDecodedMaskedAndWrittenAgain)
{
    // Registered strings stay for the process's life: a process of its own, which has none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    auto repeated = [](const QString& text, int times) {
        QString all;
        for (int i = 0; i < times; ++i)
            all += text;
        return all;
    };
    const QString ascii = repeated(QStringLiteral("plain ascii text "), 700);
    const QString kinds[] = {
        repeated(QStringLiteral("plain \U0001F511 text "), 800),
        repeated(QStringLiteral("Ünïcødé \U0001F511 €uro "), 600),
        repeated(QStringLiteral("\U0001F511key "), 1800),
        repeated(QStringLiteral("line \U0001F511one\nline two\r\n"), 500),
        repeated(QStringLiteral("tOk3naLpHa \U0001F511 k9-xd K9XD ab "), 400),
    };
    struct Case {
        const char* name;
        QByteArray earlierLine; // the earlier run's rows, after a first part with bad bytes
        bool asciiUntilSecondCut;
        std::vector<const char*> registeredAfterFirstCut; // none in the text: the next cut keeps its bytes
        std::vector<const char*> registeredAfterSecondCut;
    };
    const Case cases[] = {
        {"ascii", " all ascii\r\n", true, {"never-logged", "earlier run 0 "}, {"Tok3nAlpha", "k9x", "xd"}},
        {"pairs", " \xF0\x9F\x94\x91 key \xC3\xA4 \xF0\x9F\x94\x91\xF0\x9F\x94\x91\r\n", false,
         {"\U0001F512 never", "ÜnïX"}, {"\U0001F511KEY", "Ünïcødé"}},
    };
    LogTest::ReferenceLog reference; // the registered strings stay for the process
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray earlier;
        for (int i = 0; earlier.size() < kCap - 400000; ++i)
            earlier += "earlier run " + QByteArray::number(i)
                + (earlier.size() < 200000 ? QByteArray(" bad \xC3( \xF0\x9F \xC3\xA4\r\n") : c.earlierLine);
        QDir().mkpath(QFileInfo(logPath()).path());
        {
            QFile file(logPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(earlier);
        }
        init();
        reference.registerString(GetWindowsAccount());

        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray expected = file.readAll();
        ASSERT_TRUE(expected.startsWith(earlier));
        qint64 counter = earlier.size() + QString::fromUtf8(expected.mid(earlier.size())).size();

        const LogMsgType levels[] = {LogEvent, LogError, LogWarning, LogAction};
        int cuts = 0;
        for (int i = 0; cuts < 6; ++i) {
            QString message = QString::number(i) + QLatin1Char(' ')
                + (c.asciiUntilSecondCut && cuts < 2 ? ascii : kinds[i % 5]);
            if (cuts == 4)
                message += QChar(0xDC00); // written as "?"
            if (cuts == 5)
                message += QChar(0); // text like any other: the rows after it stay
            const LogMsgType level = levels[i % 4];
            const QString context = QStringLiteral("Velmar::Cut::row");
            logger()->Log(level, context, message, QStringLiteral("f.cpp"), 1);

            // The row with the time stamp of the file's last row (ASCII, at unit 9 on).
            QString row = reference.row(i + 2, level, QStringLiteral("[2000-01-01 00:00:00.000]"), context, message);
            const QByteArray bytes = row.toUtf8();
            ASSERT_TRUE(file.seek(file.size() - bytes.size()));
            row.replace(9, 25, QString::fromLatin1(file.read(34).mid(9)));
            expected += row.toUtf8();
            counter += row.size();
            if (counter <= kCap) {
                ASSERT_EQ(file.size(), expected.size()) << "row " << i;
                continue;
            }
            ++cuts;
            expected = reference.cutAtCap(expected, counter);
            ASSERT_TRUE(file.seek(0));
            const QByteArray content = file.readAll();
            ASSERT_EQ(content.size(), expected.size()) << "cut " << cuts << " after row " << i;
            ASSERT_TRUE(content == expected) << "cut " << cuts << " after row " << i;
            if (cuts == 1)
                for (const char* text : c.registeredAfterFirstCut)
                    reference.registerString(QString::fromUtf8(text));
            if (cuts == 2)
                for (const char* text : c.registeredAfterSecondCut)
                    reference.registerString(QString::fromUtf8(text));
        }
        logger()->Destroy();
    }
}

// A NUL in a message is text like any other: a cut keeps it and every row after it, whether the
// cut moves the file's bytes (this run wrote the whole file) or decodes the whole file (it had
// content when opened), and the crash-path read returns them too.
TEST_F(LoggerFiles, RowsAfterANulSurviveTheCut)
{
    const QString big(300000, QLatin1Char('b'));
    for (const bool earlierRun : {false, true}) {
        SCOPED_TRACE(earlierRun ? "file with content when opened" : "file written by this run");
        QFile::remove(logPath());
        if (earlierRun)
            prefill(logPath(), kCap - 400000);
        init();
        while (QFileInfo(logPath()).size() < kCap - 400000)
            LOG_EVENT << big;
        LOG_EVENT << QByteArray("before\0after", 12);
        for (int i = 0; i < 3; ++i)
            LOG_EVENT << "row after the NUL " << i;
        LOG_EVENT << big << 1;
        LOG_EVENT << big << 2; // the cap is passed by now
        LOG_EVENT << "last";

        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        ASSERT_LT(content.size(), kCap) << "no cut";
        EXPECT_TRUE(content.contains(QByteArray("before\0after\r\n", 14)));
        const QStringList rows = fileRows(logPath());
        ASSERT_GE(rows.size(), 7);
        EXPECT_EQ(rows.last(), QString());
        const QString lastRow = rows.at(rows.size() - 2);
        EXPECT_EQ(cutRow(lastRow).message, QStringLiteral("last      "));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(cutRow(rows.at(rows.size() - 7 + i)).message, QStringLiteral("row after the NUL %1").arg(i));

        QString crashPathText;
        logger()->GetLogFile(crashPathText, 1024);
        EXPECT_TRUE(crashPathText.endsWith(lastRow + QStringLiteral("\r\n")));
        logger()->Destroy();
    }
}

// A log whose disk is full (a small file system of the test's own, filled to the last byte): the
// rows it refuses reach standard error, where whoever started the program still sees why it
// ended; the rows it took do not.
TEST_F(LoggerFiles, RowsAFullDiskRefusesGoToStandardError)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root to mount the small file system";
    const QString full = mDir + QStringLiteral("/full");
    const std::string captured = (mDir + QStringLiteral("/stderr.txt")).toStdString();
    QDir().mkpath(full);
    // In a child: the mount namespace is its own and goes with it.
    VelmarTest::expectPassInChild([&] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=64k"), 0);
        ASSERT_TRUE(logger()->Init(full + QStringLiteral("/Test_Log"), false));
        LOG_EVENT << "taken before the disk is full";
        {
            QFile filler(full + QStringLiteral("/filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
        }
        const int saved = ::dup(STDERR_FILENO);
        const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
        // More than the last page of the file can still hold.
        for (int i = 0; i < 100; ++i)
            LOG_ERROR << "No room for row " << i << " ; 112 ; No space left on device";
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        logger()->Destroy();

        std::ifstream in(captured);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("No room for row 99 ; 112 ; No space left on device\r\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("taken before the disk is full"), std::string::npos) << text;
    });
}
