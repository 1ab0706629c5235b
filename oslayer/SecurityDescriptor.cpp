#include "oslayer/SecurityDescriptor.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Utf.h"

#include <cstdlib>
#include <algorithm>
#include <map>

namespace oslayer {

namespace {

const std::map<std::string, DWORD>& rightCodes()
{
    static const std::map<std::string, DWORD> codes = {
        {"GA", RIGHT_GENERIC_ALL},          {"GR", RIGHT_GENERIC_READ},
        {"GW", RIGHT_GENERIC_WRITE},        {"GX", RIGHT_GENERIC_EXECUTE},
        {"FA", RIGHT_FILE_ALL_ACCESS},      {"FR", RIGHT_FILE_GENERIC_READ},
        {"FW", RIGHT_FILE_GENERIC_WRITE},   {"FX", RIGHT_FILE_GENERIC_EXECUTE},
        {"KA", 0x000F003Fu},                {"KR", 0x00020019u},
        {"SD", 0x00010000u},                {"RC", 0x00020000u},
        {"WD", 0x00040000u},                {"WO", 0x00080000u},
        // Service (directory-object) rights: query config, query status, enumerate dependents,
        // start, stop, pause, interrogate, user-defined control.
        {"CC", 0x00000001u},                {"LC", 0x00000004u},
        {"SW", 0x00000008u},                {"RP", 0x00000010u},
        {"WP", 0x00000020u},                {"DT", 0x00000040u},
        {"LO", 0x00000080u},                {"CR", 0x00000100u},
    };
    return codes;
}

bool parseRights(const std::string& text, DWORD& mask)
{
    mask = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text.c_str() + 2, &end, 16);
        mask = static_cast<DWORD>(value);
        return end && *end == '\0';
    }
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const auto it = rightCodes().find(text.substr(i, 2));
        if (it == rightCodes().end())
            return false;
        mask |= it->second;
    }
    return true;
}

bool parseFlags(const std::string& text, unsigned char& flags)
{
    flags = 0;
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string code = text.substr(i, 2);
        if (code == "OI")
            flags |= OBJECT_INHERIT_ACE;
        else if (code == "CI")
            flags |= CONTAINER_INHERIT_ACE;
        else if (code == "NP")
            flags |= 0x4;
        else if (code == "IO")
            flags |= 0x8;
        else if (code == "ID")
            flags |= 0x10;
        else
            return false;
    }
    return true;
}

// One entry; `body` is what stands between its parentheses.
DWORD parseEntry(const std::string& body, ACE& ace)
{
    std::vector<std::string> fields(1);
    for (char c : body) {
        if (c == ';')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    if (fields.size() != 6)
        return ERROR_INVALID_ACL;
    if (fields[0] == "A")
        ace.type = ACCESS_ALLOWED_ACE_TYPE;
    else if (fields[0] == "D")
        ace.type = ACCESS_DENIED_ACE_TYPE;
    else
        return ERROR_INVALID_ACL;
    if (!parseFlags(fields[1], ace.flags) || !parseRights(fields[2], ace.mask) || !fields[3].empty() ||
        !fields[4].empty())
        return ERROR_INVALID_ACL;
    if (!ConvertStringSidToSidW(Utf8ToUtf16(fields[5]), ace.sid))
        return ERROR_INVALID_SID;
    ace.text = "(" + body + ")";
    return ERROR_SUCCESS;
}

DWORD parseDacl(const std::string& text, SECURITY_DESCRIPTOR& sd)
{
    size_t pos = 0;
    while (pos < text.size() && text[pos] != '(') {
        if (text.compare(pos, 1, "P") == 0) {
            sd.daclProtected = true;
            pos += 1;
        } else if (text.compare(pos, 2, "AI") == 0 || text.compare(pos, 2, "AR") == 0) {
            pos += 2;
        } else {
            return ERROR_INVALID_ACL;
        }
    }
    while (pos < text.size()) {
        const size_t close = text.find(')', pos);
        if (text[pos] != '(' || close == std::string::npos)
            return ERROR_INVALID_ACL;
        ACE ace;
        const DWORD error = parseEntry(text.substr(pos + 1, close - pos - 1), ace);
        if (error != ERROR_SUCCESS)
            return error;
        sd.dacl.entries.push_back(ace);
        pos = close + 1;
    }
    sd.hasDacl = true;
    return ERROR_SUCCESS;
}

// Cuts "O:…G:…D:…S:…" at the part prefixes that stand outside parentheses.
bool splitParts(const std::string& text, std::map<char, std::string>& parts)
{
    char current = 0;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth == 0 && i + 1 < text.size() && text[i + 1] == ':' && std::string("OGDS").find(c) != std::string::npos) {
            if (parts.count(c))
                return false;
            current = c;
            parts[c];
            ++i;
            continue;
        }
        depth += c == '(' ? 1 : (c == ')' ? -1 : 0);
        if (!current || depth < 0)
            return false;
        parts[current].push_back(c);
    }
    return depth == 0;
}

} // namespace

bool ConvertStringSecurityDescriptorToSecurityDescriptorW(const std::u16string& text, DWORD revision,
                                                          SecurityDescriptorPtr& descriptor)
{
    descriptor.reset();
    if (revision != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Blanks between the tokens carry nothing (texts written for people have them).
    std::string compact = Utf16ToUtf8(text);
    compact.erase(std::remove_if(compact.begin(), compact.end(), [](char c) { return c == ' ' || c == '\t'; }),
                  compact.end());
    std::map<char, std::string> parts;
    if (!splitParts(compact, parts)) {
        SetLastError(ERROR_INVALID_ACL);
        return false;
    }
    auto sd = std::make_unique<SECURITY_DESCRIPTOR>();
    if (parts.count('O')) {
        if (!ConvertStringSidToSidW(Utf8ToUtf16(parts['O']), sd->owner)) {
            SetLastError(ERROR_INVALID_SID);
            return false;
        }
        sd->hasOwner = true;
    }
    if (parts.count('D')) {
        const DWORD error = parseDacl(parts['D'], *sd);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return false;
        }
    }
    descriptor = std::move(sd);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool GetSecurityDescriptorDacl(const SECURITY_DESCRIPTOR& descriptor, bool& present, const ACL*& dacl,
                               bool& defaulted)
{
    present = descriptor.hasDacl;
    dacl = descriptor.hasDacl ? &descriptor.dacl : nullptr;
    defaulted = false;
    return true;
}

bool InitializeAcl(ACL& acl, DWORD revision)
{
    if (revision != ACL_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    acl = ACL {};
    return true;
}

std::string AclToSddl(const ACL& acl)
{
    std::string text;
    for (const ACE& ace : acl.entries)
        text += ace.text;
    return text;
}

bool IsEveryoneClassSid(const Sid& sid)
{
    static const Sid interactive(5, {4});
    return sid == SidEveryone() || sid == SidAuthenticatedUsers() || sid == SidUsers() || sid == interactive;
}

} // namespace oslayer
