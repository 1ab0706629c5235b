#pragma once

#include <QString>
#include <QtGlobal>

namespace server {

struct MiscConfigT {
    QString onlineLoginPath = QStringLiteral("p/pc/login");
    QString offlineLoginPath = QStringLiteral("p/pc/offline");
    bool supportErrorDescription = true;
    double voipSurveyFrequency = 0.2;
    QString voipEnable = QStringLiteral("all");
    qint64 voipJitterBufferSize = 4;
    qint64 voipNetworkQualityPingStartupDuration = 3000;
    qint64 voipNetworkQualityPingShortInterval = 200;
    qint64 voipNetworkQualityPingLongInterval = 2000;
    bool enable2kFriends = false;
    quint64 downloadMinRequestSize = 32768;
    quint64 downloadMaxRequestSize = 16777216;
    quint64 downloadIdealFileRequestSize = 4194304;
    quint64 downloadIdealHttpRequestSize = 262144;
    quint64 downloadMaxTimeOutAllowed = 120000;
    quint64 downloadDVDMaxTimeOutAllowed = 15000;
    QString userPersonalizationServiceIncludeFilter = QStringLiteral("190132,76889,196216");
};

} // namespace server
