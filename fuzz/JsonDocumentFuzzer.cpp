// The node document over JSON: any text, walked whole, then driven by the script after the
// text's first NUL. Whatever the script did, the document writes JSON that reads back, unless
// the script nested it deeper than the reader's limit.

#include "common/FuzzSupport.h"
#include "common/NodeDocumentDriver.h"
#include "services/config/JsonDocument.h"
#include "services/config/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString text = VelmarFuzz::cString(data, size);
    const VelmarFuzz::DocumentInput input = VelmarFuzz::scriptOf(data, size);

    JsonDocument doc;
    if (!doc.parse(text.text.get()))
        return 0;
    VelmarFuzz::walkWholeDocument(doc);
    doc.reset();
    VelmarFuzz::runScript(doc, input.script, input.scriptSize);

    // Writing has no nesting limit (a script can open an object per byte); reading has one.
    const QByteArray written = doc.serialize();
    libjson::json reread;
    const int result = reread.parse(written.constData());
    VelmarFuzz::check(result >= 0 || result == libjson::json::LimitExceeded,
                      "the serialised document reads back");
    return 0;
}
