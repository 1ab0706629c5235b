#pragma once
// The client of the social and user service: the signed-in user's privacy settings, read as one
// collection or written one category at a time.

#include "services/rest/ApiValues.h"
#include "services/rest/RequestClientBase.h"
#include "services/rest/VelmarClientFactory.h"

namespace Velmar {
namespace Services {

class PrivacyGetSettingResponse;
class VelmarServiceResponse;

class FerroServiceClient : public RequestClientBase {
public:
    // ALL, and any value outside the categories, reads the whole collection.
    static PrivacyGetSettingResponse* privacySetting(Session::SessionRef session,
                                                     ApiValues::privacySettingCategory category);
    static VelmarServiceResponse* setPrivacySetting(Session::SessionRef session,
                                                    ApiValues::privacySettingCategory category,
                                                    const QString& value);

    ~FerroServiceClient() override;

private:
    friend class VelmarClientFactory<FerroServiceClient>;
    // An empty URL takes the service's from the settings.
    FerroServiceClient(const QUrl& url, NetworkAccessManager* manager);

    PrivacyGetSettingResponse* privacySettingPriv(Session::SessionRef session,
                                                  ApiValues::privacySettingCategory category) const;
    VelmarServiceResponse* setPrivacySettingPriv(Session::SessionRef session,
                                                 ApiValues::privacySettingCategory category,
                                                 const QString& value) const;
    QNetworkRequest privacyRequest(Session::SessionRef session, ApiValues::privacySettingCategory category) const;
};

} // namespace Services
} // namespace Velmar
