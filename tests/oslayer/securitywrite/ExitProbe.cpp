// Started elevated by the tests: ends at once with the code its argument gives, or killed by
// SIGKILL with the argument "kill".
#include "oslayer/ElevationResult.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    oslayer::ArmElevationResultReport();
    if (argc > 1 && std::strcmp(argv[1], "kill") == 0)
        std::raise(SIGKILL);
    oslayer::ExitProcess(argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 0u);
}
