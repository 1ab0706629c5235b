// The setup's client launch run from a program that the test places as "VelmarThinSetupInternal.exe",
// with the setup's version section and the build's signature, so that the privileged service
// serves it as it serves the setup:
//
//   thinsetup_launch_probe <client folder>
//                        puts its own path under the user's compatibility layers (a Windows
//                        version layer), launches the client found in the folder and prints
//                        "result <type> <code>"
#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "oslayer/Registry.h"
#include "services/platform/ExecutablePath.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

using namespace Velmar::ThinSetup;

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    QCoreApplication app(argc, argv);
    Velmar::Services::SettingsManager::init(QString());

    oslayer::RegKey layers;
    oslayer::RegCreateKeyExW(oslayer::HKEY_CURRENT_USER,
                             u"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", 0, 0,
                             oslayer::KEY_ALL_ACCESS, layers, nullptr);
    const std::u16string layer = u"~ WIN7RTM";
    oslayer::RegSetValueExW(layers, Velmar::Services::PlatformService::executableFilePath().toStdU16String(), 0,
                            oslayer::REG_SZ, layer.c_str(), oslayer::DWORD((layer.size() + 1) * sizeof(char16_t)));

    std::string installPath = std::string("/InstallPath:") + argv[1];
    std::vector<char*> setupArguments {argv[0], &installPath[0]};
    ThinSetupArgsParser switches(static_cast<int>(setupArguments.size()), setupArguments.data());
    VelmarInstallDetails details(&switches);
    UpdateController controller(&details, &switches);
    const ThinSetupError error = controller.launchVelmar(ThinSetupConfig(), 0);
    std::printf("result %d %d\n", error.type, error.code);
    std::fflush(stdout);
    return 0;
}
