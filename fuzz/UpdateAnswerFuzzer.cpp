// The update service's XML answer, as the update query reads a successful reply's body.

#include "common/FuzzSupport.h"
#include "common/ResponseDriver.h"
#include "services/rest/UpdateQueryResponse.h"

using namespace Velmar::Services;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmarFuzz::ExposedResponse<UpdateQueryResponse> response(VelmarFuzz::idleReply());
    response.parse(VelmarFuzz::bytes(data, size));
    const AvailableUpdate update = response.getUpdate();
    (void)update;
    return 0;
}
