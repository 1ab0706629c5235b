#pragma once
// The one reader of JSON texts that come from outside: server replies, the pages' messages, the
// service manager's pipe requests and the files a user can write. Every such text is parsed here and
// nowhere else.
//
// Qt 5.15's parser keeps the last value of a key an object repeats and loses the earlier one's
// memory when that value is an object or an array (about a hundred bytes a document), so a sender
// that repeats keys could grow a program without end. One pass over the text finds the repeats
// before Qt sees it; each earlier member is overwritten with spaces (key, value and its comma), which
// leaves Qt the member it keeps anyway and every other byte at its offset. A document without a
// repeat reaches Qt as it is; a malformed one gives Qt's own error and offset, since only members
// that stand whole before the first fault are touched.
//
// The layer holds it because it is the one library every reader links, the service manager included.
// The layer links Qt Core privately: only Qt-based callers include this header.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstddef>
#include <utility>
#include <vector>

namespace oslayer {

// What Qt's fromJson(text, error) gives, the same document and the same error, without the loss.
QJsonDocument ParseJsonText(const QByteArray& text, QJsonParseError* error = nullptr);

// The byte ranges [begin, end) of `text` that ParseJsonText blanks: every member of an object whose
// key comes again later in the same object, with its comma. Empty for a text without repeats. A
// range may lie inside another (a repeat within a repeated value).
std::vector<std::pair<std::size_t, std::size_t>> RepeatedJsonMembers(const char* text, std::size_t size);

} // namespace oslayer
