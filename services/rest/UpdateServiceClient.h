#pragma once
// The client of the update service: which client version is current for an installed one.

#include "services/rest/VelmarClientFactory.h"
#include "services/rest/VelmarServiceClient.h"

namespace Velmar {
namespace Services {

class UpdateQueryResponse;

class UpdateServiceClient : public VelmarServiceClient {
public:
    static UpdateQueryResponse* isUpdateAvailable(QString locale, QString releaseType, QString platform,
                                                  QString fromVersion);

    // This machine's rollout priority from 1 to 10 (or the configured override), made once.
    static int rolloutPriority();
    // The priority that the adapter address text (e.g. "0a-1b-2c-3d-4e-5f", or empty) gives.
    static int priorityForAddress(const QByteArray& addressText);

    ~UpdateServiceClient() override;

private:
    friend class VelmarClientFactory<UpdateServiceClient>;
    explicit UpdateServiceClient(NetworkAccessManager* manager);

    UpdateQueryResponse* isUpdateAvailablePriv(const QString& locale, const QString& releaseType,
                                               const QString& platform, const QString& fromVersion) const;
};

} // namespace Services
} // namespace Velmar
