/* What an account preloads into a product program it starts: before the program's own code runs,
 * it connects to the service's pipe (VELMAR_TEST_PIPE), waits for the greeting, says so on
 * descriptor 4, waits for a byte on descriptor 5 and writes the request VELMAR_TEST_REQUEST on
 * the connection, which it leaves open for the program to inherit. */
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

__attribute__((constructor)) static void sendBeforeTheProgramRuns(void)
{
    const char* path = getenv("VELMAR_TEST_PIPE");
    const char* request = getenv("VELMAR_TEST_REQUEST");
    if (!path || !request)
        return;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
        return;
    char greeting[6];
    size_t got = 0;
    while (got < sizeof greeting) {
        struct pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 30000) != 1)
            return;
        const ssize_t n = read(fd, greeting + got, sizeof greeting - got);
        if (n <= 0)
            return;
        got += (size_t)n;
    }
    char go = 0;
    if (write(4, "g", 1) != 1 || read(5, &go, 1) != 1)
        return;
    (void)!send(fd, request, strlen(request), MSG_NOSIGNAL);
    close(4);
    close(5);
}
