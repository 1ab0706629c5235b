#include "services/common/InGameHotKey.h"

#include "oslayer/Keyboard.h"

#include <QChar>
#include <QKeySequence>
#include <QObject>

namespace Velmar {
namespace Services {

namespace {

constexpr int kModifierMask = static_cast<int>(0xFE000000u);
constexpr int kKeyMask = 0x01FFFFFF;

constexpr int kVkTab = 0x09;
constexpr int kVkReturn = 0x0D;
constexpr int kVkShift = 0x10;
constexpr int kVkControl = 0x11;
constexpr int kVkMenu = 0x12;
constexpr int kVkEscape = 0x1B;
constexpr int kVkRightWindows = 0x5C;
constexpr int kVkF4 = 0x73;

QString translated(const QString& token)
{
    return QObject::tr(token.toUtf8().constData());
}

// Combinations that Windows or the games keep for themselves, by (first, last) virtual key.
bool isReserved(int first, int last)
{
    if (first == kVkEscape && last == kVkEscape)
        return true;
    for (int key : {kVkReturn, kVkF4, kVkTab, kVkEscape}) {
        if ((first == kVkMenu && last == key) || (first == key && last == kVkMenu))
            return true;
    }
    return false;
}

} // namespace

InGameHotKey::InGameHotKey()
    : mQtModifiedKey(0), mNativeKey(0), mStatus(Rejected), mFirstKey(-1), mLastKey(-1)
{
}

InGameHotKey::InGameHotKey(int modifiers, int key, int nativeKey)
    : mQtModifiedKey(modifiers | key), mNativeKey(nativeKey), mStatus(Rejected), mFirstKey(-1),
      mLastKey(-1)
{
    fillDisplayNames();
    mStatus = setupHotkey(modifiers, nativeKey, key);
}

InGameHotKey InGameHotKey::fromULongLong(quint64 value)
{
    const int high = static_cast<int>(static_cast<quint32>(value >> 32));
    const int low = static_cast<int>(static_cast<quint32>(value));
    return InGameHotKey(high & kModifierMask, high & kKeyMask, low);
}

quint64 InGameHotKey::toULongLong() const
{
    return (static_cast<quint64>(static_cast<quint32>(mQtModifiedKey)) << 32)
           | static_cast<quint32>(mNativeKey);
}

int InGameHotKey::QtModifierKey() const
{
    return mQtModifiedKey & kModifierMask;
}

int InGameHotKey::QtUnmodifiedKey() const
{
    return mQtModifiedKey & kKeyMask;
}

InGameHotKey::HotkeyStatus InGameHotKey::setupHotkey(int modifiers, int nativeKey, int key)
{
    // 1.
    if (key == 0 || key == Qt::Key_unknown || key == Qt::Key_Meta)
        return Rejected;
    // 2. Exactly one of Shift, Control and Alt; Meta or Keypad may stand beside it.
    if ((modifiers & ~Qt::KeypadModifier) != 0) {
        const int chord = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (chord != Qt::ShiftModifier && chord != Qt::ControlModifier && chord != Qt::AltModifier)
            return Rejected;
    }
    // 3. A printable key is stored as the current layout types it, so the overlay matches the
    // key the user pressed whatever Qt reported; no character in the layout leaves key 0.
    if (key >= 0x20 && key <= 0x7E) {
        const auto character = static_cast<ushort>(
            oslayer::MapVirtualKeyW(static_cast<unsigned>(nativeKey), oslayer::MAPVK_VK_TO_CHAR));
        key = QChar(character).toUpper().unicode();
    }
    // 4.
    setPressOrder();
    // 5.
    if (isReserved(mFirstKey, mLastKey))
        return Rejected;
    // 6. A lone Control or Shift is kept without its own flag; a lone Alt keeps it.
    if ((key == Qt::Key_Control && modifiers == Qt::ControlModifier)
        || (key == Qt::Key_Shift && modifiers == Qt::ShiftModifier))
        modifiers = 0;
    mQtModifiedKey = key | modifiers;
    mNativeKey = nativeKey;
    return Valid;
}

void InGameHotKey::setPressOrder()
{
    const int modifiers = mQtModifiedKey & kModifierMask;
    if (modifiers & Qt::ShiftModifier)
        mFirstKey = kVkShift;
    else if (modifiers & Qt::ControlModifier)
        mFirstKey = kVkControl;
    else if (modifiers & Qt::AltModifier)
        mFirstKey = kVkMenu;
    else if (modifiers & Qt::MetaModifier)
        mFirstKey = kVkRightWindows;
    else
        mFirstKey = mNativeKey;
    mLastKey = mNativeKey;
}

void InGameHotKey::fillDisplayNames()
{
    static const struct {
        int key;
        const char* token;
    } kNames[] = {
        {Qt::Key_Delete, "kairo_client_hot_key_delete"},
        {Qt::Key_Insert, "kairo_client_hot_key_insert"},
        {Qt::Key_Home, "kairo_client_hot_key_home"},
        {Qt::Key_End, "kairo_client_hot_key_end"},
        {Qt::Key_PageUp, "kairo_client_hot_key_page_up"},
        {Qt::Key_PageDown, "kairo_client_hot_key_page_down"},
        {Qt::Key_Return, "kairo_client_hot_key_enter"},
        {Qt::Key_Enter, "kairo_client_hot_key_enter"},
        {Qt::Key_Left, "kairo_client_hot_key_left"},
        {Qt::Key_Right, "kairo_client_hot_key_right"},
        {Qt::Key_Up, "kairo_client_hot_key_up"},
        {Qt::Key_Down, "kairo_client_hot_key_down"},
        {Qt::Key_ScrollLock, "kairo_client_hot_key_scroll_lock"},
        {Qt::Key_Pause, "kairo_client_hot_key_pause"},
        {Qt::Key_CapsLock, "kairo_client_hot_key_caps_lock"},
        {Qt::Key_Menu, "kairo_client_hot_key_menu"},
        {Qt::Key_NumLock, "kairo_client_hot_key_num_lock"},
        {Qt::Key_Space, "kairo_client_hot_key_space"},
        {Qt::Key_Escape, "kairo_client_hot_key_escape"},
        {Qt::Key_Backspace, "kairo_client_hot_key_backspace"},
        {Qt::Key_Tab, "kairo_client_hot_key_tab"},
        {Qt::Key_Backtab, "kairo_client_hot_key_tab"},
        {Qt::Key_Control, "kairo_client_shortcut_ctrl"},
        {Qt::Key_Shift, "kairo_client_shortcut_shift"},
        {Qt::Key_Alt, "kairo_client_shortcut_alt"},
    };
    for (const auto& name : kNames)
        mDisplayNames.insert(name.key, QString::fromLatin1(name.token));
}

QString InGameHotKey::displayText(int key) const
{
    const auto token = mDisplayNames.constFind(key);
    if (token != mDisplayNames.constEnd())
        return translated(token.value());
    return translated(QKeySequence(key).toString(QKeySequence::NativeText));
}

QString InGameHotKey::asPortableString() const
{
    return QKeySequence(mQtModifiedKey).toString(QKeySequence::PortableText);
}

QString InGameHotKey::modifierAsNativeString() const
{
    QString text;
    if (mQtModifiedKey & Qt::ShiftModifier)
        text += translated(QStringLiteral("kairo_client_shortcut_shift"));
    if (mQtModifiedKey & Qt::ControlModifier)
        text += translated(QStringLiteral("kairo_client_shortcut_ctrl"));
    if (mQtModifiedKey & Qt::AltModifier)
        text += translated(QStringLiteral("kairo_client_shortcut_alt"));
    return text;
}

QString InGameHotKey::unmodifiedKeyAsNativeString() const
{
    const int key = QtUnmodifiedKey();
    QString text;
    if ((mQtModifiedKey & Qt::KeypadModifier) && key != Qt::Key_NumLock && key != Qt::Key_Enter)
        text = translated(QStringLiteral("kairo_client_hot_key_key_pad"));
    if (key == Qt::Key_Cancel)
        return text + translated(QStringLiteral("kairo_client_hot_key_scroll_lock"));
    return text + displayText(key);
}

QString InGameHotKey::asNativeString() const
{
    const QString modifiers = modifierAsNativeString();
    const QString key = unmodifiedKeyAsNativeString();
    if (modifiers.isEmpty())
        return key;
    return modifiers + QLatin1Char('+') + key;
}

QString InGameHotKey::keyDisplayName(int key)
{
    if (mDisplayNames.isEmpty())
        fillDisplayNames();
    return displayText(key);
}

void InGameHotKey::getVirtualKeyArray(int* keys, int& count) const
{
    const int room = count;
    count = 0;
    if (room < 1)
        return;
    keys[count++] = mFirstKey;
    if (room >= 2 && mLastKey != mFirstKey)
        keys[count++] = mLastKey;
}

} // namespace Services
} // namespace Velmar
