#include "services/common/VelmarTranslator.h"
#include "services/common/YarroTranslator.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override { mPrefix = QString::fromStdString(VelmarTest::makeTempDir()) + "/Strings_"; }

    // Writes <prefix><locale>.xml with the given bytes.
    void writeFile(const QString& locale, const QByteArray& content)
    {
        QFile file(mPrefix + locale + ".xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // A table of `locale` holding `entries` ("<locString .../>" elements) under its root.
    void writeTable(const QString& locale, const QByteArray& entries)
    {
        writeFile(locale, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<locStrings locale=\""
                              + locale.toLatin1() + "\">" + entries + "</locStrings>\n");
    }

    static QString tr(const YarroTranslator& t, const char* id) { return t.translate("ctx", id); }

    QString mPrefix;
};

const QString kSuffix = QStringLiteral(".xml");

} // namespace

TEST_F(TranslatorTest, LocaleLaidOverAmericanEnglish)
{
    writeTable("en_US", "<locString Key=\"greet\">Hello</locString>"
                        "<locString Key=\"only_en\">Only English</locString>"
                        "<group><locString Key=\"nested\">Deep</locString></group>");
    writeTable("fr_FR", "<locString Key=\"greet\">Bonjour</locString>"
                        "<locString Key=\"fr\">Fran\xc3\xa7" "ais</locString>"
                        "<locString Key=\"fr\">Fran\xc3\xa7" "ais 2</locString>");
    YarroTranslator t(nullptr);
    ASSERT_TRUE(t.loadLocale(mPrefix, "fr_FR", kSuffix));
    EXPECT_EQ(tr(t, "greet"), QStringLiteral("Bonjour"));
    EXPECT_EQ(tr(t, "only_en"), QStringLiteral("Only English"));
    EXPECT_EQ(tr(t, "nested"), QStringLiteral("Deep"));
    EXPECT_EQ(tr(t, "fr"), QStringLiteral("Fran\u00e7ais 2")) << "a later entry replaces an earlier one";
    EXPECT_TRUE(tr(t, "missing").isNull());

    YarroTranslator english(nullptr);
    ASSERT_TRUE(english.loadLocale(mPrefix, "en_US", QString())); // a null suffix means ".xml"
    EXPECT_EQ(tr(english, "greet"), QStringLiteral("Hello"));
    EXPECT_TRUE(tr(english, "fr").isNull());
}

TEST_F(TranslatorTest, MissingOrMismatchedLocaleAttributeFailsTheLoad)
{
    writeTable("en_US", "<locString Key=\"kairo_client_menu_copy\">Copy</locString>");
    writeFile("de_DE", "<locStrings><locString Key=\"a\">A</locString></locStrings>");
    writeFile("fr_FR", "<locStrings locale=\"fr_CA\"><locString Key=\"a\">A</locString></locStrings>");
    writeFile("it_IT", "<locStrings locale=\"IT_it\"><locString Key=\"a\">A</locString></locStrings>");
    for (const char* locale : {"de_DE", "fr_FR", "it_IT", "xx_XX" /* no file */}) {
        YarroTranslator t(nullptr);
        EXPECT_FALSE(t.loadLocale(mPrefix, locale, kSuffix)) << locale;
        EXPECT_TRUE(tr(t, "a").isNull()) << locale;
        EXPECT_EQ(tr(t, "kairo_client_menu_copy"), QStringLiteral("Copy")) << "en_US stays read";
        EXPECT_TRUE(tr(t, "&Copy").isNull()) << "no aliases after a failed load";
    }
}

