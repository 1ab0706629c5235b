#pragma once
// The response of a request made for a signed-in user: when that session is no longer the
// current one as the reply finishes, it reports -10 instead of the outcome.

#include "services/rest/VelmarAuthServiceClient.h"
#include "services/rest/VelmarServiceResponse.h"

namespace Velmar {
namespace Services {

class VelmarAuthServiceResponse : public VelmarServiceResponse {
    Q_OBJECT

public:
    // No session to check.
    explicit VelmarAuthServiceResponse(QNetworkReply* reply);
    // A session verb's result.
    explicit VelmarAuthServiceResponse(AuthReply reply);
    ~VelmarAuthServiceResponse() override;

    QWeakPointer<Session::AbstractSession> userSession() const { return mUserSession; }

protected:
    void processReply() override;

private:
    QWeakPointer<Session::AbstractSession> mUserSession;
    bool mSkipSessionCheck;
};

} // namespace Services
} // namespace Velmar
