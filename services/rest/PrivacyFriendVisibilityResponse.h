#pragma once
// The visibility service's answer whether one friend shows the user a profile or rich presence:
// visible exactly when the call succeeds.

#include "services/rest/VelmarAuthServiceResponse.h"

namespace Velmar {
namespace Services {

class PrivacyFriendVisibilityResponse : public VelmarAuthServiceResponse {
public:
    using VelmarAuthServiceResponse::VelmarAuthServiceResponse;
    bool visibilityFriend() const { return mVisible; }

protected:
    bool parseSuccessBody(QIODevice*) override
    {
        mVisible = true;
        return true;
    }

private:
    bool mVisible = false;
};

} // namespace Services
} // namespace Velmar
