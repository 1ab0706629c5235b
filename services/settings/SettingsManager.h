#pragma once

#include <QString>
#include <QtGlobal>

namespace Velmar {
namespace Services {

class Setting;

// The settings manager: the name registry through which a key given as text (a core ini entry, an
// old settings file, a request naming a setting) finds its definition, and the defaults that the
// definitions table computes while it is built.
class SettingsManager {
public:
    // "HotKey": Shift+F1 (Qt::Key_F1 with Qt::ShiftModifier, virtual key 0x70) in the 64-bit form
    // of InGameHotKey.
    static quint64 inGameHotkeyDefault();
    // "PinHotKey": Shift+F2 (Qt::Key_F2 with Qt::ShiftModifier, virtual key 0x71).
    static quint64 pinHotkeyDefault();
    // "CacheDir": the machine storage folder followed by "DownloadCache".
    static QString downloadCacheDefault();
    // "DownloadInPlaceDir": the Program Files folder moved to the drive of the current directory.
    static QString downloadInPlaceDefault();
    // The same from the two texts: when both carry a drive and the drives differ, the current
    // directory's drive replaces the text before the folder's first ":"; then "Velmar Games" is
    // appended with the native separator.
    static QString downloadInPlaceDefault(const QString& programFilesFolder,
                                          const QString& currentFolder);

    // The name registry: one map for definitions of scope Override, one for all others. Keys are
    // compared without case; a later definition under a key replaces the earlier one. Safe from
    // any thread, during static initialisation and at exit too.
    static void addToInternalSettingsMap(const QString& key, const Setting* definition);
    static void addToInternalSettingsOverrideMap(const QString& key, const Setting* definition);
    // Removes the key's entry; with `definition`, only when the entry is that definition.
    static void removeFromInternalSettingsMap(const QString& key,
                                              const Setting* definition = nullptr);
    static void removeFromInternalSettingsOverrideMap(const QString& key,
                                                      const Setting* definition = nullptr);
    // The override map first, then the other; false when neither holds the key or `result` is null.
    static bool getSettingByName(const QString& key, const Setting** result);
};

} // namespace Services
} // namespace Velmar
