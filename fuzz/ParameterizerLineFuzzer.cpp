// Parameter lines of any text, read with and without lower-cased keys, packed and read again;
// every typed getter and the dump over what was read. The same text goes through the escape
// helpers (an escaped value decodes to itself) and the HTML test, which must agree with its two
// defining patterns.

#include "common/FuzzSupport.h"
#include "services/downloader/Parameterizer.h"
#include "services/downloader/StringHelpers.h"
#include "tests/services/downloader/support/HtmlTagPatterns.h"

using Velmar::Downloader::Parameterizer;
using VelmarFuzz::check;
namespace StringHelpers = Velmar::Downloader::StringHelpers;

namespace {

void readEverything(const Parameterizer& p)
{
    QMap<QString, QString> all;
    p.GetAllParams(all);
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        const QString& key = it.key();
        bool b;
        qint32 l;
        quint32 ul;
        qint64 ll;
        float f;
        void* v;
        QPoint point;
        QRect rect;
        quint8 r, g, bl;
        p.GetBool(key, b);
        p.GetLong(key, l);
        p.GetULong(key, ul);
        p.Get64BitInt(key, ll);
        p.GetFloat(key, f);
        p.GetVoid(key, v);
        p.GetPoint(key, point);
        p.GetRect(key, rect);
        p.GetColor(key, r, g, bl);
    }
    p.GetAllMappingsDebugString();
    QMap<QString, QString> some;
    p.GetPreferencesStartingWith(QStringLiteral("a"), some);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString utf8 = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString utf16 = QString::fromUtf16(reinterpret_cast<const char16_t*>(data), static_cast<int>(size / 2));
    for (const QString& text : {utf8, utf16}) {
        for (const bool lower : {true, false}) {
            Parameterizer p;
            const bool parsed = p.Parse(text, lower);
            check(parsed || (!text.isEmpty() && !text.contains(QLatin1Char('?'))), "only a text without ? is refused");
            readEverything(p);
            QString packed;
            p.GetPackedParameterString(packed, QString());
            Parameterizer again;
            check(again.Parse(packed, false), "a packed line reads");
            readEverything(again);
        }

        QString unescaped = text;
        StringHelpers::UnicodeUnescapeQString(unescaped);
        check(unescaped.size() <= text.size(), "unescaping never grows the text");

        if (text.isValidUtf16()) {
            QString escaped = text;
            StringHelpers::EscapeURL(escaped);
            check(Parameterizer::Decode(escaped) == text, "an escaped value decodes to itself");
            if (text.size() <= 512)
                check(StringHelpers::containsHtmlTag(text) == DownloaderTest::htmlTagByPatterns(text), "the HTML test agrees with its patterns");
        }
        StringHelpers::stripMultiByte(text);
    }
    return 0;
}
