#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace Velmar {
namespace ThinSetup {

// The install flow's state id, with its key names readable through the meta-object. A QObject
// only for its enumeration: it has no parent or connections and is copied like a value.
class ThinSetupControllerState : public QObject {
    Q_OBJECT

public:
    enum value {
        kInvalid = -1,
        kError = 0,
        kCanceling = 1,
        kReadyToStart = 2,
        kWaitForSystemIdle = 3,
        kCreateTempDirectories = 4,
        kQueryUpdateServer = 5,
        kDetermineUpdateAvailability = 6,
        kDownloadClientEula = 7,
        kWaitingForInstallArguments = 8,
        kDetermineUpdateType = 9,
        kDownloadUpdateContent = 10,
        kUnpackUpdateContent = 11,
        kLaunchAndWaitForElevatedInstance = 12,
        kPrepareElevatedSteps = 13,
        kCopyUpdateData = 14,
        kRegisterClientInstall = 15,
        kInstallDependencies = 16,
        kPostInstall = 17,
        kCompleted = 18,
        kUnused = 19,
    };
    Q_ENUM(value)

    ThinSetupControllerState(int id = kInvalid); // NOLINT: an id stands for its state
    // kInvalid when `invalid` is set or `id` is not one of the states 0..18.
    ThinSetupControllerState(int id, bool invalid);
    ThinSetupControllerState(const ThinSetupControllerState& other);
    ThinSetupControllerState& operator=(const ThinSetupControllerState& other);

    bool operator==(const ThinSetupControllerState& other) const { return mId == other.mId; }
    bool operator!=(const ThinSetupControllerState& other) const { return mId != other.mId; }
    bool operator<(const ThinSetupControllerState& other) const { return mId < other.mId; }

    int id() const { return mId; }
    // The key of the id ("kReadyToStart"); empty for an id without one.
    QString toString() const;

private:
    int mId;
};

} // namespace ThinSetup
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupControllerState)
