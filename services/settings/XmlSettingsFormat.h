#pragma once
// The "xml" settings format: one "Setting" element with the attributes "key", "type" and "value"
// per stored value, inside a "Settings" document element.

#include <QSettings>

class QIODevice;

namespace Velmar {
namespace Services {

// Fills `map` with the file's Bool (1), Int (2), ULongLong (5) and String (10) entries; other
// types, keyless elements and a document that does not parse are skipped. Always true: a damaged
// file is an empty store, not an error.
bool readXmlSettingsFile(QIODevice& device, QSettings::SettingsMap& map);
// Writes the map in key order, indented by 2, as UTF-8 whatever the locale. Always true; write
// errors surface in the store's status.
bool writeXmlSettingsFile(QIODevice& device, const QSettings::SettingsMap& map);

} // namespace Services
} // namespace Velmar