TEST_F(TranslatorTest, MalformedXmlKeepsTheEntriesBeforeTheError)
{
    writeTable("en_US", "");
    writeFile("es_ES", "<locStrings locale=\"es_ES\"><locString Key=\"a\">A</locString>"
                       "<locString Key=\"b\">B<b>bold</b></locString>"
                       "<locString Key=\"c\">C</locString></locStrings>");
    writeFile("pt_PT", "<locStrings locale=\"pt_PT\"><locString Key=\"a\">A</locString>"
                       "<locString Key=\"b\">B</locStr");
    YarroTranslator spanish(nullptr);
    EXPECT_TRUE(spanish.loadLocale(mPrefix, "es_ES", kSuffix));
    EXPECT_EQ(tr(spanish, "a"), QStringLiteral("A"));
    EXPECT_TRUE(tr(spanish, "b").isNull()) << "an element inside an entry is an error";
    EXPECT_TRUE(tr(spanish, "c").isNull());

    YarroTranslator portuguese(nullptr);
    EXPECT_TRUE(portuguese.loadLocale(mPrefix, "pt_PT", kSuffix));
    EXPECT_EQ(tr(portuguese, "a"), QStringLiteral("A"));
}

TEST_F(TranslatorTest, DeclaredEncodingIsHonoured)
{
    writeTable("en_US", "");
    writeFile("de_DE", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                       "<locStrings locale=\"de_DE\"><locString Key=\"k\">Gr\xfc\xdf" "e</locString></locStrings>");
    YarroTranslator t(nullptr);
    ASSERT_TRUE(t.loadLocale(mPrefix, "de_DE", kSuffix));
    EXPECT_EQ(tr(t, "k"), QStringLiteral("Gr\u00fc\u00dfe"));
}

TEST_F(TranslatorTest, AliasesNeverOverwriteExistingKeys)
{
    writeTable("en_US", "<locString Key=\"kairo_client_menu_copy\">Kopieren</locString>"
                        "<locString Key=\"&amp;Copy\">Own copy</locString>"
                        "<locString Key=\"kairo_client_menu_cut\">Ausschneiden</locString>"
                        "<locString Key=\"kairo_client_month_december\">Dezember</locString>"
                        "<locString Key=\"kairo_client_scroll_page_up\">Bild auf</locString>");
    YarroTranslator t(nullptr);
    ASSERT_TRUE(t.loadLocale(mPrefix, "en_US", kSuffix));
    EXPECT_EQ(tr(t, "&Copy"), QStringLiteral("Own copy"));
    EXPECT_EQ(tr(t, "Cu&t"), QStringLiteral("Ausschneiden"));
    EXPECT_EQ(tr(t, "December"), QStringLiteral("Dezember"));
    EXPECT_EQ(tr(t, "Page up"), QStringLiteral("Bild auf"));
    EXPECT_TRUE(tr(t, "&Paste").isNull()) << "no alias without its string id";
}

TEST_F(TranslatorTest, ReloadingTheSameLocaleRefreshesInPlace)
{
    writeTable("en_US", "<locString Key=\"a\">A1</locString><locString Key=\"b\">B1</locString>");
    YarroTranslator t(nullptr);
    ASSERT_TRUE(t.loadLocale(mPrefix, "en_US", kSuffix));
    writeTable("en_US", "<locString Key=\"a\">A2</locString>");
    ASSERT_TRUE(t.loadLocale(mPrefix, "en_US", kSuffix));
    EXPECT_EQ(tr(t, "a"), QStringLiteral("A2"));
    EXPECT_EQ(tr(t, "b"), QStringLiteral("B1"));

    writeTable("nl_NL", "<locString Key=\"c\">C</locString>");
    ASSERT_TRUE(t.loadLocale(mPrefix, "nl_NL", kSuffix));
    EXPECT_TRUE(tr(t, "b").isNull()) << "another locale starts from an empty table";
    EXPECT_EQ(tr(t, "a"), QStringLiteral("A2"));
}

