// Started elevated by the tests: ends at once with the code its argument gives.
#include "oslayer/ElevationResult.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    oslayer::ArmElevationResultReport();
    oslayer::ExitProcess(argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 0u);
}
