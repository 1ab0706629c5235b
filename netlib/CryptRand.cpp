// CryptRandGet stays alone in this file: a test that supplies its own links that one instead.
#include "netlib/CryptRand.h"

std::int32_t CryptRandGet(std::uint8_t* buffer, std::int32_t length)
{
    CryptRandStir();
    if (!buffer)
        return 1;
    if (length <= 0)
        return 1;
    return CryptRandGenerate(buffer, length);
}
