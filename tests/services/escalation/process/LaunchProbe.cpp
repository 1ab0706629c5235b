// Started by the process command tests: writes how it was started (its account, working folder,
// arguments and environment, one per line) to the file named by its first argument, then exits
// with the code given as its second; given a FIFO as its third, only once a writer opened it.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 100;
    FILE* out = std::fopen(argv[1], "w");
    if (!out)
        return 101;
    char folder[4096] = {};
    std::fprintf(out, "uid=%u\ncwd=%s\n", static_cast<unsigned>(::geteuid()), ::getcwd(folder, sizeof folder));
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "arg=%s\n", argv[i]);
    for (char** entry = environ; *entry; ++entry)
        std::fprintf(out, "env=%s\n", *entry);
    std::fclose(out);
    if (argc > 3)
        ::close(::open(argv[3], O_RDONLY));
    return std::atoi(argv[2]);
}
