#pragma once
// The commerce service's answer which store front serves the user: {"country": "..."}.

#include "services/rest/VelmarServiceResponse.h"

namespace Velmar {
namespace Services {

class GeoStoreFrontResponse : public VelmarServiceResponse {
public:
    using VelmarServiceResponse::VelmarServiceResponse;
    QString geoStoreFront() const { return mStoreFront; }

protected:
    bool parseSuccessBody(QIODevice* body) override;

private:
    QString mStoreFront;
};

} // namespace Services
} // namespace Velmar
