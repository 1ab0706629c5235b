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

// Whether the cases of `filter` (Suite.Case, several joined by ':') all ran and passed in the child
// with QT_SCALE_FACTOR `scale`; `cases` is how many the filter names.
inline bool RunScaledChild(const QString& filter, const char* scale, int cases = 1)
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
                 QStringLiteral("--gtest_filter=") + filter});
    const bool finished = child.waitForFinished(90000);
    const QByteArray output = child.readAll();
    const bool passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                        && output.contains(QStringLiteral("[  PASSED  ] %1 test").arg(cases).toUtf8());
    if (!passed)
        std::fprintf(stderr, "scale %s, %s:\n%s\n", scale, qPrintable(filter), output.constData());
    return passed;
}

} // namespace VelmarUiTest
