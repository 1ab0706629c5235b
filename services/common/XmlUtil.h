#pragma once
// Typed values read from and appended to a DOM tree. A value is the text content of an element
// named by its tag; the QDomDocument overloads search the whole document, the QDomElement ones
// only the element's direct children.

#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace Velmar {
namespace Util {
namespace XmlUtil {

// Getters: the default only when no element is found; an element that exists always decides.
bool getBool(const QDomDocument& doc, QString tag, bool defaultValue);
bool getBool(const QDomElement& parent, QString tag, bool defaultValue);
int getInt(const QDomDocument& doc, QString tag, int defaultValue);
int getInt(const QDomElement& parent, QString tag, int defaultValue);
qint64 getLongLong(const QDomDocument& doc, QString tag, qint64 defaultValue);
qint64 getLongLong(const QDomElement& parent, QString tag, qint64 defaultValue);
QString getString(const QDomDocument& doc, const QString& tag, const QString& defaultValue);
QString getString(const QDomElement& parent, const QString& tag, const QString& defaultValue);
QStringList getStringList(const QDomDocument& doc, QString tag);
QStringList getStringList(const QDomElement& parent, QString tag);
// Times without a zone are taken as UTC: the parsed value is marked UTC, not shifted.
QDateTime getDateTime(const QDomDocument& doc, QString tag, QString format, QDateTime defaultValue);
QDateTime getDateTime(const QDomElement& parent, QString tag, QString format, QDateTime defaultValue);
QDateTime getDateTimeFromAttribute(const QDomElement& element, QString attribute, QString format,
                                   QDateTime defaultValue);

// Writers: each appends new nodes and never replaces an existing element.
QDomElement newElement(QDomElement& parent, QString tag);
void setString(QDomElement& parent, const QString& tag, const QString& value);
void setBool(QDomElement& parent, QString tag, bool value);
void setInt(QDomElement& parent, QString tag, int value);
void setLongLong(QDomElement& parent, QString tag, qint64 value);
void setDateTime(QDomElement& parent, QString tag, const QDateTime& value, QString format);
void setStringList(QDomElement& parent, QString tag, const QStringList& values);

// Elements nested deeper than this are refused by parseDocument: the DOM builds and frees its
// tree recursively, and a deep enough document from a server would overflow the stack.
constexpr int kMaxDocumentDepth = 256;

// QDomDocument::setContent without namespace processing, for outside input: false (and an empty
// document) for text that is not well-formed XML or nests elements deeper than kMaxDocumentDepth.
bool parseDocument(QDomDocument& document, const QByteArray& text);
// The same over everything left in `device`; false for a null device.
bool parseDocument(QDomDocument& document, QIODevice* device);

} // namespace XmlUtil
} // namespace Util
} // namespace Velmar
