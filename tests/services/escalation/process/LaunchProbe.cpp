// Started by the process command tests: writes how it was started (its account, working folder,
// arguments and environment, one per line) to the file named by its first argument, then exits
// with the code given as its second; given a FIFO as its third, only once a writer opened it.
// Its version data names it the setup, and started as the setup's elevated copy ("/Elevated"
// first) it takes the same three from the values of /InstallPath and /Version and from the path
// of /StagedFiles (after the list's digest and colon); LaunchProbeArguments.h writes that form.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* valueOf(int argc, char** argv, const char* prefix, size_t skip = 0)
{
    const size_t length = std::strlen(prefix);
    for (int i = 2; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, length) == 0 && std::strlen(argv[i]) >= length + skip)
            return argv[i] + length + skip;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const bool elevated = argc > 1 && std::strcmp(argv[1], "/Elevated") == 0;
    const char* record = elevated ? valueOf(argc, argv, "/InstallPath:") : argc > 1 ? argv[1] : nullptr;
    const char* code = elevated ? valueOf(argc, argv, "/Version:") : argc > 2 ? argv[2] : nullptr;
    const char* gate = elevated ? valueOf(argc, argv, "/StagedFiles:", 65) : argc > 3 ? argv[3] : nullptr;
    if (!record || !code)
        return 100;
    FILE* out = std::fopen(record, "w");
    if (!out)
        return 101;
    char folder[4096] = {};
    std::fprintf(out, "uid=%u\ncwd=%s\n", static_cast<unsigned>(::geteuid()), ::getcwd(folder, sizeof folder));
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "arg=%s\n", argv[i]);
    for (char** entry = environ; *entry; ++entry)
        std::fprintf(out, "env=%s\n", *entry);
    std::fclose(out);
    if (gate)
        ::close(::open(gate, O_RDONLY));
    return std::atoi(code);
}
