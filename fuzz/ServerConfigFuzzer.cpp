// The server configuration readers over any text, read once as XML and once as JSON, the way
// the configuration arrives in either form.

#include "common/FuzzSupport.h"
#include "services/config/JsonDocument.h"
#include "services/config/LPXWrapper.h"
#include "services/config/ServerConfigReaders.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString text = VelmarFuzz::cString(data, size);

    LPXWrapper xml{QDomDocument(), QDomNode()};
    if (xml.parse(text.text.get())) {
        server::ServerConfigT config;
        VelmarFuzz::check(server::readServerConfiguration(&xml, config), "XML configuration read");
    }
    JsonDocument json;
    if (json.parse(text.text.get())) {
        server::ServerConfigT config;
        VelmarFuzz::check(server::readServerConfiguration(&json, config), "JSON configuration read");
    }
    return 0;
}
