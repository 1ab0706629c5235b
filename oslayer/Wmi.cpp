#include "oslayer/Wmi.h"

#include "oslayer/CaseFold.h"
#include "oslayer/HardwareRoot.h"
#include "oslayer/TextSplit.h"
#include "oslayer/Utf.h"
#include "oslayer/WmiClasses.h"

#include <sys/stat.h>

namespace oslayer {

namespace {

std::u16string trimmed(const std::u16string& text)
{
    const std::size_t first = text.find_first_not_of(u" \t\r\n");
    if (first == std::u16string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(u" \t\r\n") - first + 1);
}

// The position of `word` in `text` as a whole word, compared without case; npos when absent.
std::size_t findKeyword(const std::u16string& text, const std::u16string& word)
{
    const std::u16string folded = FoldCase(text);
    const std::u16string key = FoldCase(word);
    for (std::size_t at = folded.find(key); at != std::u16string::npos; at = folded.find(key, at + 1)) {
        const bool startsWord = at == 0 || folded[at - 1] == u' ';
        const std::size_t end = at + key.size();
        if (startsWord && (end == folded.size() || folded[end] == u' '))
            return at;
    }
    return std::u16string::npos;
}

struct ParsedQuery {
    std::vector<std::u16string> properties; // empty for "*"
    std::string className;
    std::u16string condition;
};

bool parseQuery(const std::u16string& query, ParsedQuery& parsed)
{
    const std::u16string text = trimmed(query);
    const std::size_t from = findKeyword(text, u"FROM");
    if (findKeyword(text, u"SELECT") != 0 || from == std::u16string::npos)
        return false;
    const std::u16string selected = trimmed(text.substr(6, from - 6));
    std::u16string rest = trimmed(text.substr(from + 4));
    const std::size_t where = findKeyword(rest, u"WHERE");
    if (where != std::u16string::npos) {
        parsed.condition = trimmed(rest.substr(where + 5));
        rest = trimmed(rest.substr(0, where));
    }
    if (selected.empty() || rest.empty() || rest.find(u' ') != std::u16string::npos)
        return false;
    parsed.className = Utf16ToUtf8(rest);
    if (selected != u"*")
        for (const std::u16string& name : SplitText(selected, u','))
            parsed.properties.push_back(trimmed(name));
    return true;
}

} // namespace

Variant Variant::text(const std::string& utf8)
{
    return Variant {VT_BSTR, 0, Utf8ToUtf16(utf8)};
}

HRESULT WbemClassObject::Get(const std::u16string& name, Variant& value) const
{
    for (const Property& property : m_properties) {
        if (!EqualsIgnoreCase(property.name, name))
            continue;
        if (property.failure != WBEM_S_NO_ERROR)
            return property.failure;
        value = property.value;
        return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
}

void WbemClassObject::put(const std::string& name, Variant value)
{
    m_properties.push_back({Utf8ToUtf16(name), std::move(value), WBEM_S_NO_ERROR});
}

void WbemClassObject::refuse(const std::string& name, HRESULT failure)
{
    m_properties.push_back({Utf8ToUtf16(name), Variant::null(), failure});
}

void WbemClassObject::keepOnly(const std::vector<std::u16string>& names)
{
    std::vector<Property> kept;
    for (Property& property : m_properties)
        for (const std::u16string& name : names)
            if (EqualsIgnoreCase(property.name, name)) {
                kept.push_back(std::move(property));
                break;
            }
    m_properties = std::move(kept);
}

HRESULT WbemEnumerator::Next(std::int32_t, std::uint32_t count, std::vector<WbemClassObject>& objects,
                             std::uint32_t& returned)
{
    returned = 0;
    while (returned < count && m_next < m_objects.size()) {
        objects.push_back(std::move(m_objects[m_next++]));
        ++returned;
    }
    return returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
}

HRESULT WbemServices::ExecQuery(const std::u16string& language, const std::u16string& query, std::int32_t,
                                std::unique_ptr<WbemEnumerator>& enumerator)
{
    enumerator.reset();
    if (!EqualsIgnoreCase(language, u"WQL"))
        return WBEM_E_INVALID_QUERY_TYPE;
    ParsedQuery parsed;
    if (!parseQuery(query, parsed))
        return WBEM_E_INVALID_QUERY;
    std::vector<WbemClassObject> objects;
    if (!QueryWmiClass(parsed.className, Utf16ToUtf8(parsed.condition), objects))
        return WBEM_E_INVALID_CLASS;
    if (!parsed.properties.empty())
        for (WbemClassObject& object : objects)
            object.keepOnly(parsed.properties);
    enumerator = std::make_unique<WbemEnumerator>(std::move(objects));
    return WBEM_S_NO_ERROR;
}

HRESULT WbemLocator::ConnectServer(const std::u16string& networkResource, std::unique_ptr<WbemServices>& services)
{
    services.reset();
    if (!EqualsIgnoreCase(networkResource, u"ROOT\\CIMV2"))
        return WBEM_E_INVALID_NAMESPACE;
    struct stat st {};
    if (::stat(HardwarePath("/proc").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return WBEM_E_FAILED;
    services = std::make_unique<WbemServices>();
    return WBEM_S_NO_ERROR;
}

} // namespace oslayer
