#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace Velmar {
namespace ThinSetup {

// One UI state of the installer page; it travels by value in queued signals.
class ThinSetupUIControllerState {
    Q_GADGET
public:
    enum value {
        kInvalid = -1,
        kError = 0,
        kCanceled = 1,
        kReadyToStart = 2,
        kDisplayStartingScreen = 3,
        kDisplaySplashScreen = 4,
        kDisplayInstallationOptions = 5,
        kDisplayUpdateOptions = 6,
        kDisplayUpdateEula = 7,
        kDisplayInstallationBusy = 8,
        kDisplayInstallationProgress = 9,
        kDisplayInstallationComplete = 10,
        kDisplayCancellationWarning = 11,
        kCompleted = 12,
        kUnused = 13,
    };
    Q_ENUM(value)

    ThinSetupUIControllerState() = default;
    ThinSetupUIControllerState(value state) : m_value(state) {} // NOLINT: an enumerator stands for its state
    // -1 when `markInvalid` is set or the value lies above kCompleted.
    ThinSetupUIControllerState(int state, bool markInvalid)
        : m_value(markInvalid || state > kCompleted ? kInvalid : value(state))
    {
    }

    value get() const { return m_value; }
    bool operator==(const ThinSetupUIControllerState& other) const { return m_value == other.m_value; }
    bool operator!=(value other) const { return m_value != other; }
    // The enumerator's name, for log lines.
    QString toString() const;

private:
    value m_value = kInvalid;
};

} // namespace ThinSetup
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupUIControllerState)
