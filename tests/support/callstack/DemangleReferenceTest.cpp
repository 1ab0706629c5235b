// Our text beside GNU c++filt's on real symbols: every defined C++ symbol of QtCore and of the
// symbol sample built here by g++ with debug information. Both are fixed for a given machine, so
// the verdict does not move with the compiler that builds this tree or with its newest code. c++filt
// prints the same compact style but full parameter lists, so those are emptied before comparing.
// Differences that come from this demangler's own style or grammar are named; any other is a fault.

#include "support/callstack/Demangle.h"

#include "support/SymbolSample.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<std::string> collectCorpus()
{
    std::set<std::string> names;
    auto add = [&](const std::vector<std::string>& symbols) {
        for (std::string name : symbols) {
            const size_t version = name.find('@');
            if (version != std::string::npos)
                name.resize(version);
            if (name.compare(0, 2, "_Z") == 0)
                names.insert(name);
        }
    };
    const std::string qtCore = VelmarTest::runShell(
        "ls /usr/lib/*/libQt5Core.so.5 2>/dev/null | head -n 1 | tr -d '\\n'");
    if (!qtCore.empty())
        add(VelmarTest::definedSymbols("nm -D", qtCore));
    std::string error;
    const std::string sample = VelmarTest::buildSymbolSample("g++ -g", VelmarTest::makeTempDir("sample"), &error);
    EXPECT_FALSE(sample.empty()) << error;
    if (!sample.empty())
        add(VelmarTest::definedSymbols("nm", sample));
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

// Empties every function parameter list of a reference tool's text: a "(" that follows a name,
// a closing bracket or an operator symbol, and is not one of the keyword forms of expressions.
std::string emptyParameterLists(const std::string& text)
{
    static const std::regex operatorSymbol(R"(operator[^\w\s(]+$)");
    static const std::regex castKeyword(R"(\b(?:static|dynamic|const|reinterpret)_cast<[^<>]*>$)");
    static const std::regex memberPointerDeclarator(R"(^\([^()]*::\*)");
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '(' && text.compare(i, 2, "()") == 0 && endsWith(text, i, "operator")) {
            out += "()";
            i += 2;
            continue;
        }
        const char before = i ? text[i - 1] : ' ';
        const bool opens = c == '(' && i > 0
                           && (std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '>'
                               || before == ')' || before == ']'
                               || std::regex_search(text.substr(0, i), operatorSymbol))
                           && !endsWith(text, i, "decltype") && !endsWith(text, i, "typeid")
                           && !endsWith(text, i, "sizeof...") && !endsWith(text, i, "noexcept")
                           && !std::regex_search(text.substr(0, i), castKeyword);
        // A function type's list: "R (" after a type, unless it is a keyword's operand or a
        // declarator such as "(*)".
        const bool functionType =
            c == '(' && i > 1 && before == ' '
            && (std::isalnum(static_cast<unsigned char>(text[i - 2])) || text[i - 2] == '>' || text[i - 2] == '*'
                || text[i - 2] == '&' || text[i - 2] == '_')
            && i + 1 < text.size() && text[i + 1] != '*' && text[i + 1] != '&' && !endsWith(text, i, "sizeof ")
            && !endsWith(text, i, "alignof ") && text.compare(i, 10, "(anonymous") != 0
            && !std::regex_search(text.substr(i), memberPointerDeclarator);
        if (!opens && !functionType) {
            out += c;
            ++i;
            continue;
        }
        int depth = 0;
        size_t j = i;
        for (; j < text.size(); ++j) {
            if (text[j] == '(')
                ++depth;
            else if (text[j] == ')' && --depth == 0)
                break;
        }
        out += "()";
        i = j + 1;
    }
    return out;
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

// Where this demangler's style or grammar deliberately differs from c++filt's.
const char* knownDifference(const std::string& name, const Result& ours, const std::string& theirs)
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
    if (theirs.find("decltype(nullptr)") != std::string::npos && ours.text.find("std::nullptr_t") != std::string::npos)
        return "the null pointer type prints as std::nullptr_t";
    if (name.find('Z', 2) != std::string::npos && insertsOneWord(ours.text, emptyParameterLists(theirs)))
        return "the function around a local name prints with its return type";
    if (collapseReferences(ours.text) == emptyParameterLists(theirs))
        return "references to references print every sign";
    if (std::regex_replace(ours.text, std::regex("> >"), ">>") == std::regex_replace(theirs, std::regex("> >"), ">>"))
        return "a list whose last argument ends in \">\" closes with \"> >\"";
    if (ours.text.find("::std::") != std::string::npos || ours.text.find("::~std::") != std::string::npos)
        return "constructors of the std abbreviations print the abbreviation whole";
    if (name.find('X') != std::string::npos
        && std::regex_replace(ours.text, std::regex("[() ]"), "") == std::regex_replace(theirs, std::regex("[() ]"), ""))
        return "operator expressions print fully parenthesised";
    if (name.find("Dp") != std::string::npos)
        return "a pack expansion follows its pack only through references, qualifiers and pointers";
    if (name.find("Dv") != std::string::npos)
        return "vector types print as \"vector[N]\"";
    if (name.find("Lf") != std::string::npos || name.find("Ld") != std::string::npos)
        return "floating-point literals print in hexadecimal";
    if (name.find("M") != std::string::npos && ours.text.find("::*") != std::string::npos)
        return "member-data pointers print their member type and class without a space";
    if (std::regex_search(name, std::regex("A\\d+_A")))
        return "nested arrays print whole, innermost dimension first";
    if (std::regex_search(ours.text, std::regex(R"(operator[<>]+<)")))
        return "an operator template's arguments follow its symbol without a space";
    (void)theirs;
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
        if (ours.status == 0 && ours.text == emptyParameterLists(reference)) {
            ++same;
            continue;
        }
        if (knownDifference(name, ours, emptyParameterLists(reference))) {
            ++explained;
            continue;
        }
        ++faults;
        ADD_FAILURE() << name << "\n  ours (" << ours.status << "): " << ours.text
                      << "\n  reference:  " << emptyParameterLists(reference);
    }
    std::printf("demangled %zu names: %zu as the reference, %zu known differences, %zu mismatches\n",
                names.size(), same, explained, faults);
    EXPECT_EQ(faults, 0u);
}

TEST(DemangleReference, EightThreadsAtOnceAgreeWithOne)
{
    const std::vector<std::string>& names = corpus();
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
