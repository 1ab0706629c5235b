#include "services/downloader/StripNamespaces.h"

#include <cstring>

namespace Velmar {

const char* _stripNamespaces(const char* qualifiedName)
{
    if (!qualifiedName)
        return nullptr;
    const char* name = qualifiedName;
    for (const char* p = std::strstr(qualifiedName, "::"); p; p = std::strstr(p + 2, "::"))
        name = p + 2;
    return name;
}

} // namespace Velmar
