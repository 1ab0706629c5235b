#include "services/common/YarroTranslator.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

namespace {

const QString kFallbackLocale = QStringLiteral("en_US");

// Qt's widgets ask for these English texts; they receive the table's text of the string id.
struct Alias {
    const char* stringId;
    const char* english;
};

constexpr Alias kAliases[] = {
    {"kairo_client_menu_copy", "&Copy"},
    {"kairo_client_menu_cut", "Cu&t"},
    {"kairo_client_menu_paste", "&Paste"},
    {"kairo_client_menu_undo", "&Undo"},
    {"kairo_client_menu_redo", "&Redo"},
    {"kairo_client_menu_delete", "Delete"},
    {"kairo_client_menu_select_all", "Select All"},
    {"kairo_client_menu_copy_link_location", "Copy &Link Location"},
    {"kairo_client_shortcut_ctrl", "Ctrl"},
    {"kairo_client_shortcut_shift", "Shift"},
    {"kairo_client_shortcut_alt", "Alt"},
    {"kairo_client_shortcut_meta", "Meta"},
    {"kairo_client_scroll_scroll_here", "Scroll here"},
    {"kairo_client_scroll_top", "Top"},
    {"kairo_client_scroll_bottom", "Bottom"},
    {"kairo_client_scroll_page_down", "Page down"},
    {"kairo_client_scroll_page_up", "Page up"},
    {"kairo_client_scroll_scroll_down", "Scroll down"},
    {"kairo_client_scroll_scroll_up", "Scroll up"},
    {"kairo_client_month_january", "January"},
    {"kairo_client_month_february", "February"},
    {"kairo_client_month_march", "March"},
    {"kairo_client_month_april", "April"},
    {"kairo_client_month_may", "May"},
    {"kairo_client_month_june", "June"},
    {"kairo_client_month_july", "July"},
    {"kairo_client_month_august", "August"},
    {"kairo_client_month_september", "September"},
    {"kairo_client_month_october", "October"},
    {"kairo_client_month_november", "November"},
    {"kairo_client_month_december", "December"},
};

// Characters of the stretch padding: wide glyphs from Thai and Cyrillic, so that a stretched
// layout shows where texts of other scripts would not fit.
constexpr char16_t kPadding[] = {0x0E10, 0x042F, 0x0E42, 0x0416, 0x0E28};

} // namespace

YarroTranslator::YarroTranslator(QObject* parent) : QTranslator(parent) {}

bool YarroTranslator::loadLocale(const QString& prefix, const QString& locale,
                                 const QString& suffix)
{
    // 1. Another locale starts from an empty table; the same one is refreshed in place.
    if (locale != mCurrentLocale)
        mStrings.clear();

    // 2. American English below every other locale, for the ids it lacks.
    if (locale != kFallbackLocale)
        loadLocaleFile(prefix, kFallbackLocale, suffix);

    // 3.
    if (!loadLocaleFile(prefix, locale, suffix))
        return false;

    // 4.
    mCurrentLocale = locale;
    addAliases();
    return true;
}

bool YarroTranslator::loadLocaleFile(const QString& prefix, const QString& locale,
                                     const QString& suffix)
{
    // 1.
    const QString path = prefix + locale + (suffix.isNull() ? QStringLiteral(".xml") : suffix);

    // 2.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "Failed to open file" << path << ":" << file.errorString();
        return false;
    }

    // 3. Entries may stand anywhere below the root; everything else is skipped.
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("locStrings")) {
            if (xml.attributes().value(QLatin1String("locale")) != locale)
                return false;
        } else if (xml.name() == QLatin1String("locString")) {
            const QByteArray key = xml.attributes().value(QLatin1String("Key")).toString().toLatin1();
            const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (!xml.hasError())
                mStrings.insert(key, text);
        }
    }

    // 4. A reader error keeps the entries read before it.
    return true;
}

void YarroTranslator::addAliases()
{
    for (const Alias& alias : kAliases) {
        const QByteArray english(alias.english);
        const QByteArray stringId(alias.stringId);
        if (!mStrings.contains(english) && mStrings.contains(stringId))
            mStrings.insert(english, mStrings.value(stringId));
    }
}

void YarroTranslator::setLengthFactor(float factor) { mLengthFactor = factor; }

QString YarroTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    // 1. A missing id is a null string, which lets Qt ask the next translator.
    QString text = mStrings.value(QByteArray(sourceText));
    if (text.isEmpty())
        text = QString();

    // 2.
    if (mLengthFactor == 1.0f)
        return text;
    return stretched(text);
}

QString YarroTranslator::stretched(const QString& text) const
{
    // 3. The target length, in single precision as testers' layouts were tuned with it.
    const int length = text.size();
    int target = static_cast<int>(static_cast<float>(length) * mLengthFactor + 0.5f);
    if (target == 0)
        target = 1;

    // 4.
    if (target < length)
        return text.left(target);

    // 5. A space, then target - length + 1 padding characters.
    QString result = text + QLatin1Char(' ');
    const int padding = target - length + 1;
    result.reserve(result.size() + padding);
    for (int i = 0; i < padding; ++i)
        result += QChar(kPadding[i % 5]);
    return result;
}
