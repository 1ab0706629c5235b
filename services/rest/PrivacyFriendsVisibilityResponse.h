#pragma once
// The visibility service's answer for several friends, stored in the friends-profile table:
// <users><user><userId>12</userId><visibility>true</visibility></user>...</users>.

#include "services/rest/VelmarAuthServiceResponse.h"

namespace Velmar {
namespace Services {

class PrivacyFriendsVisibilityResponse : public VelmarAuthServiceResponse {
public:
    using VelmarAuthServiceResponse::VelmarAuthServiceResponse;

protected:
    bool parseSuccessBody(QIODevice* body) override;
};

} // namespace Services
} // namespace Velmar
