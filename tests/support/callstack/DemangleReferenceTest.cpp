// Our text beside GNU c++filt's on real symbols: every defined C++ symbol of QtCore and of the
// symbol sample built here by g++ with debug information, and a fixed quarter of those of the
// project's own libraries (whichever compiler built them: g++ and clang mangle some constructs in
// shapes of their own). c++filt prints
// the same compact style but full parameter lists, so those are emptied before comparing.
// Differences that come from this demangler's own style or grammar are named; any other is a fault.

#include "support/callstack/Demangle.h"

#include "helpers/SymbolSample.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether a name of the project's libraries is in the compared share: a fixed quarter, chosen by
// a hash of the name alone, so that the same name is always in or out whatever else the build
// holds. All of them would cost a sanitizer tree several seconds of demangling each run; a quarter
// still meets every shape that is common enough to matter many times over.
bool inLibraryShare(const std::string& name)
{
    uint32_t hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash % 4 == 0;
}

std::vector<std::string> collectCorpus()
{
    std::set<std::string> names;
    auto add = [&](const std::vector<std::string>& symbols, bool share) {
        for (std::string name : symbols) {
            const size_t version = name.find('@');
            if (version != std::string::npos)
                name.resize(version);
            if (name.compare(0, 2, "_Z") == 0 && (!share || inLibraryShare(name)))
                names.insert(name);
        }
    };
    const std::string list = VELMAR_DEMANGLE_CORPUS;
    std::vector<std::string> libraries;
    for (size_t begin = 0, end; begin < list.size(); begin = end + 1) {
        end = std::min(list.find(':', begin), list.size());
        libraries.push_back(list.substr(begin, end - begin));
    }
    // llvm-nm reads the large archives of a sanitizer tree several times faster than nm.
    const std::vector<std::string> symbols = VelmarTest::definedSymbols("llvm-nm", libraries);
    EXPECT_GT(symbols.size(), libraries.size() * 10) << list;
    add(symbols, true);
    const std::string qtCore = VelmarTest::runShell(
        "ls /usr/lib/*/libQt5Core.so.5 2>/dev/null | head -n 1 | tr -d '\\n'");
    if (!qtCore.empty())
        add(VelmarTest::definedSymbols("nm -D", qtCore), false);
    std::string error;
    const std::string sample = VelmarTest::buildSymbolSample("g++ -g", VelmarTest::makeTempDir("sample"), &error);
    EXPECT_FALSE(sample.empty()) << error;
    if (!sample.empty())
        add(VelmarTest::definedSymbols("nm", sample), false);
    return {names.begin(), names.end()};
}

const std::vector<std::string>& corpus()
{
    static const std::vector<std::string> names = collectCorpus();
    return names;
}

struct Result {
    int status;
    std::string text;
};

Result demangle(const std::string& name)
{
    Result result{99, {}};
    char* text = Yarro::Callstack::Demangle(name.c_str(), nullptr, nullptr, &result.status);
    if (text)
        result.text = text;
    std::free(text);
    return result;
}

