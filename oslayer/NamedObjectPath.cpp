#include "oslayer/NamedObjectPath.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"

#include <cstdio>

namespace oslayer {

namespace {

constexpr std::size_t kMaxNameLength = 260;

bool StartsWith(const std::string& text, const char* prefix, std::size_t length)
{
    return text.compare(0, length, prefix) == 0;
}

std::string EncodeName(const std::string& name)
{
    std::string encoded;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_' || (u == '.' && !encoded.empty());
        if (plain) {
            encoded += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            encoded += escaped;
        }
    }
    return encoded;
}

} // namespace

std::string NamedObjectPath(const std::string& name, const std::string& kind)
{
    std::string scope = "Local";
    std::string bare = name;
    if (StartsWith(name, "Global\\", 7)) {
        scope = "Global";
        bare = name.substr(7);
    } else if (StartsWith(name, "Local\\", 6)) {
        bare = name.substr(6);
    }
    if (bare.empty() || name.size() > kMaxNameLength) {
        SetLastError(bare.empty() ? ERROR_INVALID_NAME : ERROR_FILENAME_EXCED_RANGE);
        return {};
    }
    // Root made these folders sticky: a name taken by one account cannot be replaced by another.
    const std::string folder = SharedMachineFolder("objects/" + scope);
    if (folder.empty())
        return {};
    return folder + "/" + EncodeName(bare) + "." + kind;
}

} // namespace oslayer
