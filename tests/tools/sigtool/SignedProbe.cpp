// Signed after its link step like the programs; it still runs with the signature appended.
#include <cstdio>

int main()
{
    std::puts("signed probe");
    return 0;
}
