#pragma once
// The service program's switches: which of its roles a start asks for.

#include <QString>

enum ServiceMode {
    kServiceModeNone = 0,          // the service, or the plain escalation program
    kServiceModeInstall = 1,       // "/install", "/nsisinstall"
    kServiceModeSelfInstall = 2,   // "/selfinstall"
    kServiceModeUninstall = 3,     // "/uninstall", "/nsisuninstall"
    kServiceModeConfig = 4,        // "/config"
    kServiceModeEnableRestricted = 5,  // "/enableRestrictedAccessMode"
    kServiceModeDisableRestricted = 6, // "/disableRestrictedAccessMode"
};

struct ServiceSwitches {
    ServiceSwitches(int argc, char** argv);

    bool valid = false;
    QString executablePath;
    int mode = kServiceModeNone;
    bool fromNsis = false;
};
