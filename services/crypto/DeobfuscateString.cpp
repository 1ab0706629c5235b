#include "services/crypto/DeobfuscateString.h"

namespace {

constexpr char kStartMarker[] = "@@VELMARTXT@";
constexpr std::string::size_type kFrameSide = 12;
static_assert(sizeof(kStartMarker) - 1 == kFrameSide, "the marker fills the header");

// A permutation of the byte values with a single cycle, so the running key repeats only after
// 256 characters.
unsigned char nextKey(unsigned char key)
{
    return static_cast<unsigned char>(key * 29u + 0x9Du);
}

} // namespace

std::string deobfuscateString(const std::string& stored)
{
    // 1.
    if (stored.size() < 2 * kFrameSide)
        return stored;
    // 2.
    std::string payload = stored.substr(kFrameSide, stored.size() - 2 * kFrameSide);
    if (stored.compare(0, kFrameSide, kStartMarker) == 0)
        return payload;
    // 3. Zero bytes were never scrambled, but the key moves on past them all the same.
    unsigned char key = static_cast<unsigned char>(stored[0]);
    for (char& c : payload) {
        if (c != 0)
            c = static_cast<char>(static_cast<unsigned char>(c) ^ key);
        key = nextKey(key);
    }
    return payload;
}
