#include "services/downloader/StripNamespaces.h"

namespace Velmar {

QByteArray _stripNamespaces(const char* qualifiedName)
{
    const QByteArray name(qualifiedName ? qualifiedName : "");
    const int last = name.lastIndexOf("::");
    return last < 0 ? name : name.mid(last + 2);
}

} // namespace Velmar
