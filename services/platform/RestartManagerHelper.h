#pragma once
// The process-wide part of asking the Restart Manager: its one-time set-up and the texts of its
// reboot reasons and application kinds.

#include "oslayer/WinError.h"

#include <QString>

class RestartManagerHelper {
public:
    RestartManagerHelper() = delete;

    // Idempotent and safe from any thread; true once the Restart Manager can be used.
    static bool init();

    // The texts of RM_REBOOT_REASON and RM_APP_TYPE values; empty for a number without one (for
    // instance a combination of reboot-reason bits).
    static QString rebootReasonText(oslayer::DWORD reason);
    static QString appTypeText(oslayer::DWORD type);
};
