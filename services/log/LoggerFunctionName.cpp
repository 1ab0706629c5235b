// The row's context is the qualified name of the logging function. The compiler gives its full
// signature (__PRETTY_FUNCTION__: "bool Velmar::Services::Logger::Init(const QString&, bool)");
// the name is cut out of it once per signature and kept for the process's life, so that a log
// statement pays only a look-up.
#include "services/log/Logger.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace Velmar {
namespace Services {

namespace {

bool isIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isOperatorSymbolChar(char c) { return c != 0 && std::strchr("+-*/%^&|~!=<>,", c) != nullptr; }

// Index of the bracket that closes the one at `open` ("(" or "<"), counting both kinds; npos
// when it is missing.
size_t closingBracket(const std::string& s, size_t open)
{
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(' || s[i] == '<')
            ++depth;
        else if ((s[i] == ')' || s[i] == '>') && --depth == 0)
            return i;
    }
    return std::string::npos;
}

bool isKeywordAt(const std::string& s, size_t i, const char* word)
{
    const size_t n = std::strlen(word);
    return s.compare(i, n, word) == 0 && (i == 0 || !isIdentifierChar(s[i - 1]))
        && (i + n >= s.size() || !isIdentifierChar(s[i + n]));
}

// After "operator": the index of the "(" that opens its parameter list ("operator()(",
// "operator<<(", "operator new[](", "operator std::vector<int>(").
size_t operatorParameterList(const std::string& s, size_t i)
{
    if (i < s.size() && s[i] == ' ')
        ++i;
    if (s.compare(i, 2, "()") == 0 || s.compare(i, 2, "[]") == 0)
        i += 2;
    else if (i < s.size() && isOperatorSymbolChar(s[i]))
        while (i < s.size() && isOperatorSymbolChar(s[i]))
            ++i;
    int angle = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '<')
            ++angle;
        else if (s[i] == '>' && angle > 0)
            --angle;
        else if (s[i] == '(' && angle == 0)
            return i;
    }
    return std::string::npos;
}

// One component of a signature, starting at `pos`: its name (the text after the return type,
// before the parameter list) goes to `name`; returns the index after its parameter list, or
// npos when there is none.
size_t nameBeforeParameters(const std::string& s, size_t pos, std::string& name)
{
    size_t nameStart = pos;
    int depth = 0; // template arguments and parentheses inside them
    for (size_t i = pos; i < s.size(); ++i) {
        const char c = s[i];
        if (depth == 0 && isKeywordAt(s, i, "operator")) {
            const size_t open = operatorParameterList(s, i + 8);
            if (open == std::string::npos)
                return open;
            name = s.substr(nameStart, open - nameStart);
            return closingBracket(s, open) + 1;
        }
        if (c == '<' || (c == '(' && depth > 0)) {
            ++depth;
        } else if ((c == '>' || c == ')') && depth > 0) {
            --depth;
        } else if (c == '(' && depth == 0) {
            if (s.compare(nameStart, i - nameStart, "decltype") == 0) {
                i = closingBracket(s, i); // "decltype(auto) f()": part of the return type
                if (i == std::string::npos)
                    return i;
            } else if (i > nameStart && (isIdentifierChar(s[i - 1]) || s[i - 1] == '>')) {
                name = s.substr(nameStart, i - nameStart);
                const size_t close = closingBracket(s, i);
                return close == std::string::npos ? close : close + 1;
            } else {
                nameStart = i + 1; // "void (* f(int))(double)": a grouping parenthesis
            }
        } else if (depth == 0 && (c == ' ' || c == '*' || c == '&')) {
            nameStart = i + 1;
        }
    }
    return std::string::npos;
}

// Clang writes what GCC writes as "{anonymous}::f()" and "f()::<lambda(int)>" as
// "(anonymous namespace)::f()" and "auto f()::(anonymous class)::operator()(int) const"; both
// compilers' forms give the same name.
void toGccForm(std::string& s)
{
    static const std::string anonymousNamespace = "(anonymous namespace)";
    for (size_t at = s.find(anonymousNamespace); at != std::string::npos; at = s.find(anonymousNamespace, at))
        s.replace(at, anonymousNamespace.size(), "{anonymous}");
    static const std::string lambdaCall = "(anonymous class)::operator()";
    for (size_t at = s.find(lambdaCall); at != std::string::npos; at = s.find(lambdaCall, at)) {
        const size_t open = at + lambdaCall.size();
        const size_t close = closingBracket(s, open);
        if (close == std::string::npos)
            return;
        size_t end = close + 1;
        if (s.compare(end, 6, " const") == 0)
            end += 6;
        s.replace(at, end - at, "<lambda" + s.substr(open, close + 1 - open) + ">");
    }
}

std::string qualifiedName(std::string s)
{
    toGccForm(s);
    // Template functions end in " [with T = int]" (GCC) or " [T = int]" (clang).
    const size_t with = s.rfind(" [");
    if (with != std::string::npos && s.back() == ']' && s.find(" = ", with) != std::string::npos)
        s.erase(with);

    // A lambda or a local class continues the enclosing function's name after "()::":
    // "ns::C::f()::<lambda(int)>" becomes "ns::C::f::<lambda>".
    std::string result;
    size_t pos = 0;
    for (;;) {
        if (s.compare(pos, 7, "<lambda") == 0) {
            const size_t close = closingBracket(s, pos);
            if (close == std::string::npos)
                return s;
            result += "<lambda>";
            pos = close + 1;
        } else {
            std::string name;
            const size_t after = nameBeforeParameters(s, pos, name);
            if (after == std::string::npos)
                return result.empty() ? s : result + s.substr(pos);
            result += name;
            pos = after;
        }
        if (s.compare(pos, 2, "::") != 0)
            return result;
        result += "::";
        pos += 2;
    }
}

} // namespace

const char* Logger::QualifiedFunctionName(const char* prettyFunction)
{
    static std::shared_mutex namesLock;
    // Nodes of an unordered_map never move, so the texts' pointers stay valid as it grows.
    static std::unordered_map<const char*, std::string> names;
    if (!prettyFunction)
        return nullptr;
    {
        std::shared_lock<std::shared_mutex> read(namesLock);
        const auto found = names.find(prettyFunction);
        if (found != names.end())
            return found->second.c_str();
    }
    std::unique_lock<std::shared_mutex> write(namesLock);
    const auto inserted = names.emplace(prettyFunction, std::string());
    if (inserted.second)
        inserted.first->second = qualifiedName(prettyFunction);
    return inserted.first->second.c_str();
}

} // namespace Services
} // namespace Velmar
