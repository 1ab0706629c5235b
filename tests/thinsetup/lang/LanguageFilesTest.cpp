// The setup's 19 built-in language files, one table: each is well formed (xmllint), names its own
// locale, loads as the program's translator, holds exactly en_US's keys with no empty text, covers
// every key the installer page and the program itself use, is written in its own language, and
// has a glyph for every character in the fonts the toolkit's widgets take for that language.

#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarUIBase.h"
#include "services/common/VelmarTranslator.h"
#include "uitoolkit/support/GlyphCoverage.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

static void initSetupResources()
{
    Q_INIT_RESOURCE(ThinSetup);
    Q_INIT_RESOURCE(ThinSetupPage);
}

namespace {

const char* const kLocales[] = { "da_DK", "de_DE", "en_US", "es_ES", "es_MX", "fi_FI", "fr_CA", "fr_FR", "it_IT", "ja_JP",
                                 "ko_KR", "nl_NL", "no_NO", "pl_PL", "pt_BR", "ru_RU", "sv_SE", "th_TH", "zh_TW" };

// Keys the program shows itself: the error page's texts, the window's dialogs, the title bar and
// the names of the installed shortcuts.
const char* const kProgramKeys[] = {
    "velmar_installer_error_title", "velmar_installer_error_description", "velmar_installer_offline_title",
    "velmar_installer_offline_description", "velmar_installer_error_uac_title", "velmar_installer_error_uac_description",
    "velmar_installer_error_compatmode_title", "velmar_installer_error_compatmode_description",
    "velmar_installer_error_lockedfile_description", "velmar_installer_error_process_description",
    "kairo_client_auth_loss_requires_restart_title", "velmar_installer_mandatory_text", "velmar_installer_open_directory",
    "velmar_installer_continue", "kairo_client_minimize", "kairo_client_close", "velmar_installer_vrx_display_name",
    "velmar_installer_uninstall_display_name", "velmar_installer_name", "velmar_installer_exit",
    "velmar_installer_error_insufficient_hardware",
};

// Texts that are only a brand's name may read the same in every language. No text is such today:
// even the help link's words and the footer are written in each language.
const QStringList kBrandOnlyKeys = {};

// One locale of each script the tables are written in.
const char* const kScriptLocales[] = { "en_US", "ru_RU", "ja_JP", "ko_KR", "zh_TW", "th_TH" };

struct Table {
    QString locale; // the root's attribute
    QMap<QString, QString> strings;
    bool wellFormed = false;
};

Table read(const QString& path)
{
    Table table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return table;
    QXmlStreamReader xml(&file);
    while (xml.readNext() != QXmlStreamReader::EndDocument && !xml.hasError()) {
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("locStrings"))
            table.locale = xml.attributes().value(QLatin1String("locale")).toString();
        else if (xml.name() == QLatin1String("locString"))
            table.strings.insert(xml.attributes().value(QLatin1String("Key")).toString(), xml.readElementText());
    }
    table.wellFormed = !xml.hasError();
    return table;
}

QSet<QString> keysOf(const Table& table)
{
    QSet<QString> keys;
    for (auto it = table.strings.cbegin(); it != table.strings.cend(); ++it)
        keys.insert(it.key());
    return keys;
}

