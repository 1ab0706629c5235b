// The one reader of outside JSON on any text: it loses no memory however keys repeat (the leak
// check of the run), the text without its repeats has none left, and where Qt itself loses nothing
// (the repeated values are plain values) the document and the error are Qt's own for the text.

#include "common/FuzzSupport.h"
#include "oslayer/JsonText.h"

#include <cstring>

using VelmarFuzz::check;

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
    if (repeats.empty())
        return 0;
    QByteArray without(text);
    bool plain = true;
    for (const auto& range : repeats) {
        check(range.first < range.second && range.second <= size, "a repeat lies inside the text");
        const char* begin = text.constData() + range.first;
        plain = plain && !std::memchr(begin, '{', range.second - range.first) && !std::memchr(begin, '[', range.second - range.first);
        std::memset(without.data() + range.first, ' ', range.second - range.first);
    }
    check(oslayer::RepeatedJsonMembers(without.constData(), size).empty(), "the text without its repeats has none");
    if (plain) {
        QJsonParseError qtError {};
        const QJsonDocument qt = QJsonDocument::fromJson(text, &qtError);
        check(qt == document && qt.isNull() == document.isNull(), "a repeat of plain values gives Qt's document");
        check(qtError.error == error.error && qtError.offset == error.offset, "a repeat of plain values gives Qt's error");
    }
    return 0;
}
