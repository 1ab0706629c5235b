#pragma once
// The commerce service's list of content delivery networks: each vendor's HTTP and HTTPS publish
// points, in two parallel lists.

#include "services/rest/VelmarAuthServiceResponse.h"

#include <QList>
#include <QString>

namespace Velmar {
namespace Services {

class CdnEndpointsListResponse : public VelmarAuthServiceResponse {
public:
    using VelmarAuthServiceResponse::VelmarAuthServiceResponse;

    QList<QString> getHttpVendors() const { return mHttpVendors; }
    QList<QString> getHttpsVendors() const { return mHttpsVendors; }

protected:
    bool parseSuccessBody(QIODevice* body) override;

private:
    QList<QString> mHttpVendors;
    QList<QString> mHttpsVendors;
};

} // namespace Services
} // namespace Velmar