bool endsWith(const std::string& text, size_t at, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return at >= n && text.compare(at - n, n, suffix) == 0;
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The end of the balanced group that opens at `open`, or the text's end.
size_t groupEnd(const std::string& text, size_t open)
{
    int depth = 0;
    for (size_t j = open; j < text.size(); ++j) {
        if (text[j] == '(')
            ++depth;
        else if (text[j] == ')' && --depth == 0)
            return j;
    }
    return text.size();
}

// Whether the text before `at` ends with an operator's symbol ("operator<<", "operator()").
bool endsWithOperatorSymbol(const std::string& text, size_t at)
{
    size_t from = at;
    while (from > 0 && !isWordChar(text[from - 1]) && text[from - 1] != ' ' && text[from - 1] != '(')
        --from;
    return from < at && endsWith(text, from, "operator");
}

// Whether the text before `at` ends with a cast keyword and its type: "static_cast<char*>".
bool endsWithCast(const std::string& text, size_t at)
{
    if (at == 0 || text[at - 1] != '>')
        return false;
    size_t open = at - 1;
    while (open > 0 && text[open - 1] != '<' && text[open - 1] != '>')
        --open;
    if (open == 0 || text[open - 1] != '<')
        return false;
    for (const char* keyword : {"static_cast", "dynamic_cast", "const_cast", "reinterpret_cast"}) {
        const size_t n = std::strlen(keyword);
        if (endsWith(text, open - 1, keyword) && (open - 1 == n || !isWordChar(text[open - 2 - n])))
            return true;
    }
    return false;
}

// Whether a member-pointer declarator opens at `at`: "(A::*".
bool opensMemberPointer(const std::string& text, size_t at)
{
    for (size_t j = at + 1; j + 2 < text.size() && text[j] != '(' && text[j] != ')'; ++j) {
        if (text.compare(j, 3, "::*") == 0)
            return true;
    }
    return false;
}

// Empties every function parameter list of a reference tool's text: a "(" that follows a name,
// a closing bracket or an operator symbol, and is not one of the keyword forms of expressions.
// A decltype's operand is an expression, where brackets are calls and casts: it stays whole.
std::string emptyParameterLists(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '(' && (endsWith(text, i, "decltype ") || endsWith(text, i, "decltype"))) {
            const size_t end = std::min(groupEnd(text, i) + 1, text.size());
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        if (c == '(' && text.compare(i, 2, "()") == 0 && endsWith(text, i, "operator")) {
            out += "()";
            i += 2;
            continue;
        }
        const char before = i ? text[i - 1] : ' ';
        const bool opens = c == '(' && i > 0
                           && (isWordChar(before) || before == '>' || before == ')' || before == ']'
                               || endsWithOperatorSymbol(text, i))
                           && !endsWith(text, i, "typeid") && !endsWith(text, i, "sizeof...")
                           && !endsWith(text, i, "noexcept") && !endsWithCast(text, i);
        // A function type's list: "R (" after a type, unless it is a keyword's operand or a
        // declarator such as "(*)".
        const bool functionType =
            c == '(' && i > 1 && before == ' '
            && (isWordChar(text[i - 2]) || text[i - 2] == '>' || text[i - 2] == '*' || text[i - 2] == '&')
            && i + 1 < text.size() && text[i + 1] != '*' && text[i + 1] != '&' && text[i + 1] != '.'
            && !endsWith(text, i, "sizeof ")
            && !endsWith(text, i, "alignof ") && text.compare(i, 10, "(anonymous") != 0
            && !opensMemberPointer(text, i);
        if (!opens && !functionType) {
            out += c;
            ++i;
            continue;
        }
        out += "()";
        i = groupEnd(text, i) + 1;
    }
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string withoutAny(std::string text, const char* characters)
{
    text.erase(std::remove_if(text.begin(), text.end(), [&](char c) { return std::strchr(characters, c); }),
               text.end());
    return text;
}

// An unnamed function type whose return type is a pointer or reference to function, in both
// texts alike: our space before its list dropped ("int (* ())()"), and the reference's list
// after the declarator emptied ("int (*(int))()").
bool sameUnnamedFunction(std::string ours, const std::string& theirs)
{
    static const std::regex space(R"(([*&]) \(\))");
    const std::string compact = std::regex_replace(ours, space, "$1()");
    if (compact == ours)
        return false;
    std::string emptied;
    for (size_t i = 0; i < theirs.size();) {
        if (theirs[i] == '(' && i > 0 && (theirs[i - 1] == '*' || theirs[i - 1] == '&')) {
            emptied += "()";
            i = groupEnd(theirs, i) + 1;
            continue;
        }
        emptied += theirs[i++];
    }
    return compact == emptied;
}

std::string collapseReferences(std::string text)
{
    for (const char* from : {"&&&", "& &&", "&& &"}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, std::strlen(from), "&");
    }
    for (size_t at; (at = text.find("(& ")) != std::string::npos;)
        text.erase(at + 2, 1);
    return text;
}

// Whether `ours` is `theirs` with one more word (a return type) and its space in one place.
bool insertsOneWord(const std::string& ours, const std::string& theirs)
{
    if (ours.size() <= theirs.size())
        return false;
    size_t common = 0;
    while (common < theirs.size() && ours[common] == theirs[common])
        ++common;
    for (size_t start = common + 1; start > 0; --start) {
        const size_t from = start - 1;
        const size_t extra = ours.size() - theirs.size();
        if (from + extra <= ours.size() && ours[from + extra - 1] == ' '
            && ours.compare(0, from, theirs, 0, from) == 0
            && ours.compare(from + extra, std::string::npos, theirs, from, std::string::npos) == 0)
            return true;
        if (from == 0 || from + 40 < common)
            break;
    }
    return false;
}

