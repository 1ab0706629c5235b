#pragma once
// The check whether the content-delivery networks resolve to local addresses on this machine.
// The CDN endpoints list service that it asks has not landed in this program: a request is
// logged as an error and answered by nothing.

#include <QObject>

namespace Velmar {
namespace Services {

class CdnResolveToLocalIpCheck : public QObject {
    Q_OBJECT

public:
    // Made on first use (safe from any thread), destroyed at process exit.
    static CdnResolveToLocalIpCheck* instance();

    void requestCdnEndpointsList();

private:
    CdnResolveToLocalIpCheck() = default;
};

} // namespace Services
} // namespace Velmar