TEST_F(TranslatorTest, LengthFactorStretchesOrCuts)
{
    const QChar pad[] = {QChar(0x0E10), QChar(0x042F), QChar(0x0E42), QChar(0x0416), QChar(0x0E28)};
    auto padding = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += pad[i % 5];
        return s;
    };
    writeTable("en_US", "<locString Key=\"seven\">abcdefg</locString>"
                        "<locString Key=\"three\">abc</locString>"
                        "<locString Key=\"four\">abcd</locString>"
                        "<locString Key=\"empty\"></locString>");
    struct Case {
        float factor;
        const char* id;
        QString expected;
    };
    const Case cases[] = {
        {1.0f, "seven", QStringLiteral("abcdefg")},
        {1.3f, "seven", QStringLiteral("abcdefg ") + padding(3)}, // 11 characters
        {1.3f, "missing", QStringLiteral(" ") + padding(2)},
        {1.3f, "empty", QStringLiteral(" ") + padding(2)},
        {0.5f, "seven", QStringLiteral("abcd")},                   // T = int(4.0)
        {0.1f, "three", QStringLiteral("a")},                      // T 0 becomes 1
        {2.0f, "three", QStringLiteral("abc ") + padding(4)},
        {3.0f, "four", QStringLiteral("abcd ") + padding(9)},      // the cycle starts again
        {1.0001f, "seven", QStringLiteral("abcdefg ") + padding(1)},
    };
    YarroTranslator t(nullptr);
    ASSERT_TRUE(t.loadLocale(mPrefix, "en_US", kSuffix));
    for (const Case& c : cases) {
        t.setLengthFactor(c.factor);
        EXPECT_EQ(tr(t, c.id), c.expected) << c.factor << " " << c.id;
    }
    t.setLengthFactor(1.0f);
    EXPECT_TRUE(tr(t, "missing").isNull());
    EXPECT_TRUE(tr(t, "empty").isNull()) << "an empty text is a null string";
}

TEST_F(TranslatorTest, TokensAreReplacedInAscendingOrderAfterStretching)
{
    writeTable("en_US", "<locString Key=\"hi\">Hi %user% %u</locString>"
                        "<locString Key=\"plain\">%USER%</locString>");
    VelmarTranslator t;
    EXPECT_EQ(t.parent(), nullptr);
    ASSERT_TRUE(t.loadLocale(mPrefix, "en_US", kSuffix));
    t.addToken("%user%", "Bob");
    EXPECT_EQ(tr(t, "hi"), QStringLiteral("Hi Bob %u"));
    t.addToken("%u", "Ann"); // a prefix of "%user%": sorts first, replaced first
    EXPECT_EQ(tr(t, "hi"), QStringLiteral("Hi Annser% Ann"));
    t.addToken("%u", "Eve"); // replaces the value
    t.removeToken("%user%");
    EXPECT_EQ(tr(t, "hi"), QStringLiteral("Hi Eveser% Eve"));
    EXPECT_EQ(tr(t, "plain"), QStringLiteral("%USER%")) << "tokens keep their case";
    EXPECT_TRUE(tr(t, "missing").isNull());

    t.removeToken("%u");
    t.addToken("%user%", "Bobby");
    t.setLengthFactor(1.3f); // "Hi %user% %u" is 12 characters: T = 16
    const QString stretched = tr(t, "hi");
    EXPECT_TRUE(stretched.startsWith(QStringLiteral("Hi Bobby %u "))) << stretched.toStdString();
    EXPECT_EQ(stretched.size(), QStringLiteral("Hi Bobby %u ").size() + 5);
}

TEST_F(TranslatorTest, InstalledTranslatorAnswersQtRequests)
{
    writeTable("en_US", "<locString Key=\"kairo_client_menu_select_all\">Alles ausw\xc3\xa4hlen</locString>"
                        "<locString Key=\"title\">Velmar %v</locString>");
    VelmarTranslator t;
    ASSERT_TRUE(t.loadLocale(mPrefix, "en_US", kSuffix));
    t.addToken("%v", "10.5");
    QCoreApplication::installTranslator(&t);
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Select All"),
              QStringLiteral("Alles ausw\u00e4hlen"));
    EXPECT_EQ(QCoreApplication::translate("Page", "title"), QStringLiteral("Velmar 10.5"));
    EXPECT_EQ(QCoreApplication::translate("Page", "untranslated"), QStringLiteral("untranslated"));
    QCoreApplication::removeTranslator(&t);
}
