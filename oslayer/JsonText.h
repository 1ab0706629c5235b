#pragma once
// The one reader of JSON texts that come from outside: server replies, the pages' messages, the
// service manager's pipe requests and the files a user can write. Every such text is parsed here and
// nowhere else.
//
// Qt 5.15's parser loses the memory of a repeated key's earlier value when that value is an object
// or an array (about a hundred bytes a document), so a sender that repeats keys could grow a program
// without end; and which value it keeps depends on the object's size (the last in objects of up to
// 16 members, an earlier one in larger ones). One pass over the text finds the repeats before Qt
// sees it; each earlier member is overwritten with spaces (key, value and its comma), so Qt never
// meets two members it would take for one key, and every other byte stays at its offset.
//
// The rule every reader of the product gets: in every object, whatever its size, a repeated key has
// its last member's value, at the place of that last member. Two keys are one when they have the
// same characters after their escapes, an unpaired surrogate ("\ud800", "\udc00", a high one before
// anything but a low one) counting as U+FFFD; an escaped surrogate pair is its character, so
// "\ud83d\ude00" and the same character written out are one key. A key that holds a NUL character is
// one with another when both have the same UTF-8 length and the same characters before the first
// NUL. This is the smallest rule that holds every pair of keys Qt takes for one (Qt compares two keys
// written without escapes only up to a NUL, and an unpaired surrogate as U+FFFD only against a key
// written without escapes), so no text reaches Qt with a repeat. Where Qt itself is consistent the document is Qt's own; it
// differs only where Qt keeps an earlier value (objects of 17 members or more) or keeps two members
// that the rule takes for one key ("\ud800" and "\udbff", two escaped keys that differ after a NUL).
//
// A document without a repeat reaches Qt as it is; a malformed one gives Qt's own error and offset,
// since only members that stand whole before the first fault are touched.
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

// What Qt's fromJson(text, error) gives for the text with its repeats blanked: the document, or the
// error and offset Qt gives for the text itself.
QJsonDocument ParseJsonText(const QByteArray& text, QJsonParseError* error = nullptr);

// The byte ranges [begin, end) of `text` that ParseJsonText blanks: every member of an object whose
// key comes again later in the same object, from its key's opening quote to past its comma. Empty
// for a text without repeats. A range may lie inside another (a repeat within a repeated value); it
// is then listed before the range that holds it.
std::vector<std::pair<std::size_t, std::size_t>> RepeatedJsonMembers(const char* text, std::size_t size);

// Overwrites `repeats` of `text`, as RepeatedJsonMembers gave them, with spaces, each byte once
// however deeply the repeats nest; returns the number of bytes written.
std::size_t BlankJsonMembers(char* text, const std::vector<std::pair<std::size_t, std::size_t>>& repeats);

} // namespace oslayer
