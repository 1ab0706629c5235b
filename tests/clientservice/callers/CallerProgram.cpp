// A product program for the service's tests: it stays until its standard input closes, so that
// the service can judge it while it runs; it writes one byte to descriptor 3 once it runs. Built under the names whose version data the service
// accepts or refuses.
#include <sys/prctl.h>
#include <unistd.h>

int main()
{
    // As every product program does before it speaks to the service.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Tells a waiting test that the program runs: until the loader has set it up, what /proc
    // shows of a new process (its environment among others) is not yet its own.
    (void)!::write(3, "r", 1);
    ::close(3);
    char byte = 0;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}
