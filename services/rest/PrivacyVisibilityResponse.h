#pragma once
// The visibility service's answer naming one visibility: <result>Word</result>.

#include "services/rest/ApiValues.h"
#include "services/rest/VelmarAuthServiceResponse.h"

namespace Velmar {
namespace Services {

class PrivacyVisibilityResponse : public VelmarAuthServiceResponse {
public:
    using VelmarAuthServiceResponse::VelmarAuthServiceResponse;
    ApiValues::visibility visibilitySetting() const { return mVisibility; }

protected:
    bool parseSuccessBody(QIODevice* body) override;

private:
    ApiValues::visibility mVisibility = ApiValues::NoOne;
};

} // namespace Services
} // namespace Velmar
