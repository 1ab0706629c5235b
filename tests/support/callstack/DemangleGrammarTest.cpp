// What names parse into and how they print: a table per area, each case a name and its text (or
// the status when it does not demangle).

#include "support/callstack/Demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Case {
    const char* name;
    const char* text; // nullptr: the name fails with `status`
    int status = 0;
};

void expectAll(const Case* begin, const Case* end)
{
    for (const Case* c = begin; c != end; ++c) {
        int status = 99;
        char* result = Yarro::Callstack::Demangle(c->name, nullptr, nullptr, &status);
        if (c->text) {
            EXPECT_EQ(status, 0) << c->name;
            EXPECT_STREQ(result, c->text) << c->name;
        } else {
            EXPECT_EQ(status, c->status) << c->name;
            EXPECT_EQ(result, nullptr) << c->name;
        }
        std::free(result);
    }
}

template <size_t N>
void expectAll(const Case (&cases)[N])
{
    expectAll(cases, cases + N);
}

} // namespace

TEST(DemangleGrammar, EncodingsNamesAndSpecialNames)
{
    const Case cases[] = {
        {"_Z1fv", "f()"},
        {"_Z1fi", "f()"}, // parameter lists print empty, whatever they hold
        {"_Z1fIiEvT_", "void f<int>()"},
        {"_ZNK1A1fEv", "A::f() const"},
        {"_ZNR1A1fEv", "A::f() &"},
        {"_ZNO1A1fEv", "A::f() &&"},
        {"_ZNVK1A1fEv", "A::f() const volatile"},
        {"_ZN1AC1Ev", "A::A()"},
        {"_ZN1AD0Ev", "A::~A()"},
        {"_ZN1AIiEC1Ev", "A<int>::A()"},
        {"_ZNSsC1Ev", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
        {"_ZNSiC1Ev", "std::istream::std::istream()"},
        {"_ZTv0_n12_N1A1fEv", "virtual thunk to A::f()"},
        {"_ZThn8_N1A1fEv", "non-virtual thunk to A::f()"},
        {"_ZTcv0_n12_h8_N1A1fEv", "covariant return thunk to A::f()"},
        {"_ZTC1B0_1A", "construction vtable for A-in-B"},
        {"_ZTV1A", "vtable for A"},
        {"_ZTT1A", "VTT for A"},
        {"_ZTI1A", "typeinfo for A"},
        {"_ZTS1A", "typeinfo name for A"},
        {"_ZGVZ1fvE1x", "guard variable for f()::x"},
        {"_ZGR1x", "reference temporary for x"},
        {"_ZZ1fvE1x_0", "f()::x"},
        {"_ZZ1fvE1x__12_", "f()::x"},
        {"_ZZ1fvE1x3", "f()::x"},
        {"_ZZ1fvEs", "f()::string literal"},
        // A const member function (a lambda's call operator) named inside a local name: its
        // qualifiers follow the parameter list there too.
        {"_ZZ1fvENK3$_0clEv", "f()::$_0::operator()() const"},
        {"_ZZN1A1gEvENKR1B1hEv", "A::g()::B::h() const &"},
        {"_ZZ1fvENK3$_0cvPFivEEv", "f()::$_0::operator int (*)()() const"},
        {"_Z1fv.part.0", "f() (.part.0)"},
        {"_ZN1AcvT_IiEEv", "A::operator int<int>()"},
        {"_Z1fIiEvT0_", "void f<int>()"}, // the first parameter is never checked
        {"_Z1fIiEvT_T0_", nullptr, -2},
        {"_ZN3FooIiEcvT_IcEEv", "Foo<int>::operator int<char>()"},
        {"_ZNSt6vectorIiSaIiEE9push_backERKi", "std::vector<int, std::allocator<int> >::push_back()"},
        {"_ZN12_GLOBAL__N_11AE", "(anonymous namespace)::A"},
        {"_ZN10_GLOBAL__N1AE", "(anonymous namespace)::A"},
        {"_ZN8_GLOBAL_1AE", "_GLOBAL_::A"},
        {"_ZN1A1BE", "A::B"},
        {"_ZN1AUt_E", nullptr, -2}, // an unnamed type inside a nested name
        {"_ZUt_", nullptr, 1},
        {"_ZUl_", nullptr, 1},
        {"_ZZ1fvEd_1x", nullptr, 1},
        {"_Z1fIXsZfp_EEvv", nullptr, 1},
        {"_Z1fILe1EEvv", nullptr, -2},
        {"_ZN1A1fB5cxx11Ev", nullptr, -2},
        {"_ZS0_", nullptr, -2},
        {"1AIDpEE", nullptr, -2}, // "Dp" before something that is no type
        {"_Z1fSt", nullptr, -2},
    };
    expectAll(cases);
}

TEST(DemangleGrammar, TypesAndDeclarators)
{
    const Case cases[] = {
        {"v", "void"}, {"w", "wchar_t"}, {"b", "bool"}, {"c", "char"}, {"a", "signed char"},
        {"h", "unsigned char"}, {"s", "short"}, {"t", "unsigned short"}, {"i", "int"}, {"j", "unsigned int"},
        {"l", "long"}, {"m", "unsigned long"}, {"x", "long long"}, {"y", "unsigned long long"},
        {"n", "__int128"}, {"o", "unsigned __int128"}, {"f", "float"}, {"d", "double"}, {"e", "long double"},
        {"z", "..."}, {"Da", "auto"}, {"Dd", "decimal64"}, {"De", "decimal128"}, {"Df", "decimal32"},
        {"Dh", "decimal16"}, {"Di", "char32_t"}, {"Ds", "char16_t"}, {"Dn", "std::nullptr_t"},
        {"g", nullptr, -2}, {"Du", nullptr, -2},
        {"Ki", "int const"},
        {"VKi", "int const volatile"},
        {"PKc", "char const*"},
        {"PPi", "int**"},
        {"Ri", "int&"},
        {"Oi", "int&&"},
        {"Cd", "double complex"},
        {"Gd", "double imaginary"},
        {"PA10_i", "int (*) [10]"},
        {"A_i", "int []"},
        {"A3_A5_i", "int [5] [3]"},
        {"PA3_A5_i", "int (*) [3][5]"},
        {"PA5_PA3_i", "int (* (*) [5]) [3]"},
        {"A3_Ki", "int const [3]"},
        {"RA3_i", "int (&) [3]"},
        {"M1Ai", "intA::*"},
        {"M1AFvvE", "void (A::*)()"},
        {"M1AKFvvE", "void (A::*)() const"},
        {"FvvE", "void ()"},
        {"PFvvE", "void (*)()"},
        {"RFvvE", "void (&)()"},
        {"KFvvE", "void ()() const"},
        {"U3fooFvvE", "void ()() foo"},
        {"U3fooi", "int foo"},
        {"Dv4_f", "float vector[4]"},
        {"Dv4_p", "pixel vector[4]"},
        {"_Z1fIiEPFivEv", "int (*f<int>())()"},
        {"_Z1fIiEPA3_iv", "int (* f<int>()) [3]"},
        {"_Z1fIiEM1AFivEv", "int (A::*)()f<int>()"},
        // Without a name the space after the return type stays, pointer to function or not.
        {"FPFivEvE", "int (* ())()"},
        {"_ZTIFOPFivEvE", "typeinfo for int (*&& ())()"},
        {"St6vectorIiSaIiEE", "std::vector<int, std::allocator<int> >"},
        {"1AIS_E", "A<A>"}, // the template name is a candidate before its arguments
        {"1AIN1B1CES0_E", "A<B::C, B>"},
        {"1AIN1B1CES2_E", nullptr, -2}, // one past the table
        {"1AIJEE", "A<>"},
        {"1AIvE", "A<void>"},
        {"1AIEE", nullptr, -2},
        {"1AIE", "A<>"},
        {"1AI1BIiEE", "A<B<int> >"},
        {"1AI1BIKiEE", "A<B<int const> >"},
        {"1AIKiE", "A<int const>"},
        {"1AI1BIiEKS1_E", "A<B<int>, B<int> const>"},
        // through a substitution, the two kinds that print whole apart print their parts
        {"1AIFvvES0_E", "A<void (), void ()()>"},
        {"1AIA3_A5_iS1_E", "A<int [5] [3], int [3][5]>"},
    };
    expectAll(cases);
}

TEST(DemangleGrammar, LiteralsAndPacks)
{
    const Case cases[] = {
        {"_Z1fILb1ELb0EEvv", "void f<true, false>()"},
        {"_Z1fILa5ELan5EEvv", "void f<(signed char)5, (signed char)-5>()"},
        {"_Z1fILc97ELcn1EEvv", "void f<(char)97, (char)-1>()"},
        {"_Z1fILhn5EEvv", "void f<(unsigned char)n5>()"},
        {"_Z1fILi5ELin5EEvv", "void f<5, -5>()"},
        {"_Z1fILj5ELjn5EEvv", "void f<5u, n5u>()"},
        {"_Z1fILln5EEvv", "void f<-5l>()"},
        {"_Z1fILmn5EEvv", "void f<n5ul>()"},
        {"_Z1fILnn5EEvv", "void f<(__int128)-5>()"},
        {"_Z1fILon5EEvv", "void f<(unsigned __int128)n5>()"},
        {"_Z1fILsn5EEvv", "void f<(short)-5>()"},
        {"_Z1fILtn5EEvv", "void f<(unsigned short)n5>()"},
        {"_Z1fILwn5EEvv", "void f<(wchar_t)n5>()"},
        {"_Z1fILxn5EEvv", "void f<-5ll>()"},
        {"_Z1fILyn5EEvv", "void f<n5ull>()"},
        {"_Z1fIL1A5EEvv", "void f<(A)5>()"},
        {"_Z1fIL1AEEvv", "void f<A>()"},
        {"_Z1fILi01EEvv", "void f<(int)01>()"}, // not an integer literal, but a typed one
        {"_Z1fILf40490fdbEEvv", "void f<0x1.921fb6p+1f>()"},
        {"_Z1fILd400921fb54442d18EEvv", "void f<0x1.921fb54442d18p+1>()"},
        {"_Z1fIXadL_Z1gvEEEvv", "void f<&(g())>()"},
        {"_Z1fILZ1gvEEvv", "void f<g()>()"},
        {"_Z1fIJEEvDpT_", "void f<>()"},
        {"_Z1fIJiEEDTspT_Ev", "decltype(int) f<int>()"},
        {"_Z1fIJicdEEDTspT_Ev", "decltype(int, char, double) f<int, char, double>()"},
        {"_Z1fIJEEDTspT_Ev", "decltype() f<>()"},
        {"_Z1fIJicdEEDpPT_v", "int*, char*, double* f<int, char, double>()"},
        {"_Z1fIJiEEDpPT_v", "int* f<int>()"},
        {"_Z1fIJEEDpPT_v", "f<>()"},
        {"_Z1fIXsZT_EEvv", nullptr, -2}, // a parameter inside the argument that it names
    };
    expectAll(cases);
}

TEST(DemangleGrammar, OperatorsInNameAndExpressionForm)
{
    struct Operator {
        const char* code;
        const char* symbol;
    };
    const Operator binary[] = {
        {"aN", "&="}, {"aS", "="}, {"aa", "&&"}, {"an", "&"}, {"cm", ","}, {"dV", "/="}, {"dv", "/"},
        {"eO", "^="}, {"eo", "^"}, {"eq", "=="}, {"ge", ">="}, {"gt", ">"}, {"lS", "<<="}, {"le", "<="},
        {"ls", "<<"}, {"lt", "<"}, {"mI", "-="}, {"mL", "*="}, {"mi", "-"}, {"ml", "*"}, {"ne", "!="},
        {"oR", "|="}, {"oo", "||"}, {"or", "|"}, {"pL", "+="}, {"pl", "+"}, {"pm", "->*"}, {"pt", "->"},
        {"rM", "%="}, {"rS", ">>="}, {"rm", "%"}, {"rs", ">>"},
    };
    const Operator unary[] = {{"ad", "&"}, {"de", "*"}, {"co", "~"}, {"ng", "-"}, {"nt", "!"}, {"ps", "+"}};
    const Operator named[] = {
        {"pp", "++"}, {"mm", "--"}, {"qu", "?"}, {"st", " sizeof"}, {"sz", " sizeof"}, {"at", " alignof"},
        {"az", " alignof"}, {"nw", " new"}, {"na", " new[]"}, {"dl", " delete"}, {"da", " delete[]"},
        {"cl", "()"}, {"ix", "[]"},
    };
    auto check = [](const std::string& name, const std::string& text) {
        int status = 99;
        char* result = Yarro::Callstack::Demangle(name.c_str(), nullptr, nullptr, &status);
        EXPECT_EQ(status, 0) << name;
        EXPECT_EQ(result ? std::string(result) : std::string("(null)"), text) << name;
        std::free(result);
    };
    for (const Operator& op : binary) {
        check(std::string("_ZN1A") + op.code + "Ev", std::string("A::operator") + op.symbol + "()");
        if (std::string(op.code) == "pt")
            continue; // "pt" in an expression is member access
        const std::string expression = std::string(op.code) == "gt"
                                           ? "((1) > (2))"
                                           : std::string("(1) ") + op.symbol + " (2)";
        check(std::string("_Z1fIX") + op.code + "Li1ELi2EEEvv", "void f<" + expression + ">()");
    }
    for (const Operator& op : unary) {
        check(std::string("_ZN1A") + op.code + "Ev", std::string("A::operator") + op.symbol + "()");
        check(std::string("_Z1fIX") + op.code + "Li1EEEvv", std::string("void f<") + op.symbol + "(1)>()");
    }
    for (const Operator& op : named)
        check(std::string("_ZN1A") + op.code + "Ev", std::string("A::operator") + op.symbol + "()");
    check("_ZN1AcviEv", "A::operator int()");

    const Case expressions[] = {
        {"_Z1fIiEDTpp_Li1EEv", "decltype(++(1)) f<int>()"},
        {"_Z1fIiEDTppLi1EEv", "decltype((1)++) f<int>()"},
        {"_Z1fIiEDTmm_Li1EEv", "decltype(--(1)) f<int>()"},
        {"_Z1fIiEDTmmLi1EEv", "decltype((1)--) f<int>()"},
        {"_Z1fIiEDTquLi1ELi2ELi3EEv", "decltype((1) ? (2) : (3)) f<int>()"},
        {"_Z1fIiEDTstT_Ev", "decltype(sizeof (int)) f<int>()"},
        {"_Z1fIiEDTszLi1EEv", "decltype(sizeof (1)) f<int>()"},
        {"_Z1fIiEDTatT_Ev", "decltype(alignof (int)) f<int>()"},
        {"_Z1fIiEDTazLi1EEv", "decltype(alignof (1)) f<int>()"},
        {"_Z1fIiEDTcvT_Li1EEv", "decltype((int)(1)) f<int>()"},
        {"_Z1fIiEDTcvT__Li1ELi2EEEv", "decltype((int)(1, 2)) f<int>()"},
        {"_Z1fIiEDTnw_T_EEv", "decltype(new int) f<int>()"},
        {"_Z1fIiEDTgsnwLi1E_T_piLi2EEEv", "decltype(::new(1) int(2)) f<int>()"},
        {"_Z1fIiEDTna_T_EEv", "decltype(new[] int) f<int>()"},
        {"_Z1fIXnw_iEEEvv", "void f<new int>()"}, // the new-expression's "E", then the argument's
        {"_Z1fIiEDTdlLi1EEv", "decltype(delete 1) f<int>()"},
        {"_Z1fIiEDTgsdaLi1EEv", "decltype(::delete[] 1) f<int>()"},
        {"_Z1fIiEDTclL_Z1gvELi1EEEv", "decltype(g()(1)) f<int>()"},
        {"_Z1fIiEDTscT_Li1EEv", "decltype(static_cast<int>(1)) f<int>()"},
        {"_Z1fIiEDTccT_Li1EEv", "decltype(const_cast<int>(1)) f<int>()"},
        {"_Z1fIiEDTdcT_Li1EEv", "decltype(dynamic_cast<int>(1)) f<int>()"},
        {"_Z1fIiEDTrcT_Li1EEv", "decltype(reinterpret_cast<int>(1)) f<int>()"},
        {"_Z1fIiEDTteLi1EEv", "decltype(typeid(1)) f<int>()"},
        {"_Z1fIiEDTtiT_Ev", "decltype(typeid(int)) f<int>()"},
        {"_Z1fIiEDTtwLi1EEv", "decltype(throw 1) f<int>()"},
        {"_Z1fIiEDTtrEv", "decltype(throw) f<int>()"},
        {"_Z1fIiEDTdtL_Z1gvE1xEv", "decltype(g().x) f<int>()"},
        {"_Z1fIiEDTptL_Z1gvE1xEv", "decltype(g()->x) f<int>()"},
        {"_Z1fIiEDTdsL_Z1gvEL_Z1hvEEv", "decltype(g().*h()) f<int>()"},
        {"_Z1fIiEDTsZT_Ev", "decltype(sizeof...(int)) f<int>()"},
        {"_Z1fIiEDTsrT_1xEv", "decltype(int::x) f<int>()"},
        {"_Z1fIiEDTsr1A1BE1xEv", "decltype(A::B::x) f<int>()"},
        {"_Z1fIiEDTgssr1AE1xEv", "decltype(::A::x) f<int>()"},
        {"_Z1fIiEDTsrNT_1AE1xEv", "decltype(int::A::x) f<int>()"},
        {"_Z1fIiEDTdn1AEv", "decltype(~A) f<int>()"},
        {"_Z1fIiEDTonplEv", "decltype(operator+) f<int>()"},
        {"_Z1fIiEDTon3fooEv", nullptr, -2},
        {"_Z1fIiEDTfp_Ev", nullptr, 1},
    };
    expectAll(expressions);
}
