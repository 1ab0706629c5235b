#pragma once
// Runs one case of the running test program again in a child process on an X server of its own,
// 2048 by 1440 pixels, with Qt scaling every window by a factor: geometry computed by hand must
// still meet what is drawn and clicked. Such cases are named DISABLED_ so that only the child
// runs them.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdio>

namespace VelmarUiTest {

// Whether `testName` (Suite.Case) passed in the child with QT_SCALE_FACTOR `scale`.
inline bool RunScaledChild(const QString& testName, const char* scale)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    environment.remove(QStringLiteral("DISPLAY"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("xvfb-run"),
                {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 2048x1440x24"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=") + testName});
    const bool finished = child.waitForFinished(90000);
    const QByteArray output = child.readAll();
    const bool passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                        && output.contains("[  PASSED  ] 1 test");
    if (!passed)
        std::fprintf(stderr, "scale %s, %s:\n%s\n", scale, qPrintable(testName), output.constData());
    return passed;
}

} // namespace VelmarUiTest
