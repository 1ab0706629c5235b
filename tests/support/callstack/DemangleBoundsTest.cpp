// Names built to exhaust the stack, to loop, or to print without end are refused, never followed.

#include "support/callstack/Demangle.h"
#include "support/callstack/DemangleNode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace {

int statusOf(const std::string& name, std::string* text = nullptr)
{
    int status = 99;
    char* result = Yarro::Callstack::Demangle(name.c_str(), nullptr, nullptr, &status);
    if (text && result)
        *text = result;
    std::free(result);
    return status;
}

std::string substitution(int index)
{
    if (index == 0)
        return "S_";
    std::string digits;
    for (int id = index - 1;; id /= 36) {
        const int digit = id % 36;
        digits.insert(digits.begin(), char(digit < 10 ? '0' + digit : 'A' + digit - 10));
        if (id < 36)
            break;
    }
    return "S" + digits + "_";
}

// A<B<A, A>, B<B<A, A>, B<A, A> >, ...>: each argument names the one before it twice, through
// the substitution of that instance, so the text doubles with every step while the name grows by
// a few characters.
std::string doublingName(int steps)
{
    std::string name = "1AIJ1BIS_S_E";
    for (int step = 1; step < steps; ++step)
        name += substitution(1) + "I" + substitution(step + 1) + substitution(step + 1) + "E";
    return name + "EE";
}

} // namespace

TEST(DemangleBounds, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    EXPECT_EQ(statusOf(std::string(100000, 'P') + "i"), -2);
    EXPECT_EQ(statusOf("_Z1f" + std::string(100000, 'P') + "i"), -2);
    EXPECT_EQ(statusOf("1AI" + std::string(20000, 'X') + "E"), -2);
    std::string text;
    EXPECT_EQ(statusOf(std::string(100, 'P') + "i", &text), 0) << "real depths still parse";
    EXPECT_EQ(text, "int" + std::string(100, '*'));
}

TEST(DemangleBounds, ATemplateParameterInsideItsOwnArgumentIsRefused)
{
    EXPECT_EQ(statusOf("_Z1fIXsZT_EEvv"), -2);
    EXPECT_EQ(statusOf("_Z1fIPT_EvT_"), -2);
    EXPECT_EQ(statusOf("_Z1fIJPT_EEvv"), -2);
}

TEST(DemangleBounds, OutputThatDoublesPerSubstitutionStopsAtTheCap)
{
    // A few steps print normally; the text then doubles with every step, far past the cap.
    std::string text;
    ASSERT_EQ(statusOf(doublingName(2), &text), 0);
    EXPECT_EQ(text, "A<B<A, A>, B<B<A, A>, B<A, A> > >");
    int steps = 1;
    for (; steps < 64; ++steps) {
        const int status = statusOf(doublingName(steps), &text);
        if (status != 0) {
            EXPECT_EQ(status, -1) << doublingName(steps);
            break;
        }
        EXPECT_LE(text.size(), size_t(Yarro::Callstack::kDemangleMaxOutput));
    }
    EXPECT_LT(steps, 64) << "the cap was never reached";
    EXPECT_EQ(statusOf(doublingName(200)), -1);
}

TEST(DemangleBounds, LengthsAre64Bit)
{
    static_assert(std::is_same<decltype(Yarro::Callstack::DemangleNode::cachedLength), int64_t>::value,
                  "cached lengths are 64-bit");
    static_assert(sizeof(decltype(std::declval<Yarro::Callstack::DemangleNode&>().totalLength(
                      std::declval<Yarro::Callstack::DemanglePass&>()))) == 8,
                  "length results are 64-bit");
}
