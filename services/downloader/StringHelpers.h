#pragma once
// Text helpers that the downloader and the content packages share: the escaping under parameter
// values, whole text files with their byte-order mark, sizes, file-name filters and text tests.

#include <QFile>
#include <QString>

namespace Velmar {
namespace Downloader {
namespace StringHelpers {

// Replaces each of the 23 characters that parameter lines reserve by "%" and two lower-case
// hexadecimal digits. Always true.
bool EscapeURL(QString& text);

// Reads the whole of an open, readable file: UTF-16 of the order its byte-order mark gives, else
// UTF-8. Closes the file. False without reading when the file's size is unknown.
bool LoadQStringFromFile(QFile& file, QString& text);
bool LoadQStringFromFile(const QString& path, QString& text);

// Replaces the file by the byte-order mark and the text in UTF-16 little-endian, making missing
// folders. The old file stays whole unless every byte was written and flushed.
bool SaveQStringToFile(const QString& path, const QString& text);

// "1 Bytes", "1.50 KB", "1.00 MB", "5.00 GB"; empty for 0 and below.
QString SizeString(qint64 bytes);

// Removes the characters that file names may not hold, and the copyright and trade marks.
void StripReservedCharactersFromFilename(QString& name);

// Replaces each "%u" and four lower-case hexadecimal digits by that UTF-16 unit. An escape that is
// cut short or has other characters stays as it is. Always true.
bool UnicodeUnescapeQString(QString& text);

// True when the text holds an HTML element, with content and closing tag or an empty element.
bool containsHtmlTag(const QString& text);

// True when the bytes begin with a UTF-16 byte-order mark of either order.
bool detectUnicode(const char* bytes, qint64 length);

// Printable ASCII other than "?", up to the first NUL, runs of spaces made one.
QString stripChars(const QString& text);
// stripChars of the text's Latin-1 bytes read as UTF-8.
QString stripMultiByte(const QString& text);

} // namespace StringHelpers
} // namespace Downloader
} // namespace Velmar
