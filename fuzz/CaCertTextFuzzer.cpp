// Any text as CA certificates to add, and as the own certificate and key of a connection: PEM
// blocks, bare Base64 and whatever else arrives.

#include "common/FuzzSupport.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoSSL.h"
#include "netlib/WexoSSLCert.h"

using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString text = VelmarFuzz::cString(data, size);
    const std::int32_t length = static_cast<std::int32_t>(text.length);
    const std::int32_t before = SslCaCount();
    const std::int32_t added = WexoSSLSetCACert(text.text.get(), length);
    check(added >= -1 || added == -111 || added == -112 || added == -113, "an unknown result");
    check(SslCaCount() == before + (added > 0 ? added : 0), "the list grew by another count");
    SslAddCaCertificates(text.text.get(), length, 0, 0);
    SslClearRuntimeCas();
    check(SslCaCount() <= before, "run-time records survived the clearing");

    WexoSSLRef* ssl = WexoSSLCreate();
    WexoSSLControl(ssl, WexoLibSel("scrt"), length, 0, text.text.get());
    WexoSSLControl(ssl, WexoLibSel("skey"), length, 0, text.text.get());
    WexoSSLDestroy(ssl);
    return 0;
}
