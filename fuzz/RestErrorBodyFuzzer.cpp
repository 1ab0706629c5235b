// The body of a failed REST reply: an XML error element with its code and cause, or an OAuth JSON
// error.

#include "common/FuzzSupport.h"
#include "common/ResponseDriver.h"
#include "services/rest/VelmarServiceResponse.h"

using namespace Velmar::Services;

namespace {

struct ErrorReader : VelmarServiceResponse {
    ErrorReader() : VelmarServiceResponse(VelmarFuzz::idleReply()) {}
    using VelmarServiceResponse::extractErrorCode;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The JSON reader reads to the first NUL; the XML reader sees all the bytes.
    QBuffer device;
    device.setData(VelmarFuzz::bytes(data, size));
    device.open(QIODevice::ReadOnly);
    ErrorReader reader;
    const restError code = reader.extractErrorCode(&device);
    VelmarFuzz::check(device.pos() == 0, "the body stays unread for the caller");
    (void)code;
    VelmarFuzz::touch(reader.errorString().toUtf8().constData());
    VelmarFuzz::touch(reader.corv2Error().description.toUtf8().constData());
    return 0;
}
