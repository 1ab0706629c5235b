#include "ThinSetup/ThinSetupApplication.h"
#include "ThinSetup/ThinSetupEntry.h"

#include "oslayer/CallerEnvironment.h"

int main(int argc, char** argv)
{
    // Before Qt loads anything: no plug-in or loader variable of the starter's choice, and no
    // other process of the account reaching into this one.
    oslayer::ProtectOwnProcess(argv);
    return Velmar::ThinSetup::ThinSetupMain(argc, argv, [](int& count, char** vector) {
        return new Velmar::ThinSetup::ThinSetupApplication(count, vector);
    });
}
