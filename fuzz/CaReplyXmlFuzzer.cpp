// Any text as a reply of the CA-certificate service: every certificate element, plain or Base64,
// goes to the trusted list on its own.

#include "common/FuzzSupport.h"
#include "netlib/WexoCert.h"
#include "netlib/WexoSSLCert.h"

#include <memory>

using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString text = VelmarFuzz::cString(data, size);
    std::unique_ptr<char[]> certificate(new char[8192]);
    std::unique_ptr<char[]> decoded(new char[6144]);
    const std::int32_t before = SslCaCount();
    WexoCertAddReplyCertificates(text.text.get(), certificate.get(), 8192, decoded.get(), 6144);
    check(SslCaCount() >= before, "the list shrank");
    SslClearRuntimeCas();
    return 0;
}
