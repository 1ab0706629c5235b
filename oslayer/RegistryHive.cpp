#include "oslayer/RegistryHive.h"

#include "oslayer/CaseFold.h"
#include "oslayer/HexDigit.h"
#include "oslayer/Registry.h"
#include "oslayer/Utf.h"

#include <algorithm>
#include <cstdio>

namespace oslayer {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";

std::u16string parentOf(const std::u16string& path)
{
    const auto slash = path.find_last_of(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

std::u16string lastComponent(const std::u16string& path)
{
    const auto slash = path.find_last_of(u'\\');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// ---- reading --------------------------------------------------------------------------------

bool parseHexNumber(const std::string& text, unsigned maxDigits, unsigned long long& out)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    out = 0;
    for (char c : text) {
        const int d = oslayer::HexDigitValue(c);
        if (d < 0)
            return false;
        out = (out << 4) | static_cast<unsigned>(d);
    }
    return true;
}

// "01,ab,..." (blanks allowed around the bytes) into bytes.
bool parseHexBytes(const std::string& text, std::string& bytes)
{
    bytes.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        if (pos == text.size())
            break;
        const size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.pop_back();
        unsigned long long v = 0;
        if (!parseHexNumber(item, 2, v))
            return false;
        bytes.push_back(static_cast<char>(v));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return true;
}

// A quoted text with \" and \\ escapes, starting at text[pos] == '"'. `pos` ends after the
// closing quote.
bool parseQuoted(const std::string& text, size_t& pos, std::string& out)
{
    if (pos >= text.size() || text[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (pos + 1 >= text.size())
                return false;
            out.push_back(text[++pos]);
        } else {
            out.push_back(c);
        }
    }
    return false;
}

std::string littleEndian(unsigned long long v, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// The data part after "=": false when it is not one of the forms the writer produces.
bool parseData(const std::string& text, RegistryValue& value)
{
    if (!text.empty() && text.front() == '"') {
        size_t pos = 0;
        std::string s;
        if (!parseQuoted(text, pos, s) || pos != text.size())
            return false;
        value.type = REG_SZ;
        value.data = Utf16ToLeBytes(Utf8ToUtf16(s) + u'\0');
        return true;
    }
    unsigned long long number = 0;
    if (text.rfind("dword:", 0) == 0) {
        if (!parseHexNumber(text.substr(6), 8, number))
            return false;
        value.type = REG_DWORD;
        value.data = littleEndian(number, 4);
        return true;
    }
    if (text.rfind("qword:", 0) == 0) {
        if (!parseHexNumber(text.substr(6), 16, number))
            return false;
        value.type = REG_QWORD;
        value.data = littleEndian(number, 8);
        return true;
    }
    if (text.rfind("hex:", 0) == 0) {
        value.type = REG_BINARY;
        return parseHexBytes(text.substr(4), value.data);
    }
    if (text.rfind("hex(", 0) == 0) {
        const size_t close = text.find("):", 4);
        if (close == std::string::npos || !parseHexNumber(text.substr(4, close - 4), 8, number))
            return false;
        value.type = static_cast<DWORD>(number);
        return parseHexBytes(text.substr(close + 2), value.data);
    }
    return false;
}

bool parseValueLine(const std::string& line, RegistryValue& value)
{
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
        pos = 1;
    } else if (!parseQuoted(line, pos, name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=')
        return false;
    value.name = Utf8ToUtf16(name);
    return IsValidRegistryValueName(value.name) && parseData(line.substr(pos + 1), value);
}

std::string trimmed(const std::string& line)
{
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r'))
        --end;
    return line.substr(begin, end - begin);
}

// The file's logical lines: physical lines joined where a hex list goes on after a "\".
std::vector<std::string> logicalLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string current;
    bool continuing = false;
    size_t pos = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        // A joined line already holds its "=hex", so only a new line is searched: searching the
        // whole joined line again made a long list cost the square of its length.
        const bool hexList = continuing || line.find("=hex") != std::string::npos;
        if (continuing)
            current += line;
        else
            current = line;
        continuing = !current.empty() && current.back() == '\\' && hexList;
        if (continuing) {
            current.pop_back();
            continue;
        }
        lines.push_back(current);
    }
    if (continuing)
        lines.push_back(current);
    return lines;
}

// ---- writing --------------------------------------------------------------------------------

std::string quoted(const std::u16string& text)
{
    std::string out = "\"";
    for (char c : Utf16ToUtf8(text)) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string hexBytes(const std::string& data)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        if (i)
            out.push_back(',');
        out += buf;
    }
    return out;
}

unsigned long long fromLittleEndian(const std::string& data)
{
    unsigned long long v = 0;
    for (size_t i = data.size(); i-- > 0;)
        v = (v << 8) | static_cast<unsigned char>(data[i]);
    return v;
}

// Whether a string value reads back unchanged from the "text" form: one terminating NUL,
// no other control character, valid UTF-16.
bool fitsQuotedForm(const std::string& data)
{
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    const std::u16string text = LeBytesToUtf16(data);
    if (text.back() != u'\0')
        return false;
    const std::u16string body = text.substr(0, text.size() - 1);
    for (char16_t c : body)
        if (c < 0x20 || c == 0x7F)
            return false;
    return Utf8ToUtf16(Utf16ToUtf8(body)) == body;
}

std::string dataText(const RegistryValue& value)
{
    char buf[32];
    switch (value.type) {
    case REG_SZ:
        if (fitsQuotedForm(value.data))
            return quoted(LeBytesToUtf16(value.data.substr(0, value.data.size() - 2)));
        break;
    case REG_DWORD:
        if (value.data.size() == 4) {
            std::snprintf(buf, sizeof buf, "dword:%08llx", fromLittleEndian(value.data));
            return buf;
        }
        break;
    case REG_QWORD:
        if (value.data.size() == 8) {
            std::snprintf(buf, sizeof buf, "qword:%016llx", fromLittleEndian(value.data));
            return buf;
        }
        break;
    case REG_BINARY:
        return "hex:" + hexBytes(value.data);
    default:
        break;
    }
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(value.type));
    return buf + hexBytes(value.data);
}

} // namespace