// Every string key that the page's markup and script name.
QSet<QString> pageKeys()
{
    QSet<QString> keys;
    for (const char* path : { ":/Resources/html/index.html", ":/Resources/html/scripts/thinsetup.js" }) {
        QFile file(QString::fromLatin1(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        const QString text = QString::fromUtf8(file.readAll());
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("(velmar_installer_[a-z0-9_]+|kairo_client_[a-z0-9_]+)")).globalMatch(text);
        while (it.hasNext())
            keys.insert(it.next().captured(1));
    }
    // The facts come as one array that the program builds from the numbered keys.
    keys.remove(QStringLiteral("velmar_installer_did_you_know_facts"));
    return keys;
}

TEST(thinsetup_lang, EveryLocaleHoldsTheSameCompleteKeySet)
{
    initSetupResources();
    const Table english = read(QStringLiteral(":/Resources/lang/ThinSetupStrings_en_US.xml"));
    const QSet<QString> expected = keysOf(english);
    ASSERT_EQ(expected.size(), 84);
    const QSet<QString> page = pageKeys();
    EXPECT_GT(page.size(), 40);
    for (const QString& key : page)
        EXPECT_TRUE(expected.contains(key)) << "the page uses " << qPrintable(key);
    for (const char* key : kProgramKeys)
        EXPECT_TRUE(expected.contains(QLatin1String(key))) << "the program uses " << key;
    for (int fact = 1; fact <= 10; ++fact)
        EXPECT_TRUE(expected.contains(QStringLiteral("velmar_installer_did_you_know_fact_%1").arg(fact)));

    const QString sources = qEnvironmentVariable("VELMAR_SOURCE_DIR") + QStringLiteral("/ThinSetup/Resources/lang/");
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        const QString name = QStringLiteral("ThinSetupStrings_%1.xml").arg(QLatin1String(locale));
        QProcess lint;
        lint.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), sources + name });
        ASSERT_TRUE(lint.waitForFinished(20000));
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().constData();

        const Table table = read(QStringLiteral(":/Resources/lang/") + name);
        ASSERT_TRUE(table.wellFormed);
        EXPECT_EQ(table.locale, QLatin1String(locale));
        EXPECT_EQ(keysOf(table), expected);
        for (auto it = table.strings.cbegin(); it != table.strings.cend(); ++it)
            EXPECT_FALSE(it.value().trimmed().isEmpty()) << qPrintable(it.key());

        VelmarTranslator translator;
        ASSERT_TRUE(translator.loadLocale(QStringLiteral(":/Resources/lang/ThinSetupStrings_"), QLatin1String(locale),
                                          QStringLiteral(".xml")));
        EXPECT_EQ(translator.translate("ThinSetupViewController", "velmar_installer_continue"),
                  table.strings.value(QStringLiteral("velmar_installer_continue")));
    }
}

// The markers the texts carry are the ones their fillers give.
TEST(thinsetup_lang, PlaceMarkersMatchTheirFillers)
{
    initSetupResources();
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        const Table table = read(QStringLiteral(":/Resources/lang/ThinSetupStrings_%1.xml").arg(QLatin1String(locale)));
        EXPECT_TRUE(table.strings.value(QStringLiteral("velmar_installer_welcome_message_branded")).contains(QLatin1String("%1")));
        EXPECT_TRUE(table.strings.value(QStringLiteral("velmar_installer_error_process_description")).contains(QLatin1String("%0")));
        EXPECT_TRUE(table.strings.value(QStringLiteral("velmar_installer_learn_more_about_velmar")).contains(QLatin1String("%1")));
        for (auto it = table.strings.cbegin(); it != table.strings.cend(); ++it)
            EXPECT_FALSE(it.value().contains(QRegularExpression(QStringLiteral("%[2-9]")))) << qPrintable(it.key());
    }
}

// A table left in English reads to its user as untranslated: every text differs from the English
// one but the brand-only texts.
TEST(thinsetup_lang, EveryTextIsWrittenInItsLocalesLanguage)
{
    initSetupResources();
    const Table english = read(QStringLiteral(":/Resources/lang/ThinSetupStrings_en_US.xml"));
    ASSERT_EQ(english.strings.size(), 84);
    for (const char* locale : kLocales) {
        if (qstrcmp(locale, "en_US") == 0)
            continue;
        SCOPED_TRACE(locale);
        const Table table = read(QStringLiteral(":/Resources/lang/ThinSetupStrings_%1.xml").arg(QLatin1String(locale)));
        for (auto it = english.strings.cbegin(); it != english.strings.cend(); ++it) {
            if (!kBrandOnlyKeys.contains(it.key()))
                EXPECT_NE(table.strings.value(it.key()).toStdString(), it.value().toStdString()) << qPrintable(it.key());
        }
    }
}

