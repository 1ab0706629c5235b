#include "netlib/CryptRand.h"

std::int32_t CryptRandGet(std::uint8_t*, std::int32_t)
{
    return 0;
}
