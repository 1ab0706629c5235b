// The overlay library as the process command tests use it: records the process (the id its
// descriptor stands for) and the thread it was given to the file that VELMAR_TEST_OVERLAY_RECORD
// names, and answers the value of VELMAR_TEST_OVERLAY_RESULT (1 when unset).
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long pidOfDescriptor(int fd)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    FILE* info = std::fopen(path, "r");
    if (!info)
        return -1;
    char line[256];
    long pid = -1;
    while (std::fgets(line, sizeof line, info))
        if (std::strncmp(line, "Pid:", 4) == 0)
            pid = std::strtol(line + 4, nullptr, 10);
    std::fclose(info);
    return pid;
}

} // namespace

extern "C" __attribute__((visibility("default"))) unsigned char InjectLumoDll(int processFd, unsigned threadId)
{
    if (const char* record = std::getenv("VELMAR_TEST_OVERLAY_RECORD")) {
        if (FILE* out = std::fopen(record, "a")) {
            std::fprintf(out, "pid=%ld thread=%u\n", pidOfDescriptor(processFd), threadId);
            std::fclose(out);
        }
    }
    const char* result = std::getenv("VELMAR_TEST_OVERLAY_RESULT");
    return static_cast<unsigned char>(result ? std::atoi(result) : 1);
}