// The engine's family list of one widget kind ("VelmarLabel_DialogTitle") in the current language.
struct FontsOfTheEngine : Velmar::UIToolkit::VelmarUIBase {
    static QString familyOf(const QString& widgetKey)
    {
        QString sheet = QStringLiteral("__FONT_FAMILY__");
        const int split = widgetKey.indexOf(QLatin1Char('_'));
        loadLangIntoStyleSheet(sheet, widgetKey.left(split), split < 0 ? QString() : widgetKey.mid(split + 1));
        return sheet;
    }
};

QString shownTextOf(const Table& table)
{
    QString text;
    for (const QString& value : table.strings)
        text += VelmarUiTest::ShownText(value);
    return text;
}

// Each widget kind's family list in each language names installed faces that draw every character
// of that language's texts, so no title bar, message box or control shows an empty box.
TEST(thinsetup_lang, EveryCharacterHasAGlyphInTheWidgetsFonts)
{
    initSetupResources();
    VelmarUiTest::InitToolkit();
    const auto languages = Velmar::UIToolkit::VelmarUIBase::loadLanguages();
    ASSERT_TRUE(languages.contains(QStringLiteral("en_US")));
    const QStringList keys = languages.value(QStringLiteral("en_US"))->widgetFonts.keys();
    ASSERT_EQ(keys.size(), 18);
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        Velmar::UIToolkit::VelmarUIBase::changeCurrentLang(QLatin1String(locale));
        const QString text =
            shownTextOf(read(QStringLiteral(":/Resources/lang/ThinSetupStrings_%1.xml").arg(QLatin1String(locale))));
        ASSERT_FALSE(text.isEmpty());
        for (const QString& key : keys) {
            const QString families = FontsOfTheEngine::familyOf(key);
            const VelmarUiTest::Coverage coverage = VelmarUiTest::CoverageOf(families, text);
            EXPECT_EQ(coverage.absent.join(QStringLiteral(", ")).toStdString(), "") << qPrintable(key) << ": " << qPrintable(families);
            EXPECT_EQ(coverage.uncovered.toStdString(), "") << qPrintable(key) << ": " << qPrintable(families);
        }
    }
    Velmar::UIToolkit::VelmarUIBase::changeCurrentLang(QStringLiteral("en_US"));
}

// What the widgets draw: each character of the installer's name in a title label, one script at a
// time, is not the box that a character without any glyph gets.
TEST(thinsetup_lang, TheTitleOfEachScriptDrawsItsCharacters)
{
    initSetupResources();
    VelmarUiTest::InitToolkit();
    for (const char* locale : kScriptLocales) {
        SCOPED_TRACE(locale);
        Velmar::UIToolkit::VelmarUIBase::changeCurrentLang(QLatin1String(locale));
        const Table table = read(QStringLiteral(":/Resources/lang/ThinSetupStrings_%1.xml").arg(QLatin1String(locale)));
        const QString title = table.strings.value(QStringLiteral("velmar_installer_name"));
        ASSERT_FALSE(title.isEmpty());
        Velmar::UIToolkit::VelmarLabel label;
        label.setLabelType(Velmar::UIToolkit::VelmarLabel::DialogTitle);
        label.setFixedSize(64, 48);
        label.ensurePolished();
        const auto cell = [&label](const QString& text) {
            label.setText(text);
            return label.grab().toImage();
        };
        const QImage missing = cell(QString(VelmarUiTest::NoGlyph()));
        for (const uint character : title.toUcs4()) {
            if (QChar::isSpace(character))
                continue;
            const QString shown = QString::fromUcs4(&character, 1);
            EXPECT_FALSE(VelmarUiTest::SamePixels(cell(shown), missing)) << qPrintable(shown) << " of " << qPrintable(title);
        }
    }
    Velmar::UIToolkit::VelmarUIBase::changeCurrentLang(QStringLiteral("en_US"));
}

} // namespace
