#include "services/common/XmlUtil.h"

#include <QDomNodeList>
#include <QVariant>
#include <QXmlStreamReader>

namespace Velmar {
namespace Util {
namespace XmlUtil {

namespace {

// The first element named `tag` in document order, or a null element.
QDomElement find(const QDomDocument& doc, const QString& tag)
{
    return doc.elementsByTagName(tag).item(0).toElement();
}

QDomElement find(const QDomElement& parent, const QString& tag)
{
    return parent.firstChildElement(tag);
}

QDateTime toUtcDateTime(const QString& text, const QString& format)
{
    QDateTime value = QDateTime::fromString(text, format);
    value.setTimeSpec(Qt::UTC);
    return value;
}

bool isTrue(const QString& text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The converted text of the element named `tag` in `scope`, or the default when there is none.
template <typename Scope, typename T, typename Convert>
T valueOr(const Scope& scope, const QString& tag, const T& defaultValue, Convert convert)
{
    const QDomElement element = find(scope, tag);
    return element.isNull() ? defaultValue : convert(element.text());
}

// Out of int range counts as not a number (0) in both scopes; a conversion through QVariant
// would wrap such values around instead.
int toDecimalInt(const QString& text) { return text.toInt(nullptr, 10); }
qint64 toDecimalLongLong(const QString& text) { return text.toLongLong(nullptr, 10); }
QString asIs(const QString& text) { return text; }

} // namespace

bool getBool(const QDomDocument& doc, QString tag, bool defaultValue)
{
    return valueOr(doc, tag, defaultValue, isTrue);
}

bool getBool(const QDomElement& parent, QString tag, bool defaultValue)
{
    return valueOr(parent, tag, defaultValue, isTrue);
}

int getInt(const QDomDocument& doc, QString tag, int defaultValue)
{
    return valueOr(doc, tag, defaultValue, toDecimalInt);
}

int getInt(const QDomElement& parent, QString tag, int defaultValue)
{
    return valueOr(parent, tag, defaultValue, toDecimalInt);
}

qint64 getLongLong(const QDomDocument& doc, QString tag, qint64 defaultValue)
{
    return valueOr(doc, tag, defaultValue, toDecimalLongLong);
}

qint64 getLongLong(const QDomElement& parent, QString tag, qint64 defaultValue)
{
    return valueOr(parent, tag, defaultValue, toDecimalLongLong);
}

QString getString(const QDomDocument& doc, const QString& tag, const QString& defaultValue)
{
    return valueOr(doc, tag, defaultValue, asIs);
}

QString getString(const QDomElement& parent, const QString& tag, const QString& defaultValue)
{
    return valueOr(parent, tag, defaultValue, asIs);
}

QStringList getStringList(const QDomDocument& doc, QString tag)
{
    QStringList texts;
    const QDomNodeList elements = doc.elementsByTagName(tag);
    for (int i = 0; i < elements.count(); ++i)
        texts << elements.item(i).toElement().text();
    return texts;
}

QStringList getStringList(const QDomElement& parent, QString tag)
{
    QStringList texts;
    for (QDomElement e = find(parent, tag); !e.isNull(); e = e.nextSiblingElement(tag))
        texts << e.text();
    return texts;
}

QDateTime getDateTime(const QDomDocument& doc, QString tag, QString format, QDateTime defaultValue)
{
    return valueOr(doc, tag, defaultValue,
                   [&format](const QString& text) { return toUtcDateTime(text, format); });
}

QDateTime getDateTime(const QDomElement& parent, QString tag, QString format, QDateTime defaultValue)
{
    return valueOr(parent, tag, defaultValue,
                   [&format](const QString& text) { return toUtcDateTime(text, format); });
}

QDateTime getDateTimeFromAttribute(const QDomElement& element, QString attribute, QString format,
                                   QDateTime defaultValue)
{
    const QString text = element.attribute(attribute);
    return text.isEmpty() ? defaultValue : toUtcDateTime(text, format);
}

QDomElement newElement(QDomElement& parent, QString tag)
{
    QDomElement element = parent.ownerDocument().createElement(tag);
    parent.appendChild(element);
    return element;
}

void setString(QDomElement& parent, const QString& tag, const QString& value)
{
    QDomElement element = newElement(parent, tag);
    element.appendChild(parent.ownerDocument().createTextNode(value));
}

void setBool(QDomElement& parent, QString tag, bool value)
{
    setString(parent, tag, QVariant(value).toString());
}

void setInt(QDomElement& parent, QString tag, int value)
{
    setString(parent, tag, QVariant(value).toString());
}

void setLongLong(QDomElement& parent, QString tag, qint64 value)
{
    setString(parent, tag, QString::number(value));
}

void setDateTime(QDomElement& parent, QString tag, const QDateTime& value, QString format)
{
    setString(parent, tag, value.toString(format));
}

void setStringList(QDomElement& parent, QString tag, const QStringList& values)
{
    for (const QString& value : values)
        setString(parent, tag, value);
}

bool parseDocument(QDomDocument& document, const QByteArray& text)
{
    document.clear();
    // A first pass that keeps no tree finds the depth without recursion.
    QXmlStreamReader scan(text);
    int depth = 0;
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxDocumentDepth)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // The stricter reader's verdict stands, also on entities expanded beyond its limit.
    if (scan.hasError())
        return false;
    return document.setContent(text, false);
}

bool parseDocument(QDomDocument& document, QIODevice* device)
{
    return device && parseDocument(document, device->readAll());
}

} // namespace XmlUtil
} // namespace Util
} // namespace Velmar
