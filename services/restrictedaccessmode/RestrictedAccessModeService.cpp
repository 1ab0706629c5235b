#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/restrictedaccessmode/RestrictedAccessModeClient.h"
#include "services/restrictedaccessmode/RestrictedAccessModeServer.h"

const char* const RestrictedAccessModeService::sSubfolderRestrictedAccessModeDacl = "D:";
const char* const RestrictedAccessModeService::sSubfolderUnrestrictedAccessModeDacl = "D:(A;OICI;GA;;;WD)";
const char* const RestrictedAccessModeService::sRestrictedAccessModeFileRestrictedAccessModeDacl =
    "D:(A;;FR;;;AU)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";
const char* const RestrictedAccessModeService::sPipeRestrictedAccessModeDacl = "D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";
const char* const RestrictedAccessModeService::sPipeUnrestrictedAccessModeDacl =
    "D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";
const char* const RestrictedAccessModeService::sSecureFileAndDirPermissions = "u+rw,go+r-w";
const char* const RestrictedAccessModeService::sUnsecureFileAndDirPermissions = "+rw";
const char* const RestrictedAccessModeService::sRestrictedAccessModeFilePermissions = "644";
const char* const RestrictedAccessModeService::sCoreIniUnrestrictedDacl = "D:(A;;FA;;;BA)(A;;FR;;;WD)";

std::atomic<RestrictedAccessModeService*> RestrictedAccessModeService::sInstance {nullptr};
std::mutex RestrictedAccessModeService::sInstanceMutex;

RestrictedAccessModeService::RestrictedAccessModeService(RestrictedAccessMode* mode, QObject* parent)
    : QObject(parent), mRestrictedAccessMode(mode)
{
    if (!mRestrictedAccessMode)
        LOG_ERROR << "mRestrictedAccessMode is invalid";
}

RestrictedAccessModeService::~RestrictedAccessModeService() = default;

void RestrictedAccessModeService::createRestrictedAccessModeClient()
{
    std::lock_guard<std::mutex> lock(sInstanceMutex);
    if (!sInstance)
        sInstance = new RestrictedAccessModeService(new RestrictedAccessModeClient());
}

void RestrictedAccessModeService::createRestrictedAccessModeServer()
{
    std::lock_guard<std::mutex> lock(sInstanceMutex);
    if (!sInstance)
        sInstance = new RestrictedAccessModeService(new RestrictedAccessModeServer());
}

RestrictedAccessModeService* RestrictedAccessModeService::instance() { return sInstance; }

bool RestrictedAccessModeService::getRestrictedAccessMode() const
{
    return mRestrictedAccessMode && mRestrictedAccessMode->getRestrictedAccessMode();
}

void RestrictedAccessModeService::setRestrictedAccessMode(bool enabled)
{
    if (mRestrictedAccessMode)
        mRestrictedAccessMode->setRestrictedAccessMode(enabled);
}

bool RestrictedAccessModeService::enableRestrictedAccessMode()
{
    return mRestrictedAccessMode && mRestrictedAccessMode->enableRestrictedAccessMode();
}

bool RestrictedAccessModeService::disableRestrictedAccessMode()
{
    return mRestrictedAccessMode && mRestrictedAccessMode->disableRestrictedAccessMode();
}

bool RestrictedAccessModeService::isExecutingRestrictedAccessMode()
{
    return mRestrictedAccessMode && mRestrictedAccessMode->isExecutingRestrictedAccessMode();
}

void RestrictedAccessModeService::SetLogging(bool logging)
{
    if (mRestrictedAccessMode)
        mRestrictedAccessMode->SetLogging(logging);
}

bool RestrictedAccessModeService::currentProcessHasPermissions()
{
    // The token is asked on every call, so its log lines appear whatever the mode.
    const bool elevated = EnvUtils::GetTokenElevationInfo().isElevated;
    return !(getRestrictedAccessMode() && !elevated);
}

void RestrictedAccessModeService::onRestrictedAccessModeResult(bool result)
{
    if (mRestrictedAccessMode)
        mRestrictedAccessMode->cleanWorker();
    emit restrictedAccessModeResult(result);
}
