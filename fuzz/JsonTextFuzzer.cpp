// The one reader of outside JSON on any text: it loses no memory however keys repeat (the leak
// check of the run), the text without its repeats has none left, Qt keeps every member the reader
// leaves (no two keys that Qt takes for one reach it), and where Qt's own answer keeps the last of a
// repeat (plain values, objects of up to 16 members, keys that Qt compares consistently) the
// document and the error are Qt's own for the text.

#include "common/FuzzSupport.h"
#include "oslayer/JsonText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <vector>

using VelmarFuzz::check;

namespace {

struct Shape {
    std::size_t members = 0; // all objects' members together
    std::size_t widest = 0;  // the most members of one object
};

// Counts the members of a text by the colons outside its strings.
Shape shapeOf(const QByteArray& text)
{
    constexpr std::size_t kArray = std::size_t(-1);
    Shape shape;
    std::vector<std::size_t> open;
    bool inString = false;
    for (int k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (inString) {
            if (c == '\\')
                ++k;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            open.push_back(c == '{' ? 0 : kArray);
        } else if ((c == '}' || c == ']') && !open.empty()) {
            open.pop_back();
        } else if (c == ':') {
            ++shape.members;
            if (!open.empty() && open.back() != kArray)
                shape.widest = std::max(shape.widest, ++open.back());
        }
    }
    return shape;
}

std::size_t membersOf(const QJsonValue& value)
{
    std::size_t members = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        members = std::size_t(object.size());
        for (const QJsonValue& inner : object)
            members += membersOf(inner);
    } else if (value.isArray()) {
        for (const QJsonValue& inner : value.toArray())
            members += membersOf(inner);
    }
    return members;
}

// Qt compares keys with NULs, unpaired surrogates and characters beyond U+FFFF in ways that are no
// equivalence or disagree in their order; its answer for a repeat of such keys is its own.
bool keysQtComparesConsistently(const QByteArray& text)
{
    for (int k = 0; k < text.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c == 0 || c >= 0xF0)
            return false;
        if (c != '\\' || k + 1 >= text.size())
            continue;
        const unsigned char next = static_cast<unsigned char>(text[k + 1]);
        if (next >= 0x80)
            return false;
        if (next == 'u') {
            const QByteArray digits = text.mid(k + 2, 4).toLower();
            if (digits == "0000" || (digits.startsWith('d') && digits.size() > 1 && digits[1] >= '8'))
                return false;
        }
        ++k;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    QJsonParseError error {};
    const QJsonDocument document = oslayer::ParseJsonText(text, &error);
    check((error.error == QJsonParseError::NoError) != document.isNull(), "a document or an error");

    const auto repeats = oslayer::RepeatedJsonMembers(text.constData(), size);
    QByteArray without(text);
    bool plain = true;
    for (const auto& range : repeats) {
        check(range.first < range.second && range.second <= size && text[int(range.first)] == '"',
              "a repeat lies inside the text from its key's quote");
        const char* begin = text.constData() + range.first;
        plain = plain && !std::memchr(begin, '{', range.second - range.first) && !std::memchr(begin, '[', range.second - range.first);
    }
    // The ranges nest: the bytes they cover together, each counted once.
    auto sorted = repeats;
    std::sort(sorted.begin(), sorted.end());
    std::size_t covered = 0;
    std::size_t reach = 0;
    for (const auto& range : sorted) {
        if (range.second > reach) {
            covered += range.second - std::max(range.first, reach);
            reach = range.second;
        }
    }
    check(oslayer::BlankJsonMembers(without.data(), repeats) == covered, "each byte is blanked once");
    check(oslayer::RepeatedJsonMembers(without.constData(), size).empty(), "the text without its repeats has none");
    if (!document.isNull()) {
        const std::size_t kept = membersOf(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
        check(kept == shapeOf(without).members, "Qt keeps every member the reader leaves");
    }
    if (repeats.empty() || !plain || !keysQtComparesConsistently(text) || shapeOf(text).widest > 16)
        return 0;
    QJsonParseError qtError {};
    const QJsonDocument qt = QJsonDocument::fromJson(text, &qtError);
    check(qt == document && qt.isNull() == document.isNull(), "a repeat of plain values gives Qt's document");
    check(qtError.error == error.error && qtError.offset == error.offset, "a repeat of plain values gives Qt's error");
    return 0;
}
