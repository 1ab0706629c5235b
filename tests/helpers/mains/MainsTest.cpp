// A suite whose set-up or tear-down fails must fail the run as ctest sees it. ctest gives every
// discovered case the skip pattern "\[  SKIPPED \]" and reports a run whose output matches it as
// skipped, whatever its exit status; gtest prints such rows for the cases of a suite whose set-up
// failed. So each filter runs the probe once as a program (its rows and status) and once through
// a ctest project registered the way case discovery registers a case (its verdict).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int status = -1;
    QString output;
};

ProgramRun run(const QString& program, const QStringList& arguments, const QString& caseLimit = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!caseLimit.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMAR_CASE_TIMEOUT"), caseLimit);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    ProgramRun result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("did not end within 120 s: ") + process.readAll();
        return result;
    }
    result.output = QString::fromUtf8(process.readAll());
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// ctest's verdict on the probe run with `filter`, registered as case discovery registers a case
// (with the case limit `caseLimit` when one is given, and a limit of a minute on the whole run).
QString ctestVerdict(const QString& filter, const QString& caseLimit = QString())
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("no folder");
    QFile list(dir.filePath(QStringLiteral("CTestTestfile.cmake")));
    if (!list.open(QIODevice::WriteOnly))
        return QStringLiteral("no test list");
    list.write(QStringLiteral("add_test(probe [==[%1]==] [==[--gtest_filter=%2]==])\n"
                              "set_tests_properties(probe PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] "
                              "TIMEOUT 60)\n")
                   .arg(QStringLiteral(VELMAR_MAINS_PROBE), filter)
                   .toUtf8());
    if (!caseLimit.isEmpty())
        list.write(QStringLiteral("set_tests_properties(probe PROPERTIES ENVIRONMENT VELMAR_CASE_TIMEOUT=%1)\n")
                       .arg(caseLimit)
                       .toUtf8());
    list.close();
    const ProgramRun ctest = run(QStringLiteral(VELMAR_CTEST_COMMAND), { QStringLiteral("--test-dir"), dir.path() });
    const QRegularExpressionMatch verdict =
        QRegularExpression(QStringLiteral("Test +#1: probe \\.* *(\\*\\*\\*)?(\\w+)")).match(ctest.output);
    return verdict.hasMatch() ? verdict.captured(2) : ctest.output;
}

struct Case {
    const char* filter;
    int status;
    const char* verdict;
    std::vector<const char*> rows;
    std::vector<const char*> absent;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* const names[] = { "SetUpFails", "OneCaseOfASuiteWhoseSetUpFails", "TearDownFails", "OwnSkip",
                                         "Passes" };
    return names[info.index];
}

class TestMains : public ::testing::TestWithParam<Case> {};

TEST_P(TestMains, RowsStatusAndCtestVerdict)
{
    const Case& c = GetParam();
    const ProgramRun probe = run(QStringLiteral(VELMAR_MAINS_PROBE), { QStringLiteral("--gtest_filter=") + c.filter });
    EXPECT_EQ(probe.status, c.status) << qPrintable(probe.output);
    for (const char* row : c.rows)
        EXPECT_TRUE(probe.output.contains(QLatin1String(row))) << row << "\n" << qPrintable(probe.output);
    for (const char* row : c.absent)
        EXPECT_FALSE(probe.output.contains(QLatin1String(row))) << row << "\n" << qPrintable(probe.output);
    EXPECT_EQ(ctestVerdict(QString::fromLatin1(c.filter)).toStdString(), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Suites, TestMains,
    ::testing::Values(
        // The cases of a suite whose set-up failed are not run, and the run fails.
        Case { "SetUpFails.*", 1, "Failed",
               { "[  NOT RUN ] SetUpFails.First (its suite's set-up failed)",
                 "[  NOT RUN ] SetUpFails.Second (its suite's set-up failed)", "the suite's set-up refuses",
                 "[  FAILED  ] the set-up or tear-down of SetUpFails", "[  FAILED  ] 0 of 2 cases passed" },
               { "[  SKIPPED ]", "[  PASSED  ]" } },
        // One case: as ctest runs a discovered case.
        Case { "SetUpFails.First", 1, "Failed", { "[  FAILED  ] the set-up or tear-down of SetUpFails" },
               { "[  SKIPPED ]" } },
        Case { "TearDownFails.*", 1, "Failed",
               { "[       OK ] TearDownFails.Passes", "the suite's tear-down refuses",
                 "[  FAILED  ] the set-up or tear-down of TearDownFails", "[  FAILED  ] 1 of 1 cases passed" },
               { "[  SKIPPED ]", "[  PASSED  ]" } },
        // A case's own skip still shows as gtest prints it, and ctest still reads it as a skip.
        Case { "Skips.*", 0, "Skipped", { "[  SKIPPED ] Skips.OnPurpose", "skipped by its own choice" }, {} },
        Case { "Passes.*", 0, "Passed", { "[       OK ] Passes.Plainly", "[  PASSED  ] 1 test." },
               { "[  SKIPPED ]", "[  FAILED  ]" } }),
    caseName);

// A case past its limit ends the program as failed, with the processes it started: ctest, which
// waits for its output pipe to close, sees a failure and no time-out of its own. (The limit is
// ten seconds: the case comes well within that after the program's start, which the limit
// bounds too, on any machine.)
TEST(TestMainsCaseLimit, ACaseOverItsLimitEndsTheProgramAndWhatItStarted)
{
    const ProgramRun probe = run(QStringLiteral(VELMAR_MAINS_PROBE), { QStringLiteral("--gtest_filter=Hangs.*") },
                                 QStringLiteral("10"));
    EXPECT_EQ(probe.status, 1) << qPrintable(probe.output);
    EXPECT_TRUE(probe.output.contains(
        QLatin1String("[  TIMEOUT ] Hangs.Forever (still running after 10 s: the program ends)")))
        << qPrintable(probe.output);
    const QRegularExpressionMatch started = QRegularExpression(QStringLiteral("started (\\d+)")).match(probe.output);
    ASSERT_TRUE(started.hasMatch()) << qPrintable(probe.output);
    // Killed: gone, or a zombie until the system reaps it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(started.captured(1)));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        EXPECT_EQ(line.mid(line.lastIndexOf(')') + 2, 1), QByteArray("Z")) << line.constData();
    }
    EXPECT_EQ(ctestVerdict(QStringLiteral("Hangs.*"), QStringLiteral("10")).toStdString(), "Failed");
}

} // namespace
