#pragma once

#include <QString>
#include <QtGlobal>

namespace server {

struct ECommerceConfigT {
    QString addonPreviewProductId = QStringLiteral("Velmar.OFR.50.0001024");
    bool refreshEntitlementsOnQuillmarks = true;
    qint64 quillmarksEntitlementRefreshTimeout = 200;
    qint64 quillmarksTelemetryDelay = 1800000;
    qint64 fullEntitlementRefreshThrottle = 60000;
    qint64 catalogDefinitionLookupTelemetryInterval = 1800000;
    qint64 catalogDefinitionLookupRetryInterval = 300000;
    qint64 catalogDefinitionRefreshInterval = 0;
    qint64 catalogDefinitionMaxAgeDays = 90;
};

} // namespace server