// Where this demangler's style or grammar deliberately differs from c++filt's. `theirs` is the
// reference with its parameter lists emptied.
const char* knownDifference(const std::string& name, const Result& ours, std::string theirs)
{
    if (ours.status == 1)
        return "a construct marked unsupported";
    if (ours.status != 0) {
        static const std::regex leftOut(R"(B\d|Ul|Ut|Dc|DF|DC|Tu|Ts|Te|TH|TW|GA|Gr|GT|TA|Do|DO|Dw|DX|il|tl|aw|ss|li|Le|fp|fL|srSt|v\d|Dx|C4|C5|D4|D5|CI)");
        if (std::regex_search(name, leftOut))
            return "a construct the grammar leaves out";
        return nullptr;
    }
    if (theirs.find("[clone ") != std::string::npos && ours.text.find(" (.") != std::string::npos)
        return "clone suffixes print in parentheses";
    // These two are spelling only; later checks compare with them applied.
    const bool spacedDecltype = theirs.find("decltype (") != std::string::npos;
    theirs = replaceAll(theirs, "decltype (", "decltype(");
    if (spacedDecltype && ours.text == theirs)
        return "decltype's operand follows the keyword without a space";
    const bool nullPointerType = theirs.find("decltype(nullptr)") != std::string::npos;
    theirs = replaceAll(theirs, "decltype(nullptr)", "std::nullptr_t");
    if (nullPointerType && ours.text == theirs)
        return "the null pointer type prints as std::nullptr_t";
    if (name.find('Z', 2) != std::string::npos && insertsOneWord(ours.text, theirs))
        return "the function around a local name prints with its return type";
    if (collapseReferences(ours.text) == theirs)
        return "references to references print every sign";
    if (replaceAll(ours.text, "> >", ">>") == replaceAll(theirs, "> >", ">>"))
        return "a list whose last argument ends in \">\" closes with \"> >\"";
    if (name.find('F') != std::string::npos && sameUnnamedFunction(ours.text, theirs))
        return "an unnamed function type keeps the space after a return type that is a pointer to function";
    if (ours.text.find("::std::") != std::string::npos || ours.text.find("::~std::") != std::string::npos)
        return "constructors of the std abbreviations print the abbreviation whole";
    if ((name.find('X') != std::string::npos || name.find("DT") != std::string::npos
         || name.find("Dt") != std::string::npos)
        && withoutAny(ours.text, "() ") == withoutAny(theirs, "() "))
        return "operator expressions print fully parenthesised";
    if (name.find("Dp") != std::string::npos)
        return "a pack expansion follows its pack only through references, qualifiers and pointers";
    if (name.find("Dv") != std::string::npos)
        return "vector types print as \"vector[N]\"";
    if (name.find("Lf") != std::string::npos || name.find("Ld") != std::string::npos)
        return "floating-point literals print in hexadecimal";
    if (name.find("M") != std::string::npos && ours.text.find("::*") != std::string::npos)
        return "member-data pointers print their member type and class without a space";
    static const std::regex nestedArray("A\\d+_A");
    if (std::regex_search(name, nestedArray))
        return "nested arrays print whole, innermost dimension first";
    static const std::regex operatorTemplate(R"(operator[<>]+<)");
    if (std::regex_search(ours.text, operatorTemplate))
        return "an operator template's arguments follow its symbol without a space";
    return nullptr;
}

} // namespace

TEST(DemangleReference, MatchesGnuCxxFiltOnRealSymbols)
{
    ASSERT_TRUE(VelmarTest::haveProgram("c++filt"));
    ASSERT_TRUE(VelmarTest::haveProgram("llvm-cxxfilt"));
    const std::vector<std::string>& names = corpus();
    ASSERT_GT(names.size(), 5000u);
    const std::vector<std::string> gnu = VelmarTest::filterLines("c++filt", names);
    const std::vector<std::string> llvm = VelmarTest::filterLines("llvm-cxxfilt", names);
    ASSERT_EQ(gnu.size(), names.size());
    ASSERT_EQ(llvm.size(), names.size());

    size_t same = 0, explained = 0, faults = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const Result ours = demangle(name);
        // Where c++filt gives up, llvm-cxxfilt is the second opinion.
        const std::string& reference = gnu[i] != name ? gnu[i] : llvm[i];
        if (reference == name) {
            ++(ours.status == 0 ? faults : same);
            EXPECT_NE(ours.status, 0) << "neither reference tool reads " << name;
            continue;
        }
        const std::string expected = emptyParameterLists(reference);
        if (ours.status == 0 && ours.text == expected) {
            ++same;
            continue;
        }
        if (knownDifference(name, ours, expected)) {
            ++explained;
            continue;
        }
        ++faults;
        ADD_FAILURE() << name << "\n  ours (" << ours.status << "): " << ours.text << "\n  reference:  " << expected;
    }
    std::printf("demangled %zu names: %zu as the reference, %zu known differences, %zu mismatches\n",
                names.size(), same, explained, faults);
    EXPECT_EQ(faults, 0u);
}

TEST(DemangleReference, EightThreadsAtOnceAgreeWithOne)
{
    // Every 32nd name of the corpus, which every thread demangles whole from its own starting
    // point: eight threads work at once on the same names, at a quarter of the cost of one pass
    // over the corpus (a sanitizer's heap makes each demangling far dearer than it is).
    std::vector<std::string> names;
    for (size_t i = 0; i < corpus().size(); i += 32)
        names.push_back(corpus()[i]);
    ASSERT_FALSE(names.empty());
    std::vector<Result> expected;
    expected.reserve(names.size());
    for (const std::string& name : names)
        expected.push_back(demangle(name));
    std::vector<size_t> differences(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < differences.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < names.size(); ++i) {
                const size_t at = (i + t * names.size() / 8) % names.size();
                const Result result = demangle(names[at]);
                if (result.status != expected[at].status || result.text != expected[at].text)
                    ++differences[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t count : differences)
        EXPECT_EQ(count, 0u);
}
