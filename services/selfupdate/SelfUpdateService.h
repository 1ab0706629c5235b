#pragma once
// The client's background self-update service. Only its unattended-install getters stand so far:
// until the service reads its settings they answer the settings' fall-backs.

#include <QObject>

namespace Velmar {
namespace Services {

class SelfUpdateService : public QObject {
    Q_OBJECT

public:
    // Seconds between two idleness checks of an unattended install (30 until the setting is read).
    static int getUnattendedInstallIdleCheckIntervalSeconds();
    // Minutes the user must have been idle (5 until the setting is read).
    static int getUnattendedInstallMinimumUserIdleMinutes();
    // Whether the user's idleness is checked (on until the setting is read: the cautious answer).
    static bool isUnattendInstallIdlenessCheckingEnabled();
};

} // namespace Services
} // namespace Velmar
