// Stands in for the service program's restricted access mode switches: exit code 1 when the
// switch worked; otherwise logging off, the opposite switch as a rollback, and 0.
//
// For the client role's tests it can instead behave as a chosen program: with
// VELMAR_TEST_SERVICE_GATE it first waits until a line can be read from that FIFO; with
// VELMAR_TEST_SERVICE_RECORD it writes its arguments there; with VELMAR_TEST_SERVICE_EXIT it
// exits with that code, or ends by SIGKILL when the value is "signal".

#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv)
{
    if (const char* gate = std::getenv("VELMAR_TEST_SERVICE_GATE")) {
        std::ifstream wait(gate);
        std::string line;
        std::getline(wait, line);
    }
    if (const char* record = std::getenv("VELMAR_TEST_SERVICE_RECORD")) {
        std::ofstream out(record);
        for (int i = 1; i < argc; ++i)
            out << argv[i] << "\n";
    }
    if (const char* code = std::getenv("VELMAR_TEST_SERVICE_EXIT")) {
        if (std::strcmp(code, "signal") == 0)
            std::raise(SIGKILL);
        return std::atoi(code);
    }

    RestrictedAccessModeService::createRestrictedAccessModeServer();
    RestrictedAccessModeService* service = RestrictedAccessModeService::instance();
    const bool enable = argc > 1 && std::strcmp(argv[1], "/enableRestrictedAccessMode") == 0;
    const bool disable = argc > 1 && std::strcmp(argv[1], "/disableRestrictedAccessMode") == 0;
    if (!enable && !disable)
        return 0;
    if (enable ? service->enableRestrictedAccessMode() : service->disableRestrictedAccessMode())
        return 1;
    service->SetLogging(false);
    if (enable)
        service->disableRestrictedAccessMode();
    else
        service->enableRestrictedAccessMode();
    return 0;
}
