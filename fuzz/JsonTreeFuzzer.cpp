// The JSON tree on any text: the reader stays inside the text and below the nesting limit, every
// span decodes, the compact text the writer produces reads back, and taking the text over into
// the write buffer leaves every span pointing at the same characters.

#include "common/FuzzSupport.h"
#include "services/config/json.h"

using libjson::json;
using libjson::json_value;

namespace {

void decodeMembers(const json::MemberList& members, const char* text);

void decodeValue(const json_value& value, const char* text)
{
    value.getString(text, false);
    value.getString(text, true);
    for (const auto& element : value.elements)
        decodeValue(*element, text);
    decodeMembers(value.members, text);
}

void decodeMembers(const json::MemberList& members, const char* text)
{
    for (const auto& member : members) {
        member->getString(text, false);
        decodeValue(member->value, text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using VelmarFuzz::check;
    const VelmarFuzz::CString input = VelmarFuzz::cString(data, size);

    json doc;
    const int closing = doc.parse(input.text.get());
    if (closing < 0)
        return 0;
    check(static_cast<size_t>(closing) < input.length && input.text[closing] == '}',
          "a successful parse returns the offset of the closing brace");
    decodeMembers(doc.root(), doc.text());
    doc.toString(false);

    const std::string written = doc.toString(true);
    json reread;
    check(reread.parse(written.c_str()) >= 0, "the written text reads back");
    check(reread.toString(true).size() <= written.size(), "reading back adds nothing");

    // The first write into the buffer moves the parsed text there; the tree must not notice.
    const std::string firstKey = doc.root().empty() ? std::string("k")
                                                    : doc.root().front()->getString(doc.text(), false);
    check(doc.appendQuoted(firstKey).has_value(), "a key of the document can be appended");
    check(doc.toString(true) == written, "the text taken over writes as before");
    decodeMembers(doc.root(), doc.text());
    return 0;
}
