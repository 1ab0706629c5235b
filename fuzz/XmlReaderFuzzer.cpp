// XML texts of any bytes for the networking library's reader: the text up to the first NUL is
// the document (in a block of exactly its size), what follows an extra path. Every path is
// found, its element read through each getter, its siblings walked with Next, and the document
// walked element by element with SkipElement.

#include "common/FuzzSupport.h"
#include "netlib/XmlReader.h"

#include <cstring>

namespace {

using VelmarFuzz::check;

const char* const kPaths[] = {
    "root.URLBase",
    "root.device.deviceList.device.serviceList.service.controlURL",
    "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError.errorCode",
    "%*:Envelope.%*:Body.",
    "certificatelist.certificate",
    "a.b.c",
    ".a",
    "%*",
    "%*.",
    "a.",
};

bool inside(const char* position, const VelmarFuzz::CString& doc)
{
    return position >= doc.text.get() && position <= doc.text.get() + doc.length;
}

void readElement(const char* element, const VelmarFuzz::CString& doc)
{
    char out[48];
    const std::int32_t length = XmlReaderGetText(element, out, sizeof out, "default");
    check(length >= 0 && length < static_cast<std::int32_t>(sizeof out) && std::strlen(out) <= static_cast<std::size_t>(length),
          "GetText overran its output");
    XmlReaderGetInteger64(element, 0);
    XmlReaderGetInteger(element, 0);
    XmlReaderGetAddress(element, 0);
    XmlReaderGetAttribute(element, "enc", out, sizeof out, "");
    const char* value = XmlReaderFindAttribute(element, "a");
    check(!value || inside(value, doc), "an attribute outside the document");
    std::int32_t complete = -1;
    const char* after = XmlReaderSkipElement(element, &complete);
    check(!after || (inside(after, doc) && after > element), "a skip that does not advance");
    check(complete == 0 || complete == 1, "complete is a flag");
}

void walkPath(const char* path, const VelmarFuzz::CString& doc)
{
    const char* element = XmlReaderFind(doc.text.get(), path);
    check(!element || inside(element, doc), "Find outside the document");
    for (int i = 0; element && i < 64; ++i) {
        readElement(element, doc);
        const char* next = XmlReaderNext(element);
        check(!next || (inside(next, doc) && next > element), "Next does not advance");
        element = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString doc = VelmarFuzz::cString(data, size);
    for (const char* path : kPaths)
        walkPath(path, doc);
    if (doc.length < size) {
        const VelmarFuzz::CString path = VelmarFuzz::cString(data + doc.length + 1, size - doc.length - 1);
        walkPath(path.text.get(), doc);
    }
    std::int32_t complete = 0;
    const char* at = doc.text.get();
    for (int i = 0; at && i < 4096; ++i) {
        while (*at && *at != '<')
            ++at;
        readElement(at, doc);
        const char* after = XmlReaderSkipElement(at, &complete);
        check(!after || after > at, "SkipElement does not advance");
        at = after;
    }
    return 0;
}
