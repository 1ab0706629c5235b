#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

namespace Velmar {
namespace Services {

// A keyboard shortcut of the in-game overlay: a Qt key with Qt modifier flags and the Windows
// virtual key it was typed with. Construction checks the combination against the ones the system
// reserves; the 64-bit form (Qt key with modifiers in the high word, virtual key in the low word)
// is how the settings store it, and reading it back checks it again.
class InGameHotKey {
public:
    enum HotkeyStatus {
        Rejected = 0,
        Valid = 2,
    };

    // No key: status Rejected, first and last key -1.
    InGameHotKey();
    InGameHotKey(int modifiers, int key, int nativeKey);

    static InGameHotKey fromULongLong(quint64 value);
    quint64 toULongLong() const;

    int QtModifiedKey() const { return mQtModifiedKey; }
    int QtModifierKey() const;
    int QtUnmodifiedKey() const;
    int WinVirtualKey() const { return mNativeKey; }
    HotkeyStatus status() const { return mStatus; }
    // The virtual key pressed first (the modifier, or the key itself without one) and last; -1 until
    // the combination has been checked.
    int firstKey() const { return mFirstKey; }
    int lastKey() const { return mLastKey; }

    // Locale-independent text such as "Shift+F1".
    QString asPortableString() const;
    // Texts in the user's language (through the installed translators).
    QString asNativeString() const;
    QString modifierAsNativeString() const;
    QString unmodifiedKeyAsNativeString() const;
    QString keyDisplayName(int key);

    // On entry `count` is the room in `keys`: writes the first key, then the last key when there
    // is room and it differs; `count` becomes the number written.
    void getVirtualKeyArray(int* keys, int& count) const;

private:
    HotkeyStatus setupHotkey(int modifiers, int nativeKey, int key);
    void setPressOrder();
    void fillDisplayNames();
    QString displayText(int key) const;

    int mQtModifiedKey;
    int mNativeKey;
    HotkeyStatus mStatus;
    int mFirstKey;
    int mLastKey;
    QMap<int, QString> mDisplayNames; // Qt key -> translation token
};

} // namespace Services
} // namespace Velmar
