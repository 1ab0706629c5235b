#include "ThinSetup/ThinSetupApplication.h"
#include "ThinSetup/ThinSetupEntry.h"

int main(int argc, char** argv)
{
    return Velmar::ThinSetup::ThinSetupMain(argc, argv, [](int& count, char** vector) {
        return new Velmar::ThinSetup::ThinSetupApplication(count, vector);
    });
}
