#include "EscalationClient/ServiceProgram.h"

int main(int argc, char** argv)
{
    return runServiceProgram(argc, argv);
}
