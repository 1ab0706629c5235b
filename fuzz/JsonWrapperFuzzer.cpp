// The JSON wrapper on any text: the map it builds, searched for keys at every depth.

#include "common/FuzzSupport.h"
#include "services/common/JsonWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // QByteArray keeps its own terminator, so the reader sees the text up to the first NUL.
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    Velmar::Services::JsonUtil::JsonWrapper wrapper;
    if (!wrapper.parse(text)) {
        VelmarFuzz::check(!wrapper.search(QStringLiteral("a")).isValid(),
                          "a failed parse leaves an empty map");
        return 0;
    }
    static const char* const kKeys[] = {"", "a", "0", "10", "url", "Version", "missing"};
    for (const char* key : kKeys)
        wrapper.search(QString::fromLatin1(key)).toString();
    return 0;
}
