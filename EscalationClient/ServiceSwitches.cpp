#include "EscalationClient/ServiceSwitches.h"

#include "oslayer/ModuleFileName.h"

namespace {

struct Switch {
    const char* text;
    int mode;
    bool fromNsis;
};

constexpr Switch kSwitches[] = {
    {"/install", kServiceModeInstall, false},
    {"/nsisinstall", kServiceModeInstall, true},
    {"/selfinstall", kServiceModeSelfInstall, false},
    {"/uninstall", kServiceModeUninstall, false},
    {"/nsisuninstall", kServiceModeUninstall, true},
    {"/config", kServiceModeConfig, false},
    {"/enableRestrictedAccessMode", kServiceModeEnableRestricted, false},
    {"/disableRestrictedAccessMode", kServiceModeDisableRestricted, false},
};

// The module file name is read into a buffer of this many wide characters.
constexpr oslayer::DWORD kModulePathRoom = 261;

} // namespace

ServiceSwitches::ServiceSwitches(int argc, char** argv)
{
    if (argc == 0)
        return;
    valid = true;
    char16_t buffer[kModulePathRoom] = {};
    const oslayer::DWORD length = oslayer::GetModuleFileNameW(nullptr, buffer, kModulePathRoom);
    executablePath = length == 0 ? QString() : QString::fromUtf16(buffer); // cut paths end at their NUL
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLatin1(argv[i]).trimmed();
        for (const Switch& candidate : kSwitches) {
            if (argument.compare(QLatin1String(candidate.text), Qt::CaseInsensitive) != 0)
                continue;
            mode = candidate.mode;
            fromNsis = fromNsis || candidate.fromNsis;
        }
    }
}
