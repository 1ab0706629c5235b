// A product program for the service's tests: it stays until its standard input closes, so that
// the service can judge it while it runs. Built under the names whose version data the service
// accepts or refuses.
#include <unistd.h>

int main()
{
    char byte = 0;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}
