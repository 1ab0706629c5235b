// The US layout's characters for virtual keys, as MapVirtualKeyW(MAPVK_VK_TO_CHAR) reports them.
#include "oslayer/Keyboard.h"

#include <gtest/gtest.h>

namespace {

TEST(Keyboard, UsLayoutCharacters)
{
    struct Case {
        unsigned vk;
        char16_t character;
    };
    const Case cases[] = {
        {0x20, u' '}, {0x30, u'0'}, {0x39, u'9'}, {0x41, u'A'}, {0x5A, u'Z'},
        {0x60, u'0'}, {0x69, u'9'}, {0x6A, u'*'}, {0x6B, u'+'}, {0x6C, 0},
        {0x6D, u'-'}, {0x6E, u'.'}, {0x6F, u'/'}, {0xBA, u';'}, {0xBB, u'='},
        {0xBC, u','}, {0xBD, u'-'}, {0xBE, u'.'}, {0xBF, u'/'}, {0xC0, u'`'},
        {0xDB, u'['}, {0xDC, u'\\'}, {0xDD, u']'}, {0xDE, u'\''}, {0xE2, u'\\'},
        // Keys without a character: F1, Shift, left arrow, out of range.
        {0x70, 0}, {0x10, 0}, {0x25, 0}, {0x100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oslayer::MapVirtualKeyW(c.vk, oslayer::MAPVK_VK_TO_CHAR), unsigned(c.character))
            << std::hex << c.vk;
    EXPECT_EQ(oslayer::MapVirtualKeyW(0x41, oslayer::MAPVK_VSC_TO_VK), 0u);
}

TEST(Keyboard, ActivatingALayoutReturnsThePreviousOne)
{
    oslayer::KeyboardLayout other {};
    other.characters[0x41] = u'Q';
    const oslayer::HKL previous = oslayer::ActivateKeyboardLayout(&other);
    EXPECT_EQ(previous, oslayer::UsKeyboardLayout());
    EXPECT_EQ(oslayer::MapVirtualKeyW(0x41, oslayer::MAPVK_VK_TO_CHAR), unsigned(u'Q'));
    EXPECT_EQ(oslayer::ActivateKeyboardLayout(nullptr), &other);
    EXPECT_EQ(oslayer::MapVirtualKeyW(0x41, oslayer::MAPVK_VK_TO_CHAR), unsigned(u'A'));
}

} // namespace
