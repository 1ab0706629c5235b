#include "oslayer/UnDecorateSymbolName.h"

#include "oslayer/ErrorMapping.h"

#include <cstring>
#include <string>
#include <vector>

namespace oslayer {

namespace {

// Decorated names come from symbol files; nesting and text stay within these bounds or the name
// is refused.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxText = 64 * 1024;
constexpr size_t kMaxBackReferences = 10;

// A type as two pieces around where a declared name goes ("int (*" name ")(char)").
struct Type {
    std::string left;
    std::string right;
    enum Kind { Plain, Array, Pointer } kind = Plain;
    // Arrays: the element and the dimensions ("[3][4]"), which a pointer or reference wraps.
    std::string element, dimensions;
};

std::string join(const Type& type, const std::string& name)
{
    std::string text = type.left;
    if (!name.empty()) {
        if (!text.empty() && text.back() != '(' && text.back() != ' ')
            text += ' ';
        text += name;
    }
    return text + type.right;
}

// The name fragments one back-reference table numbers, and the parameter types the other.
struct BackReferences {
    std::vector<std::string> names;
    std::vector<std::string> params;
};

class Undecorator {
public:
    Undecorator(const char* text, DWORD flags) : p(text), end(text + std::strlen(text)), mFlags(flags) {}
    // A symbol inside another one (a template argument, a local scope): parsing stops after it.
    Undecorator(const char* text, const char* end, DWORD flags, int depth)
        : p(text), end(end), mFlags(flags), mDepth(depth), mEmbedded(true)
    {
    }

    bool symbol(std::string& out);

private:
    struct Depth {
        explicit Depth(Undecorator& u) : u(u) { ok = ++u.mDepth <= kMaxDepth; }
        ~Depth() { --u.mDepth; }
        Undecorator& u;
        bool ok;
    };
    enum class Special { None, Constructor, Destructor, Conversion, VfTable, VbTable, Rtti, VCall };

