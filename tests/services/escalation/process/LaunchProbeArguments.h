#pragma once
// The launch probe's arguments in the form of the setup's elevated copy, the one form the service
// starts as root for an ordinary account: the probe records to `record`, exits with `code` and,
// given a `gate`, waits for a writer of that FIFO first (LaunchProbe.cpp).

#include <QString>

namespace EscalationTest {

inline QString elevatedProbeArguments(const QString& record, int code, const QString& gate = QString())
{
    QString text = QStringLiteral("/Elevated /InstallPath:%1 /locale:en_US /Version:%2").arg(record).arg(code);
    if (!gate.isEmpty())
        text += QStringLiteral(" /StagedFiles:%1:%2").arg(QString(64, QLatin1Char('0')), gate);
    return text;
}

} // namespace EscalationTest
