// The calling contract: arguments, statuses, the caller's buffer and the one-block memory rule.

#include "HeapCounter.h"
#include "support/callstack/Demangle.h"
#include "support/callstack/DemangleTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using Yarro::Callstack::Demangle;

namespace {

char* heapCopy(const char* text, size_t capacity)
{
    char* block = static_cast<char*>(std::malloc(capacity));
    std::strncpy(block, text, capacity);
    return block;
}

// A valid name of exactly `length` characters: "_Z", a source-name length and its letters.
std::string nameOfLength(size_t length)
{
    for (size_t digits = 1; digits < 6; ++digits) {
        if (length < 2 + digits + 1)
            break;
        const size_t letters = length - 2 - digits;
        const std::string count = std::to_string(letters);
        if (count.size() == digits)
            return "_Z" + count + std::string(letters, 'a');
    }
    return {};
}

} // namespace

TEST(DemangleContract, ArgumentsAndStatuses)
{
    struct Case {
        const char* name;
        bool withBuffer;
        bool withLength;
        int status;
        const char* text;
    } cases[] = {
        {nullptr, false, false, -3, nullptr},
        {"_Z1fv", true, false, -3, nullptr},
        {"", false, false, -2, nullptr},
        {"i", false, false, 0, "int"},
        {"strlen", false, false, -2, nullptr},
        {"_Z1fvE", false, false, -2, nullptr},   // a complete encoding followed by more
        {"_Z", false, false, -2, nullptr},
        {"_ZUt_", false, false, 1, nullptr},      // closure types are not supported
        {"Dvooooooooooooooo", false, false, -1, nullptr}, // failed alternatives fill the arena
        {"_Z1fv", false, true, 0, "f()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        char* buffer = c.withBuffer ? heapCopy("untouched", 32) : nullptr;
        size_t length = 32;
        int status = 99;
        char* result = Demangle(c.name, buffer, c.withLength ? &length : nullptr, &status);
        EXPECT_EQ(status, c.status);
        if (c.text) {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result, c.text);
        } else {
            EXPECT_EQ(result, nullptr);
        }
        if (buffer && !result) {
            EXPECT_STREQ(buffer, "untouched"); // a failure leaves the caller's buffer alone
        }
        if (result != buffer)
            std::free(result);
        if (buffer && result != buffer)
            std::free(buffer);
    }
    char* withoutStatus = Demangle("_Z1fv", nullptr, nullptr, nullptr);
    EXPECT_STREQ(withoutStatus, "f()") << "the status is optional";
    std::free(withoutStatus);
}

TEST(DemangleContract, CallerBuffer)
{
    // No buffer: a new block of exactly the text's length plus one, reported through `length`.
    size_t length = 0;
    int status = -9;
    char* fresh = Demangle("_ZN1A1fEv", nullptr, &length, &status);
    ASSERT_STREQ(fresh, "A::f()");
    EXPECT_EQ(length, std::strlen("A::f()") + 1);
    std::free(fresh);

    // Room enough: the text goes into the caller's buffer and `length` stays.
    char* roomy = heapCopy("", 64);
    length = 64;
    char* result = Demangle("_ZN1A1fEv", roomy, &length, &status);
    EXPECT_EQ(result, roomy);
    EXPECT_STREQ(result, "A::f()");
    EXPECT_EQ(length, 64u);
    std::free(result);

    // Too small: reallocated to the text's size, which `length` then gives.
    char* tiny = heapCopy("", 4);
    length = 4;
    result = Demangle("_ZNSsC1Ev", tiny, &length, &status);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(length, std::strlen(result) + 1);
    EXPECT_STREQ(result, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()");
    std::free(result);
}

TEST(DemangleContract, OneHeapBlockOnlyForNamesTooLongForTheOfferedBuffer)
{
    using namespace Yarro::Callstack;
    const size_t fits = kDemangleOfferedBytes / kDemangleBytesPerChar;
    const std::string longestOnStack = nameOfLength(fits);
    const std::string oneMore = nameOfLength(fits + 1);
    ASSERT_EQ(longestOnStack.size(), fits);
    ASSERT_EQ(oneMore.size(), fits + 1);

    size_t length = 512;
    char* buffer = heapCopy("", length);
    int status = -9;
    {
        VelmarTest::HeapCounter counter;
        buffer = Demangle(longestOnStack.c_str(), buffer, &length, &status);
        EXPECT_EQ(counter.calls().mallocs + counter.calls().reallocs, 0);
        EXPECT_EQ(counter.calls().frees, 0);
    }
    EXPECT_EQ(status, 0);
    ASSERT_NE(buffer, nullptr);
    const std::string text(buffer);
    EXPECT_EQ(text, std::string(text.size(), 'a'));
    {
        VelmarTest::HeapCounter counter;
        buffer = Demangle(oneMore.c_str(), buffer, &length, &status);
        EXPECT_EQ(counter.calls().mallocs, 1);
        EXPECT_EQ(counter.calls().lastSize, (fits + 1) * kDemangleBytesPerChar);
        EXPECT_EQ(counter.calls().reallocs, 0);
        EXPECT_EQ(counter.calls().frees, 1) << "the block is freed before the return";
    }
    EXPECT_EQ(status, 0);
    std::free(buffer);
}
