#include "oslayer/Keyboard.h"

#include <atomic>

namespace oslayer {

namespace {

constexpr KeyboardLayout makeUsLayout()
{
    KeyboardLayout layout {};
    layout.characters[0x20] = u' ';
    for (unsigned vk = 0x30; vk <= 0x39; ++vk)
        layout.characters[vk] = static_cast<char16_t>(u'0' + (vk - 0x30));
    for (unsigned vk = 0x41; vk <= 0x5A; ++vk)
        layout.characters[vk] = static_cast<char16_t>(u'A' + (vk - 0x41));
    // Numeric keypad; VK_SEPARATOR (0x6C) has no key on this layout.
    for (unsigned vk = 0x60; vk <= 0x69; ++vk)
        layout.characters[vk] = static_cast<char16_t>(u'0' + (vk - 0x60));
    layout.characters[0x6A] = u'*';
    layout.characters[0x6B] = u'+';
    layout.characters[0x6D] = u'-';
    layout.characters[0x6E] = u'.';
    layout.characters[0x6F] = u'/';
    // The OEM punctuation keys.
    layout.characters[0xBA] = u';';
    layout.characters[0xBB] = u'=';
    layout.characters[0xBC] = u',';
    layout.characters[0xBD] = u'-';
    layout.characters[0xBE] = u'.';
    layout.characters[0xBF] = u'/';
    layout.characters[0xC0] = u'`';
    layout.characters[0xDB] = u'[';
    layout.characters[0xDC] = u'\\';
    layout.characters[0xDD] = u']';
    layout.characters[0xDE] = u'\'';
    layout.characters[0xE2] = u'\\';
    return layout;
}

constexpr KeyboardLayout kUsLayout = makeUsLayout();

// Constant-initialised, so the layout can be asked during static initialisation.
std::atomic<HKL> gCurrentLayout {&kUsLayout};

} // namespace

HKL UsKeyboardLayout()
{
    return &kUsLayout;
}

HKL ActivateKeyboardLayout(HKL layout)
{
    return gCurrentLayout.exchange(layout ? layout : &kUsLayout);
}

unsigned MapVirtualKeyW(unsigned code, unsigned mapType)
{
    if (mapType != MAPVK_VK_TO_CHAR || code > 0xFF)
        return 0;
    return gCurrentLayout.load()->characters[code];
}

} // namespace oslayer
