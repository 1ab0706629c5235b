// The node document over XML: any text (nesting beyond the limit refused before the DOM is
// built), walked whole, then driven by the script after the text's first NUL.

#include "common/FuzzSupport.h"
#include "common/NodeDocumentDriver.h"
#include "services/config/LPXWrapper.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString text = VelmarFuzz::cString(data, size);
    const VelmarFuzz::DocumentInput input = VelmarFuzz::scriptOf(data, size);

    LPXWrapper doc{QDomDocument(), QDomNode()};
    doc.parse(text.text.get());
    // From the root element, the walk's levels are the elements below it and, one further, the
    // texts of the deepest ones.
    VelmarFuzz::check(VelmarFuzz::walkWholeDocument(doc) <= LPXWrapper::kMaxDepth,
                      "a loaded document nests no deeper than the limit");
    doc.reset();
    VelmarFuzz::runScript(doc, input.script, input.scriptSize);
    return 0;
}
