#pragma once

#include "ThinSetup/util/ThinSetupError.h"
#include "services/rest/AvailableUpdate.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace Velmar {
namespace Services {
class UpdateQueryResponse;
} // namespace Services

namespace ThinSetup {

class ThinSetupArgsParser;
class VelmarInstallDetails;

// Asks the update service which client version to install: one check at a time, at most three
// attempts against transport failures, each bounded by the query timer, or the complete set of
// bootstrap override settings in place of the service. Lives on the install flow's thread.
class UpdateServiceController : public QObject {
    Q_OBJECT

public:
    // Neither is owned.
    UpdateServiceController(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches);
    ~UpdateServiceController() override;

    Velmar::Services::AvailableUpdate getAvailableUpdate() const { return mAvailableUpdate; }
    void setVersionOverride(const QString& version) { mVersionOverride = version; }
    QString getVersionOverride() const { return mVersionOverride; }

signals:
    void updateCheckComplete(Velmar::ThinSetup::ThinSetupError error);

public slots:
    void startCheckForUpdate();
    void onCheckForUpdateComplete();

public:
    Q_INVOKABLE void onCheckForUpdateCompleteOverride();

private:
    // Takes the override settings as the answer when all six are given; whether it did.
    bool applyOverrideSettings();
    QString queryVersion() const;
    void releaseResponse();

    VelmarInstallDetails* mInstallDetails;
    ThinSetupArgsParser* mSwitches;
    Velmar::Services::UpdateQueryResponse* mUpdateAvailableResponse = nullptr;
    QTimer mQueryTimer;
    Velmar::Services::AvailableUpdate mAvailableUpdate;
    QString mVersionOverride;
    int mRetryCount = 0;
};

} // namespace ThinSetup
} // namespace Velmar
