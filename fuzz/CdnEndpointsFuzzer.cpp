// The commerce service's JSON list of content delivery networks.

#include "common/FuzzSupport.h"
#include "common/ResponseDriver.h"
#include "services/rest/CdnEndpointsListResponse.h"

using namespace Velmar::Services;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmarFuzz::ExposedResponse<CdnEndpointsListResponse> response(VelmarFuzz::idleAuthReply());
    response.parse(VelmarFuzz::bytes(data, size));
    VelmarFuzz::check(response.getHttpVendors().size() == response.getHttpsVendors().size(),
                      "every vendor gives one HTTP and one HTTPS publish point");
    return 0;
}
