#pragma once

#include <QString>

namespace server {

struct TelemetryConfigT {
    QString endPoint = QStringLiteral("https://telemetry.velmar.com/collect");
    QString hooks;
    QString countries;
    QString percentage;
    QString url;
    QString filter;
    bool isSend = false;
};

} // namespace server
