// Settings files: any bytes read as a store without failing, only the four kept types come out,
// and a store read from a file is written and read back as the same store.

#include "common/FuzzSupport.h"
#include "services/settings/XmlSettingsFormat.h"

#include <QBuffer>

namespace {

QSettings::SettingsMap readMap(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap map;
    VelmarFuzz::check(Velmar::Services::readXmlSettingsFile(buffer, map), "the reader never fails");
    return map;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmarFuzz::silenceQt();
    const QSettings::SettingsMap map =
        readMap(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    for (const QVariant& value : map) {
        const int type = value.type();
        VelmarFuzz::check(type == QVariant::Bool || type == QVariant::Int
                              || type == QVariant::ULongLong || type == QVariant::String,
                          "only Bool, Int, ULongLong and String are read");
    }
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    VelmarFuzz::check(Velmar::Services::writeXmlSettingsFile(written, map), "the writer never fails");
    VelmarFuzz::check(readMap(written.data()) == map, "a written store reads back unchanged");
    return 0;
}