RegistryHive::RegistryHive(std::u16string rootName) : m_rootName(std::move(rootName))
{
    m_keys.emplace(std::u16string(), RegistryKeyNode {});
}

RegistryHive RegistryHive::parse(const std::string& text, const std::u16string& rootName, bool* complete)
{
    RegistryHive hive(rootName);
    const std::u16string foldedRoot = FoldCase(rootName);
    RegistryKeyNode* current = nullptr;
    bool everything = true;
    bool first = true;
    for (const std::string& line : logicalLines(text)) {
        const bool header = first && line == kHeader;
        first = first && line.empty();
        if (line.empty() || line[0] == ';' || header)
            continue;
        first = false;
        if (line[0] == '[') {
            current = nullptr;
            everything = everything && line.size() >= 2 && line.back() == ']';
            if (line.back() != ']' || line.size() < 2)
                continue;
            const std::u16string name = Utf8ToUtf16(line.substr(1, line.size() - 2));
            const std::u16string head = FoldCase(name.substr(0, rootName.size()));
            if (head != foldedRoot || (name.size() > rootName.size() && name[rootName.size()] != u'\\')) {
                everything = false;
                continue;
            }
            std::u16string path;
            if (NormalizeRegistryPath(name.substr(rootName.size()), path))
                current = &hive.create(path);
            else
                everything = false;
            continue;
        }
        RegistryValue value;
        if (current && parseValueLine(line, value))
            setValue(*current, std::move(value));
        else
            everything = false;
    }
    if (complete)
        *complete = everything;
    return hive;
}

std::string RegistryHive::serialize() const
{
    std::string out = std::string(kHeader) + "\n";
    const std::string root = Utf16ToUtf8(m_rootName);
    for (const auto& entry : m_keys) {
        const RegistryKeyNode& key = entry.second;
        if (key.path.empty() && key.values.empty())
            continue;
        out += "\n[" + root + (key.path.empty() ? "" : "\\" + Utf16ToUtf8(key.path)) + "]\n";
        for (const RegistryValue& value : key.values)
            out += (value.name.empty() ? std::string("@") : quoted(value.name)) + "=" + dataText(value) + "\n";
    }
    return out;
}

