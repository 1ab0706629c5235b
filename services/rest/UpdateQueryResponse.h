#pragma once
// The update service's answer: an XML record of the offered version. The response deletes itself
// after finished(); callers copy the record in their slots.

#include "services/rest/AvailableUpdate.h"
#include "services/rest/VelmarServiceResponse.h"

namespace Velmar {
namespace Services {

class UpdateQueryResponse : public VelmarServiceResponse {
public:
    explicit UpdateQueryResponse(QNetworkReply* reply);
    AvailableUpdate getUpdate() const { return mUpdate; }

protected:
    bool parseSuccessBody(QIODevice* body) override;

private:
    AvailableUpdate mUpdate;
};

} // namespace Services
} // namespace Velmar
