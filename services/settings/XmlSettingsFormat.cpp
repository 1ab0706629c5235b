#include "services/settings/XmlSettingsFormat.h"

#include <QDomDocument>
#include <QIODevice>
#include <QTextCodec>
#include <QTextStream>

namespace Velmar {
namespace Services {

namespace {

// The value of one element by its type number; invalid for a type that the format does not keep.
QVariant valueOfType(int type, const QString& text)
{
    switch (type) {
    case QVariant::Bool:
        return QVariant(text == QLatin1String("true"));
    case QVariant::Int:
        return QVariant(text.toInt(nullptr, 10));
    case QVariant::ULongLong:
        return QVariant(text.toULongLong(nullptr, 10));
    case QVariant::String:
        // Never a null text: an empty stored value is a value, not an absent one.
        return QVariant(text.isNull() ? QStringLiteral("") : text);
    default:
        return QVariant();
    }
}

} // namespace

bool readXmlSettingsFile(QIODevice& device, QSettings::SettingsMap& map)
{
    // 1.
    QDomDocument document;
    if (!document.setContent(device.readAll()))
        return true;
    // 2.
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull();
         node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull())
            continue;
        // 3.
        const QString key = element.attribute(QStringLiteral("key"));
        if (key.isEmpty())
            continue;
        // 4.
        const int type = element.attribute(QStringLiteral("type")).toInt(nullptr, 10);
        // 5.
        const QVariant value = valueOfType(type, element.attribute(QStringLiteral("value")));
        if (!value.isValid())
            continue;
        // 6. A later element of the same key wins.
        map.insert(key, value);
    }
    // 7.
    return true;
}

bool writeXmlSettingsFile(QIODevice& device, const QSettings::SettingsMap& map)
{
    // 1.
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(QStringLiteral("xml"),
                                                              QStringLiteral("version=\"1.0\"")));
    // 2.
    QDomElement settings = document.createElement(QStringLiteral("Settings"));
    document.appendChild(settings);
    // 3. The map is ordered by key already.
    for (auto entry = map.constBegin(); entry != map.constEnd(); ++entry) {
        QDomElement setting = document.createElement(QStringLiteral("Setting"));
        setting.setAttribute(QStringLiteral("key"), entry.key());
        setting.setAttribute(QStringLiteral("type"), QString::number(entry.value().type()));
        setting.setAttribute(QStringLiteral("value"), entry.value().toString());
        settings.appendChild(setting);
    }
    // 4. The 8-bit code page is UTF-8, named here so that a C-locale process writes the same
    // bytes.
    QTextStream stream(&device);
    stream.setCodec(QTextCodec::codecForName("UTF-8"));
    document.save(stream, 2, QDomNode::EncodingFromTextStream);
    stream.flush();
    // 5.
    return true;
}

} // namespace Services
} // namespace Velmar