    bool more() const { return p < end; }
    bool take(char c)
    {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool takeText(const char* text)
    {
        const size_t n = std::strlen(text);
        if (size_t(end - p) >= n && std::memcmp(p, text, n) == 0) {
            p += n;
            return true;
        }
        return false;
    }
    bool tooLong(const std::string& text) const { return text.size() > kMaxText; }
    // Whether characters remain that the symbol does not cover.
    bool trailing() const { return !mEmbedded && more(); }
    bool embeddedSymbol(std::string& out);

    bool number(long long& value);
    bool simpleName(std::string& out);
    bool fragment(std::string& out, bool remember);
    bool templateName(std::string& out, bool remember);
    bool templateArgs(std::string& out);
    bool operatorName(std::string& out, Special& special);
    bool qualifiedName(std::string& out, Special* special, std::string* lastScope);
    bool scopes(std::string& out, std::string* lastScope);
    bool type(Type& out);
    bool classType(Type& out, const char* keyword);
    bool pointer(Type& out, const char* symbol);
    bool functionTail(std::string& params, std::string& convention, Type& returnType);
    bool listedType(std::string& text);
    bool paramList(std::string& out);
    bool storageQualifiers(std::string& out);
    bool convention(std::string& out);
    bool arrayType(Type& out);
    bool stringLiteral(std::string& out);
    bool encoding(const std::string& name, Special special, std::string& out);

    const char* p;
    const char* end;
    DWORD mFlags;
    BackReferences mRefs;
    int mDepth = 0;
    bool mEmbedded = false;
};

bool Undecorator::number(long long& value)
{
    const bool negative = take('?');
    if (!more())
        return false;
    if (*p >= '0' && *p <= '9') {
        value = *p++ - '0' + 1;
    } else {
        unsigned long long v = 0;
        int digits = 0;
        while (more() && *p >= 'A' && *p <= 'P') {
            if (++digits > 16)
                return false;
            v = v * 16 + unsigned(*p++ - 'A');
        }
        if (!take('@'))
            return false;
        value = (long long)(v);
    }
    if (negative)
        value = -value;
    return true;
}

bool Undecorator::simpleName(std::string& out)
{
    const char* at = static_cast<const char*>(std::memchr(p, '@', size_t(end - p)));
    if (!at || at == p)
        return false;
    out.assign(p, at);
    p = at + 1;
    return true;
}

void remember(std::vector<std::string>& table, const std::string& text)
{
    if (table.size() >= kMaxBackReferences)
        return;
    for (const std::string& known : table)
        if (known == text)
            return;
    table.push_back(text);
}

bool Undecorator::templateArgs(std::string& out)
{
    out = "<";
    bool first = true;
    while (more() && *p != '@') {
        std::string arg;
        if (takeText("$0")) {
            long long v;
            if (!number(v))
                return false;
            arg = std::to_string(v);
        } else if (takeText("$1")) {
            std::string inner;
            if (!embeddedSymbol(inner))
                return false;
            arg = "&" + inner;
        } else if (takeText("$$V") || takeText("$$Z")) {
            continue;
        } else if (takeText("$$T")) {
            arg = "std::nullptr_t";
        } else if (takeText("$$B")) {
            Type t;
            if (!type(t))
                return false;
            arg = t.kind == Type::Array ? t.element + t.dimensions : join(t, "");
        } else if (takeText("$$C")) {
            std::string cv;
            if (!storageQualifiers(cv))
                return false;
            Type t;
            if (!type(t))
                return false;
            arg = join(t, "") + cv;
        } else if (!listedType(arg)) {
            return false;
        }
        if (!first)
            out += ", ";
        out += arg;
        first = false;
        if (tooLong(out))
            return false;
    }
    if (!take('@'))
        return false;
    out += ">";
    return true;
}

bool Undecorator::templateName(std::string& out, bool rememberIt)
{
    // Names inside a template's arguments are numbered apart from the enclosing name.
    BackReferences outer = std::move(mRefs);
    mRefs = BackReferences();
    std::string name;
    Special special = Special::None;
    bool ok;
    if (more() && *p == '?')
        ok = (++p, operatorName(name, special)) && special == Special::None;
    else
        ok = simpleName(name);
    if (ok)
        remember(mRefs.names, name);
    std::string args;
    ok = ok && templateArgs(args);
    mRefs = std::move(outer);
    if (!ok)
        return false;
    out = name + args;
    if (rememberIt)
        remember(mRefs.names, out);
    return true;
}

bool Undecorator::fragment(std::string& out, bool rememberIt)
{
    Depth depth(*this);
    if (!depth.ok || !more())
        return false;
    if (*p >= '0' && *p <= '9') {
        const size_t index = size_t(*p++ - '0');
        if (index >= mRefs.names.size())
            return false;
        out = mRefs.names[index];
        return true;
    }
    if (takeText("?$"))
        return templateName(out, rememberIt);
    if (p + 1 < end && p[0] == '?' && p[1] == '?') {
        ++p;
        std::string inner;
        if (!embeddedSymbol(inner))
            return false;
        out = "`" + inner + "'";
        return true;
    }
    if (p + 1 < end && p[0] == '?' && p[1] >= '0' && p[1] <= '9') {
        ++p;
        long long scope;
        if (!number(scope))
            return false;
        out = "`" + std::to_string(scope) + "'";
        return true;
    }
    if (takeText("?A")) {
        // An anonymous namespace carries its unique tag up to "@".
        std::string tag;
        if (!simpleName(tag))
            return false;
        out = "`anonymous namespace'";
        remember(mRefs.names, out);
        return true;
    }
    if (*p == '?')
        return false;
    if (!simpleName(out))
        return false;
    if (rememberIt)
        remember(mRefs.names, out);
    return true;
}

bool Undecorator::operatorName(std::string& out, Special& special)
{
    struct Code {
        const char* code;
        const char* text;
        Special special;
    };
    static const Code kCodes[] = {
        {"0", "", Special::Constructor},  {"1", "", Special::Destructor},
        {"2", "operator new", Special::None}, {"3", "operator delete", Special::None},
        {"4", "operator=", Special::None},  {"5", "operator>>", Special::None},
        {"6", "operator<<", Special::None}, {"7", "operator!", Special::None},
        {"8", "operator==", Special::None}, {"9", "operator!=", Special::None},
        {"A", "operator[]", Special::None}, {"B", "operator", Special::Conversion},
        {"C", "operator->", Special::None}, {"D", "operator*", Special::None},
        {"E", "operator++", Special::None}, {"F", "operator--", Special::None},
        {"G", "operator-", Special::None},  {"H", "operator+", Special::None},
        {"I", "operator&", Special::None},  {"J", "operator->*", Special::None},
        {"K", "operator/", Special::None},  {"L", "operator%", Special::None},
        {"M", "operator<", Special::None},  {"N", "operator<=", Special::None},
        {"O", "operator>", Special::None},  {"P", "operator>=", Special::None},
        {"Q", "operator,", Special::None},  {"R", "operator()", Special::None},
        {"S", "operator~", Special::None},  {"T", "operator^", Special::None},
        {"U", "operator|", Special::None},  {"V", "operator&&", Special::None},
        {"W", "operator||", Special::None}, {"X", "operator*=", Special::None},
        {"Y", "operator+=", Special::None}, {"Z", "operator-=", Special::None},
        {"_0", "operator/=", Special::None}, {"_1", "operator%=", Special::None},
        {"_2", "operator>>=", Special::None}, {"_3", "operator<<=", Special::None},
        {"_4", "operator&=", Special::None}, {"_5", "operator|=", Special::None},
        {"_6", "operator^=", Special::None}, {"_7", "`vftable'", Special::VfTable},
        {"_8", "`vbtable'", Special::VbTable}, {"_9", "`vcall'", Special::VCall},
        {"_E", "`vector deleting dtor'", Special::None},
        {"_R2", "`RTTI Base Class Array'", Special::Rtti}, {"_R3", "`RTTI Class Hierarchy Descriptor'", Special::Rtti},
        {"_R4", "`RTTI Complete Object Locator'", Special::VfTable},
        {"_G", "`scalar deleting dtor'", Special::None}, {"_U", "operator new[]", Special::None},
        {"_V", "operator delete[]", Special::None},
    };
    if (takeText("_R1")) {
        long long values[4];
        for (long long& value : values)
            if (!number(value))
                return false;
        out = "`RTTI Base Class Descriptor at (" + std::to_string(values[0]) + ", " + std::to_string(values[1]) + ", "
              + std::to_string(values[2]) + ", " + std::to_string(values[3]) + ")'";
        special = Special::Rtti;
        return true;
    }
    for (const Code& code : kCodes) {
        if (takeText(code.code)) {
            out = code.text;
            special = code.special;
            return true;
        }
    }
    return false;
}

bool Undecorator::scopes(std::string& out, std::string* lastScope)
{
    std::vector<std::string> parts;
    while (more() && *p != '@') {
        std::string part;
        if (!fragment(part, true))
            return false;
        parts.push_back(part);
    }
    if (!take('@'))
        return false;
    if (lastScope && !parts.empty())
        *lastScope = parts.front();
    out.clear();
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        out += *it;
        out += "::";
    }
    return !tooLong(out);
}

bool Undecorator::qualifiedName(std::string& out, Special* special, std::string* lastScope)
{
    Depth depth(*this);
    if (!depth.ok)
        return false;
    std::string first;
    Special kind = Special::None;
    if (special && more() && *p == '?' && (p + 1 >= end || p[1] != '$')) {
        ++p;
        if (!operatorName(first, kind))
            return false;
    } else if (special && takeText("?$")) {
        if (!templateName(first, false))
            return false;
    } else if (!fragment(first, true)) {
        return false;
    }
    std::string scope, owner;
    if (!scopes(scope, &owner))
        return false;
    if (kind == Special::Constructor || kind == Special::Destructor) {
        const size_t angle = owner.find('<');
        first = (kind == Special::Destructor ? "~" : "") + owner.substr(0, angle);
    }
    if (special)
        *special = kind;
    out = scope + first;
    if (lastScope)
        *lastScope = owner;
    return !tooLong(out);
}

bool Undecorator::storageQualifiers(std::string& out)
{
    while (take('E') || take('I') || take('F')) {
    }
    if (!more())
        return false;
    switch (*p++) {
    case 'A': out = ""; return true;
    case 'B': out = " const"; return true;
    case 'C': out = " volatile"; return true;
    case 'D': out = " const volatile"; return true;
    default: return false;
    }
}

bool Undecorator::convention(std::string& out)
{
    if (!more())
        return false;
    switch (*p++) {
    case 'A': case 'B': out = "__cdecl"; return true;
    case 'C': case 'D': out = "__pascal"; return true;
    case 'E': case 'F': out = "__thiscall"; return true;
    case 'G': case 'H': out = "__stdcall"; return true;
    case 'I': case 'J': out = "__fastcall"; return true;
    case 'M': case 'N': out = "__clrcall"; return true;
    case 'Q': out = "__vectorcall"; return true;
    default: return false;
    }
}

bool Undecorator::classType(Type& out, const char* keyword)
{
    std::string name;
    if (!qualifiedName(name, nullptr, nullptr))
        return false;
    out.left = std::string(keyword) + name;
    return true;
}

// A parameter or template-argument type: a back-reference digit, or a type that becomes one when
// its code is longer than one character.
bool Undecorator::listedType(std::string& text)
{
    if (*p >= '0' && *p <= '9') {
        const size_t index = size_t(*p++ - '0');
        if (index >= mRefs.params.size())
            return false;
        text = mRefs.params[index];
        return true;
    }
    const char* start = p;
    Type t;
    if (!type(t))
        return false;
    text = join(t, "");
    if (p - start > 1)
        remember(mRefs.params, text);
    return true;
}

bool Undecorator::paramList(std::string& out)
{
    if (take('X')) {
        out = "void";
        return true;
    }
    out.clear();
    bool first = true;
    while (more() && *p != '@' && *p != 'Z') {
        std::string text;
        if (!listedType(text))
            return false;
        out += (first ? "" : ", ") + text;
        first = false;
        if (tooLong(out))
            return false;
    }
    if (take('Z')) {
        out += first ? "..." : ", ...";
        return true;
    }
    return take('@');
}

bool Undecorator::functionTail(std::string& params, std::string& conv, Type& returnType)
{
    if (!convention(conv))
        return false;
    if (!take('@')) {
        if (take('?')) {
            std::string cv;
            if (!storageQualifiers(cv))
                return false;
            if (!type(returnType))
                return false;
            returnType.left += cv;
        } else if (!type(returnType)) {
            return false;
        }
    }
    if (!paramList(params))
        return false;
    return take('Z');
}

bool Undecorator::pointer(Type& out, const char* symbol)
{
    std::string cvOfPointer;
    switch (symbol[0]) {
    case 'Q': cvOfPointer = "const"; break;
    case 'R': cvOfPointer = "volatile"; break;
    case 'S': cvOfPointer = "const volatile"; break;
    case 'B': cvOfPointer = "volatile"; break;
    default: break;
    }
    const char* sign = (symbol[0] == 'A' || symbol[0] == 'B') ? "&" : symbol[0] == 'O' ? "&&" : "*";
    while (take('E') || take('I') || take('F')) {
    }
    if (!more())
        return false;
    if (take('6')) {
        Type ret;
        std::string params, conv;
        if (!functionTail(params, conv, ret))
            return false;
        out.kind = Type::Pointer;
        out.left = join(ret, "") + " (" + conv + " " + sign + cvOfPointer;
        out.right = ")(" + params + ")";
        return true;
    }
    if (take('8')) {
        std::string owner;
        if (!qualifiedName(owner, nullptr, nullptr))
            return false;
        std::string thisCv;
        if (!storageQualifiers(thisCv))
            return false;
        Type ret;
        std::string params, conv;
        if (!functionTail(params, conv, ret))
            return false;
        out.kind = Type::Pointer;
        out.left = join(ret, "") + " (" + conv + " " + owner + "::" + sign + cvOfPointer;
        out.right = ")(" + params + ")" + thisCv;
        return true;
    }
    if (more() && *p >= 'Q' && *p <= 'T') {
        static const char* const kCv[] = {"", " const", " volatile", " const volatile"};
        const char* cv = kCv[*p++ - 'Q'];
        std::string owner;
        if (!qualifiedName(owner, nullptr, nullptr))
            return false;
        Type member;
        if (!type(member))
            return false;
        out.kind = Type::Pointer;
        out.left = join(member, "") + cv + " " + owner + "::" + sign + cvOfPointer;
        return true;
    }
    std::string cv;
    if (!storageQualifiers(cv))
        return false;
    Type pointee;
    if (!type(pointee))
        return false;
    out.kind = Type::Pointer;
    if (pointee.kind == Type::Array) {
        out.left = pointee.element + cv + " (" + sign + cvOfPointer;
        out.right = ")" + pointee.dimensions;
    } else {
        // A pointer pointee carries its own qualifiers in its code.
        out.left = pointee.left + (pointee.kind == Type::Pointer ? "" : cv);
        if (out.left.empty() || out.left.back() != '*')
            out.left += ' ';
        out.left += sign + cvOfPointer;
        out.right = pointee.right;
    }
    return true;
}

bool Undecorator::arrayType(Type& out)
{
    long long count;
    if (!number(count) || count <= 0 || count > 32)
        return false;
    std::string dims;
    for (long long i = 0; i < count; ++i) {
        long long dim;
        if (!number(dim))
            return false;
        dims += "[" + std::to_string(dim) + "]";
    }
    Type element;
    if (!type(element))
        return false;
    out.kind = Type::Array;
    out.element = join(element, "");
    out.dimensions = dims;
    out.left = out.element + " ";
    out.right = dims;
    return true;
}

bool Undecorator::type(Type& out)
{
    Depth depth(*this);
    if (!depth.ok || !more())
        return false;
    static const char* const kSimple[26] = {
        nullptr, nullptr, "signed char", "char", "unsigned char", "short", "unsigned short", "int",
        "unsigned int", "long", "unsigned long", nullptr, "float", "double", "long double", nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "void", nullptr, nullptr,
    };
    const char c = *p++;
    if (c >= 'A' && c <= 'Z' && kSimple[c - 'A']) {
        out.left = kSimple[c - 'A'];
        return true;
    }
    switch (c) {
    case '_': {
        if (!more())
            return false;
        switch (*p++) {
        case 'D': out.left = "__int8"; return true;
        case 'E': out.left = "unsigned __int8"; return true;
        case 'F': out.left = "__int16"; return true;
        case 'G': out.left = "unsigned __int16"; return true;
        case 'H': out.left = "__int32"; return true;
        case 'I': out.left = "unsigned __int32"; return true;
        case 'J': out.left = "__int64"; return true;
        case 'K': out.left = "unsigned __int64"; return true;
        case 'L': out.left = "__int128"; return true;
        case 'M': out.left = "unsigned __int128"; return true;
        case 'N': out.left = "bool"; return true;
        case 'Q': out.left = "char8_t"; return true;
        case 'S': out.left = "char16_t"; return true;
        case 'U': out.left = "char32_t"; return true;
        case 'W': out.left = "wchar_t"; return true;
        default: return false;
        }
    }
    case 'T': return classType(out, "union ");
    case 'U': return classType(out, "struct ");
    case 'V': return classType(out, "class ");
    case 'W':
        return take('4') && classType(out, "enum ");
    case 'P': case 'Q': case 'R': case 'S': case 'A': case 'B': {
        const char symbol[2] = {c, 0};
        return pointer(out, symbol);
    }
    case 'Y': return arrayType(out);
    case '$':
        if (takeText("$Q"))
            return pointer(out, "O");
        if (takeText("$R"))
            return pointer(out, "O");
        if (takeText("$T")) {
            out.left = "std::nullptr_t";
            return true;
        }
        return false;
    case '?': {
        std::string cv;
        if (!storageQualifiers(cv) || !type(out))
            return false;
        out.left += cv;
        return true;
    }
    default: return false;
    }
}

bool Undecorator::stringLiteral(std::string& out)
{
    // "??_C@_" width, length, checksum "@", then the (possibly cut) bytes up to "@".
    if (!more())
        return false;
    const char width = *p++;
    if (width != '0' && width != '1')
        return false;
    long long length;
    if (!number(length) || length < 0)
        return false;
    std::string checksum;
    if (!simpleName(checksum))
        return false;
    std::string bytes;
    while (more() && *p != '@') {
        char ch = *p++;
        if (ch != '?') {
            bytes += ch;
            continue;
        }
        if (!more())
            return false;
        const char e = *p++;
        if (e >= '0' && e <= '9') {
            static const char kSpecial[] = ",/\\:. \n\t'-";
            bytes += kSpecial[e - '0'];
        } else if (e >= 'a' && e <= 'z') {
            bytes += char(0xE1 + (e - 'a'));
        } else if (e >= 'A' && e <= 'Z') {
            bytes += char(0xC1 + (e - 'A'));
        } else if (e == '$') {
            if (end - p < 2 || p[0] < 'A' || p[0] > 'P' || p[1] < 'A' || p[1] > 'P')
                return false;
            bytes += char((p[0] - 'A') * 16 + (p[1] - 'A'));
            p += 2;
        } else {
            return false;
        }
    }
    if (!take('@') || more())
        return false;
    const size_t unit = width == '1' ? 2 : 1;
    bool terminated = false;
    std::string text = width == '1' ? "L\"" : "\"";
    for (size_t i = 0; i + unit <= bytes.size(); i += unit) {
        const unsigned value =
            unit == 2 ? (unsigned((unsigned char)bytes[i]) << 8) | (unsigned char)bytes[i + 1] : (unsigned char)bytes[i];
        if (value == 0 && i + unit == bytes.size()) {
            terminated = true;
            break;
        }
        switch (value) {
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        default:
            if (value >= 0x20 && value < 0x7F) {
                text += char(value);
            } else {
                char hex[12];
                std::snprintf(hex, sizeof hex, "\\x%02X", value);
                text += hex;
            }
        }
    }
    text += '"';
    if (!terminated)
        text += "...";
    out = text;
    return true;
}

bool Undecorator::encoding(const std::string& name, Special special, std::string& out)
{
    if (!more())
        return false;
    const char c = *p++;
    const bool showAccess = !(mFlags & UNDNAME_NO_ACCESS_SPECIFIERS);
    const bool showMemberType = !(mFlags & UNDNAME_NO_MEMBER_TYPE);
    const bool showThis = !(mFlags & (UNDNAME_NO_MS_THISTYPE | UNDNAME_NO_CV_THISTYPE));
    static const char* const kAccess[] = {"private: ", "protected: ", "public: "};

    if (c >= '0' && c <= '4') {
        Type t;
        std::string cv;
        if (!type(t) || !storageQualifiers(cv) || trailing())
            return false;
        std::string prefix;
        if (c <= '2') {
            if (showAccess)
                prefix += kAccess[c - '0'];
            if (showMemberType)
                prefix += "static ";
        }
        // A pointer variable's own qualifiers are in its pointer code; a declared name follows
        // a pointer sign directly.
        if (t.kind != Type::Pointer)
            t.left += cv;
        const bool afterSign = !t.left.empty() && (t.left.back() == '*' || t.left.back() == '&');
        out = prefix + (afterSign ? t.left + name + t.right : join(t, name));
        return true;
    }
    if (c == '6' || c == '7') {
        if (special != Special::VfTable && special != Special::VbTable)
            return false;
        std::string cv;
        if (!storageQualifiers(cv))
            return false;
        std::string forScopes;
        while (more() && *p != '@') {
            std::string base;
            if (!qualifiedName(base, nullptr, nullptr))
                return false;
            forScopes += (forScopes.empty() ? "{for `" : "s `") + base + "'";
        }
        if (!take('@') || trailing())
            return false;
        if (!forScopes.empty())
            forScopes += "}";
        out = (cv.empty() ? "" : cv.substr(1) + " ") + name + forScopes;
        return true;
    }
    if (c == '8' && special == Special::Rtti && !trailing()) {
        out = name;
        return true;
    }
    if (c == '$' && special == Special::VCall) {
        long long offset;
        std::string conv;
        if (!take('B') || !number(offset) || !take('A') || !convention(conv) || trailing())
            return false;
        out = "[thunk]: " + conv + " " + name + "{" + std::to_string(offset) + ", {flat}}";
        return true;
    }
    if (special == Special::VfTable || special == Special::VbTable || special == Special::Rtti
        || special == Special::VCall)
        return false;

    std::string prefix;
    bool member = false;
    bool isStatic = false;
    if (c == 'Y' || c == 'Z') {
        // a function outside any class
    } else if (c >= 'A' && c <= 'X') {
        const int access = (c - 'A') / 8;
        const int kind = (c - 'A') % 8 / 2;
        if (kind == 3)
            return false; // adjustor thunks are outside what the readers meet
        member = true;
        isStatic = kind == 1;
        if (showAccess)
            prefix += kAccess[access];
        if (showMemberType && kind == 1)
            prefix += "static ";
        if (showMemberType && kind == 2)
            prefix += "virtual ";
    } else {
        return false;
    }
    std::string thisQualifiers;
    if (member && !isStatic) {
        std::string refQualifier;
        for (;;) {
            if (take('E') || take('I') || take('F'))
                continue;
            if (take('G')) {
                refQualifier = " &";
                continue;
            }
            if (take('H')) {
                refQualifier = " &&";
                continue;
            }
            break;
        }
        std::string cv;
        if (!storageQualifiers(cv))
            return false;
        thisQualifiers = cv + refQualifier;
    }
    std::string conv, params;
    Type ret;
    const char* beforeReturn = p;
    if (!functionTail(params, conv, ret) || trailing())
        return false;
    const bool noReturn = beforeReturn + 1 < end && beforeReturn[1] == '@';
    std::string fullName = name;
    if (special == Special::Conversion)
        fullName += " " + join(ret, "");
    std::string declarator = conv + " " + fullName + "(" + params + ")";
    if (showThis)
        declarator += thisQualifiers;
    out = prefix + (noReturn ? declarator : join(ret, declarator));
    return !tooLong(out);
}

bool Undecorator::embeddedSymbol(std::string& out)
{
    Undecorator nested(p, end, mFlags, mDepth);
    if (!nested.symbol(out))
        return false;
    p = nested.p;
    return true;
}

bool Undecorator::symbol(std::string& out)
{
    Depth depth(*this);
    if (!depth.ok || !take('?'))
        return false;
    if (takeText("?_C@_"))
        return !mEmbedded && stringLiteral(out);
    if (takeText("?_R0")) {
        // A type descriptor names its type: "?" and the type, then "@8".
        Type described;
        std::string cv;
        if (!take('?') || !storageQualifiers(cv) || !type(described) || !takeText("@8") || trailing())
            return false;
        out = join(described, "") + cv + " `RTTI Type Descriptor'";
        return true;
    }
    std::string name;
    Special special = Special::None;
    if (!qualifiedName(name, &special, nullptr))
        return false;
    return encoding(name, special, out);
}

} // namespace

DWORD UnDecorateSymbolName(const char* name, char* output, DWORD size, DWORD flags)
{
    if (!name || !output || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    if (name[0] != '?') {
        text = name;
    } else {
        Undecorator undecorator(name, flags);
        if (!undecorator.symbol(text)) {
            output[0] = 0;
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    const size_t count = text.size() < size_t(size) - 1 ? text.size() : size_t(size) - 1;
    std::memcpy(output, text.data(), count);
    output[count] = 0;
    return DWORD(count);
}

} // namespace oslayer
