#pragma once
// Which requesting sites may see and use the local HTTP server's answers. Site validation is not
// part of this build: no requester is allowed and no validation can start (each logged as an
// Error), so services that need either are refused.

#include "LocalHost/RequestInfo.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

// One validation of a requesting site.
class LocalHostSecurityRequest : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void validationCompleted(bool ok);
    void closeRequest(Velmar::Sdk::LocalHost::LocalHostSecurityRequest* request);
};

// The value of the "Access-Control-Allow-Origin" answer header; empty when the site is not allowed.
QString allowedRequester(const RequestInfo& request);
void createLocalHostSecurity();
void releaseLocalHostSecurity();
bool isSiteAllowed(const QString& site, int featureId);
LocalHostSecurityRequest* validateSite(const QString& site);
void recordSite(const QString& site, const QStringList& featureNames);

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
