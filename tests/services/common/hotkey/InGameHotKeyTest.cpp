// The in-game hot key: which combinations are accepted, how they are stored and read back, and
// the texts and virtual keys they show. No translator is installed, so every display token comes
// back as it is.
#include "services/common/InGameHotKey.h"

#include "oslayer/Keyboard.h"

#include <gtest/gtest.h>

using Velmar::Services::InGameHotKey;

namespace {

constexpr int kShift = Qt::ShiftModifier;
constexpr int kCtrl = Qt::ControlModifier;
constexpr int kAlt = Qt::AltModifier;
constexpr int kMeta = Qt::MetaModifier;
constexpr int kKeypad = Qt::KeypadModifier;

TEST(InGameHotKey, StoredDefaultsReadBack)
{
    const InGameHotKey hotKey = InGameHotKey::fromULongLong(0x0300003000000070ull);
    EXPECT_EQ(hotKey.status(), InGameHotKey::Valid);
    EXPECT_EQ(hotKey.asPortableString(), QStringLiteral("Shift+F1"));
    EXPECT_EQ(hotKey.firstKey(), 0x10);
    EXPECT_EQ(hotKey.lastKey(), 0x70);
    EXPECT_EQ(hotKey.QtModifierKey(), kShift);
    EXPECT_EQ(hotKey.QtUnmodifiedKey(), Qt::Key_F1);
    EXPECT_EQ(hotKey.WinVirtualKey(), 0x70);
    EXPECT_EQ(hotKey.toULongLong(), 0x0300003000000070ull);
    EXPECT_EQ(hotKey.asNativeString(), QStringLiteral("kairo_client_shortcut_shift+F1"));

    const InGameHotKey pin = InGameHotKey::fromULongLong(0x0300003100000071ull);
    EXPECT_EQ(pin.status(), InGameHotKey::Valid);
    EXPECT_EQ(pin.asPortableString(), QStringLiteral("Shift+F2"));
    EXPECT_EQ(pin.toULongLong(), 0x0300003100000071ull);

    const InGameHotKey none;
    EXPECT_EQ(none.status(), InGameHotKey::Rejected);
    EXPECT_EQ(none.firstKey(), -1);
    EXPECT_EQ(none.lastKey(), -1);
    EXPECT_EQ(none.toULongLong(), 0u);
}

TEST(InGameHotKey, ReservedAndMalformedCombinations)
{
    struct Case {
        const char* label;
        int modifiers;
        int key;
        int nativeKey;
        InGameHotKey::HotkeyStatus status;
        int firstKey;
        int lastKey;
    };
    const Case cases[] = {
        {"Esc alone", 0, Qt::Key_Escape, 0x1B, InGameHotKey::Rejected, 0x1B, 0x1B},
        {"Alt+F4", kAlt, Qt::Key_F4, 0x73, InGameHotKey::Rejected, 0x12, 0x73},
        {"Alt+Tab", kAlt, Qt::Key_Tab, 0x09, InGameHotKey::Rejected, 0x12, 0x09},
        {"Alt+Enter", kAlt, Qt::Key_Return, 0x0D, InGameHotKey::Rejected, 0x12, 0x0D},
        {"Alt+Esc", kAlt, Qt::Key_Escape, 0x1B, InGameHotKey::Rejected, 0x12, 0x1B},
        {"Ctrl+Shift+A", kCtrl | kShift, Qt::Key_A, 0x41, InGameHotKey::Rejected, -1, -1},
        {"Meta+A", kMeta, Qt::Key_A, 0x41, InGameHotKey::Rejected, -1, -1},
        {"key 0", kCtrl, 0, 0x41, InGameHotKey::Rejected, -1, -1},
        {"Meta key", kMeta, Qt::Key_Meta, 0x5C, InGameHotKey::Rejected, -1, -1},
        {"unknown key", kCtrl, Qt::Key_unknown, 0xFF, InGameHotKey::Rejected, -1, -1},
        {"Shift+Esc", kShift, Qt::Key_Escape, 0x1B, InGameHotKey::Valid, 0x10, 0x1B},
        {"Ctrl+F4", kCtrl, Qt::Key_F4, 0x73, InGameHotKey::Valid, 0x11, 0x73},
        {"Meta+Shift+A", kMeta | kShift, Qt::Key_A, 0x41, InGameHotKey::Valid, 0x10, 0x41},
        {"Meta+Alt+B", kMeta | kAlt, Qt::Key_B, 0x42, InGameHotKey::Valid, 0x12, 0x42},
        {"F5 alone", 0, Qt::Key_F5, 0x74, InGameHotKey::Valid, 0x74, 0x74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const InGameHotKey hotKey(c.modifiers, c.key, c.nativeKey);
        EXPECT_EQ(hotKey.status(), c.status);
        EXPECT_EQ(hotKey.firstKey(), c.firstKey);
        EXPECT_EQ(hotKey.lastKey(), c.lastKey);
        // A rejected value keeps what it was given.
        EXPECT_EQ(hotKey.QtModifiedKey(), c.modifiers | c.key);
        EXPECT_EQ(hotKey.WinVirtualKey(), c.nativeKey);
        // The 64-bit form is checked again when it is read back.
        EXPECT_EQ(InGameHotKey::fromULongLong(hotKey.toULongLong()).status(), c.status);
    }
}

TEST(InGameHotKey, DisplayTexts)
{
    struct Case {
        const char* label;
        int modifiers;
        int key;
        int nativeKey;
        int storedQtKey;
        QString nativeText;
    };
    const Case cases[] = {
        {"Ctrl alone", kCtrl, Qt::Key_Control, 0x11, Qt::Key_Control, "kairo_client_shortcut_ctrl"},
        {"Shift alone", kShift, Qt::Key_Shift, 0x10, Qt::Key_Shift, "kairo_client_shortcut_shift"},
        {"Alt alone", kAlt, Qt::Key_Alt, 0x12, kAlt | Qt::Key_Alt,
         "kairo_client_shortcut_alt+kairo_client_shortcut_alt"},
        {"keypad digit", kKeypad, Qt::Key_5, 0x65, kKeypad | Qt::Key_5, "kairo_client_hot_key_key_pad5"},
        {"keypad Enter", kKeypad, Qt::Key_Enter, 0x0D, kKeypad | Qt::Key_Enter, "kairo_client_hot_key_enter"},
        {"Num Lock", kKeypad, Qt::Key_NumLock, 0x90, kKeypad | Qt::Key_NumLock,
         "kairo_client_hot_key_num_lock"},
        {"Ctrl+Delete", kCtrl, Qt::Key_Delete, 0x2E, kCtrl | Qt::Key_Delete,
         "kairo_client_shortcut_ctrl+kairo_client_hot_key_delete"},
        {"Cancel", kCtrl, Qt::Key_Cancel, 0x03, kCtrl | Qt::Key_Cancel,
         "kairo_client_shortcut_ctrl+kairo_client_hot_key_scroll_lock"},
        {"Alt+letter", kAlt, Qt::Key_Q, 0x51, kAlt | Qt::Key_Q, "kairo_client_shortcut_alt+Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const InGameHotKey hotKey(c.modifiers, c.key, c.nativeKey);
        EXPECT_EQ(hotKey.status(), InGameHotKey::Valid);
        EXPECT_EQ(hotKey.QtModifiedKey(), c.storedQtKey);
        EXPECT_EQ(hotKey.asNativeString(), c.nativeText);
    }

    InGameHotKey none;
    EXPECT_EQ(none.unmodifiedKeyAsNativeString(), QString());
    EXPECT_EQ(none.keyDisplayName(Qt::Key_PageUp), QStringLiteral("kairo_client_hot_key_page_up"));
    EXPECT_EQ(none.keyDisplayName(Qt::Key_F7), QStringLiteral("F7"));
}

// Makes a layout current for one test and brings the previous one back.
class ScopedKeyboardLayout {
public:
    explicit ScopedKeyboardLayout(oslayer::HKL layout) : mPrevious(oslayer::ActivateKeyboardLayout(layout)) {}
    ~ScopedKeyboardLayout() { oslayer::ActivateKeyboardLayout(mPrevious); }
    ScopedKeyboardLayout(const ScopedKeyboardLayout&) = delete;
    ScopedKeyboardLayout& operator=(const ScopedKeyboardLayout&) = delete;

private:
    oslayer::HKL mPrevious;
};

// A German-style layout: the keys labelled Y and Z on a US keyboard type each other's letter.
oslayer::KeyboardLayout germanStyleLayout()
{
    oslayer::KeyboardLayout layout = *oslayer::UsKeyboardLayout();
    layout.characters[0x59] = u'Z';
    layout.characters[0x5A] = u'Y';
    return layout;
}

TEST(InGameHotKey, PrintableKeysFollowTheCurrentLayout)
{
    // Qt reports the character typed; the stored key is the layout's character for the native key.
    const InGameHotKey lower(kCtrl, 'y', 0x59);
    EXPECT_EQ(lower.QtUnmodifiedKey(), Qt::Key_Y);
    EXPECT_EQ(InGameHotKey(kCtrl, Qt::Key_Comma, 0xBC).QtUnmodifiedKey(), Qt::Key_Comma);
    EXPECT_EQ(InGameHotKey(kCtrl, Qt::Key_Asterisk, 0x6A).QtUnmodifiedKey(), Qt::Key_Asterisk);
    // No character for the native key: the key part becomes 0, and the value is still accepted.
    const InGameHotKey noCharacter(kCtrl, Qt::Key_A, 0x07);
    EXPECT_EQ(noCharacter.status(), InGameHotKey::Valid);
    EXPECT_EQ(noCharacter.QtUnmodifiedKey(), 0);

    const oslayer::KeyboardLayout german = germanStyleLayout();
    ScopedKeyboardLayout current(&german);
    const InGameHotKey swapped(kCtrl, Qt::Key_Y, 0x59);
    EXPECT_EQ(swapped.status(), InGameHotKey::Valid);
    EXPECT_EQ(swapped.QtUnmodifiedKey(), Qt::Key_Z);
    EXPECT_EQ(swapped.asPortableString(), QStringLiteral("Ctrl+Z"));
    EXPECT_EQ(oslayer::MapVirtualKeyW(0x59, oslayer::MAPVK_VK_TO_CHAR), unsigned(u'Z'));
    EXPECT_EQ(oslayer::MapVirtualKeyW(0x59, oslayer::MAPVK_VK_TO_VSC), 0u);
    EXPECT_EQ(oslayer::MapVirtualKeyW(0x1234, oslayer::MAPVK_VK_TO_CHAR), 0u);
}

TEST(InGameHotKey, VirtualKeysByRoom)
{
    struct Case {
        quint64 value;
        int room;
        std::vector<int> expected;
    };
    const quint64 shiftF1 = 0x0300003000000070ull;
    const quint64 f5 = (quint64(Qt::Key_F5) << 32) | 0x74;
    const Case cases[] = {
        {shiftF1, 0, {}},
        {shiftF1, 1, {0x10}},
        {shiftF1, 2, {0x10, 0x70}},
        {shiftF1, 3, {0x10, 0x70}},
        {f5, 2, {0x74}},
    };
    for (const Case& c : cases) {
        int keys[3] = {-7, -7, -7};
        int count = c.room;
        InGameHotKey::fromULongLong(c.value).getVirtualKeyArray(keys, count);
        EXPECT_EQ(std::vector<int>(keys, keys + count), c.expected) << "room " << c.room;
        EXPECT_EQ(keys[count], -7) << "wrote past the count";
    }
}

} // namespace
