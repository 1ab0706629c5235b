#include "services/platform/RestartManagerHelper.h"

#include "services/log/Logger.h"

#include "oslayer/RestartManager.h"

#include <QMap>

#include <mutex>

namespace {

struct Tables {
    QMap<oslayer::DWORD, QString> rebootReasons;
    QMap<oslayer::DWORD, QString> appTypes;
};

std::once_flag gInitOnce;
Tables* gTables = nullptr; // set once under gInitOnce, read-only afterwards

void fillTables()
{
    LOG_EVENT << "Initialize RestartManager API";
    // The Restart Manager is linked into the program, so there is nothing to load that could fail.
    static Tables tables;
    tables.rebootReasons = {
        {oslayer::RmRebootReasonNone, QStringLiteral("Reboot Not Required")},
        {oslayer::RmRebootReasonPermissionDenied, QStringLiteral("Reboot Required: Permission Denied")},
        {oslayer::RmRebootReasonSessionMismatch, QStringLiteral("Reboot Required: Session Mismatch")},
        {oslayer::RmRebootReasonCriticalProcess, QStringLiteral("Reboot Required: File in use by Critical Process")},
        {oslayer::RmRebootReasonCriticalService, QStringLiteral("Reboot Required: File in use by Critical Service")},
        {oslayer::RmRebootReasonDetectedSelf, QStringLiteral("Reboot Required: Detected Self")},
    };
    tables.appTypes = {
        {oslayer::RmUnknownApp, QStringLiteral("Unknown")},   {oslayer::RmMainWindow, QStringLiteral("Window (Main)")},
        {oslayer::RmOtherWindow, QStringLiteral("Window (Other)")}, {oslayer::RmService, QStringLiteral("Service")},
        {oslayer::RmExplorer, QStringLiteral("Windows Explorer")},  {oslayer::RmConsole, QStringLiteral("Console")},
        {oslayer::RmCritical, QStringLiteral("Critical")},
    };
    gTables = &tables;
}

} // namespace

bool RestartManagerHelper::init()
{
    std::call_once(gInitOnce, fillTables);
    return true;
}

QString RestartManagerHelper::rebootReasonText(oslayer::DWORD reason)
{
    init();
    return gTables->rebootReasons.value(reason);
}

QString RestartManagerHelper::appTypeText(oslayer::DWORD type)
{
    init();
    return gTables->appTypes.value(type);
}