const RegistryKeyNode* RegistryHive::find(const std::u16string& path) const
{
    const auto it = m_keys.find(FoldCase(path));
    return it == m_keys.end() ? nullptr : &it->second;
}

RegistryKeyNode* RegistryHive::find(const std::u16string& path)
{
    const auto it = m_keys.find(FoldCase(path));
    return it == m_keys.end() ? nullptr : &it->second;
}

RegistryKeyNode& RegistryHive::create(const std::u16string& path, bool* created)
{
    if (created)
        *created = false;
    if (RegistryKeyNode* existing = find(path))
        return *existing;
    if (!path.empty())
        create(parentOf(path));
    RegistryKeyNode& node = m_keys[FoldCase(path)];
    node.path = path;
    if (created)
        *created = true;
    return node;
}

std::vector<std::u16string> RegistryHive::subKeys(const std::u16string& path) const
{
    std::vector<std::u16string> names;
    const std::u16string prefix = path.empty() ? std::u16string() : FoldCase(path) + u'\\';
    for (auto it = m_keys.lower_bound(prefix); it != m_keys.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        if (it->first.size() > prefix.size() && it->first.find(u'\\', prefix.size()) == std::u16string::npos)
            names.push_back(lastComponent(it->second.path));
    }
    return names;
}

bool RegistryHive::hasSubKeys(const std::u16string& path) const
{
    return !subKeys(path).empty();
}

void RegistryHive::removeTree(const std::u16string& path, bool keepKey)
{
    const std::u16string folded = FoldCase(path);
    const std::u16string prefix = path.empty() ? std::u16string() : folded + u'\\';
    for (auto it = m_keys.lower_bound(prefix); it != m_keys.end();) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        it = it->first.empty() ? std::next(it) : m_keys.erase(it);
    }
    if (path.empty() || keepKey)
        m_keys[folded].values.clear();
    else
        m_keys.erase(folded);
}

const RegistryValue* RegistryHive::findValue(const RegistryKeyNode& key, const std::u16string& name)
{
    for (const RegistryValue& value : key.values)
        if (EqualsIgnoreCase(value.name, name))
            return &value;
    return nullptr;
}

void RegistryHive::setValue(RegistryKeyNode& key, RegistryValue value)
{
    for (RegistryValue& existing : key.values) {
        if (EqualsIgnoreCase(existing.name, value.name)) {
            // The stored name keeps the case it was first given, as Windows keeps it.
            existing.type = value.type;
            existing.data = std::move(value.data);
            return;
        }
    }
    key.values.push_back(std::move(value));
}

bool RegistryHive::removeValue(RegistryKeyNode& key, const std::u16string& name)
{
    const auto it = std::find_if(key.values.begin(), key.values.end(),
                                 [&](const RegistryValue& v) { return EqualsIgnoreCase(v.name, name); });
    if (it == key.values.end())
        return false;
    key.values.erase(it);
    return true;
}

namespace {

bool hasControlCharacter(const char16_t* first, const char16_t* last)
{
    return std::any_of(first, last, [](char16_t c) { return c < 0x20; });
}

} // namespace

bool NormalizeRegistryPath(const std::u16string& path, std::u16string& normalized)
{
    // One pass over the text: a hostile path of a million levels stops at the first component
    // past the depth limit instead of being split whole first.
    normalized.clear();
    size_t depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos)
            end = path.size();
        const size_t length = end - start;
        if (length > 0) {
            const char16_t* first = path.data() + start;
            if (hasControlCharacter(first, first + length) ||
                length > kMaxRegistryKeyNameLength || ++depth > kMaxRegistryKeyDepth)
                return false;
            if (!normalized.empty())
                normalized.push_back(u'\\');
            normalized.append(first, length);
        }
        start = end + 1;
    }
    return true;
}

bool IsValidRegistryValueName(const std::u16string& name)
{
    return !hasControlCharacter(name.data(), name.data() + name.size());
}

std::string Utf16ToLeBytes(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::u16string LeBytesToUtf16(const std::string& bytes)
{
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

} // namespace oslayer
