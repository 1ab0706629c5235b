// The style engine: sheet look-up and font substitution per language, class-wide sheet caches,
// the registry of live elements, the style-sheet background and the two drawing helpers.
#include "UIToolkit/VelmarCommonUI.h"
#include "UIToolkit/VelmarCommonUIUtils.h"
#include "UIToolkit/VelmarUIBase.h"

#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"

#include <QApplication>
#include <QBitmap>
#include <QDomDocument>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QResource>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// Takes the toolkit's tree out so that a test's own description stands in its place.
static void RemoveToolkitTree() { Q_CLEANUP_RESOURCE(VelmarCommonControls); }

namespace {

using Velmar::UIToolkit::VelmarUIBase;
namespace CommonUI = Velmar::UIToolkit::VelmarCommonUI;
namespace Utils = Velmar::UIToolkit::VelmarCommonUIUtils;

const QString kPlaceholders = QStringLiteral("font-family: \"__FONT_FAMILY__\"; font-size: __FONT_SIZE__; "
                                             "font-weight: __FONT_WEIGHT__;");

QString Filled(const QString& family, const QString& size, const QString& weight)
{
    return QStringLiteral("font-family: \"%1\"; font-size: %2; font-weight: %3;").arg(family, size, weight);
}

// A styled widget as the toolkit's widgets are made; each Kind is a class of its own with its own
// class-wide cache.
template <int Kind>
class Styled : public QWidget, public VelmarUIBase {
public:
    Styled(const QString& element, const QString& sub)
    {
        setVelmarElementName(element, sub);
        m_children.append(this);
    }
    ~Styled() override { removeElementFromChildList(this); }

    void useSheet(const QString& path) { mStyleSheetPath = path; }
    const QString& sheetPath() const { return mStyleSheetPath; }
    static QString load(const QString& path, const QString& element, const QString& sub)
    {
        return loadPrivateStyleSheet(path, element, sub);
    }

    static QString cache;
    static int reloads;

protected:
    bool event(QEvent* event) override
    {
        VelmarUIBase::event(event);
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent* event) override { VelmarUIBase::paintEvent(event); }
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override
    {
        if (cache.isEmpty())
            cache = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
        return cache;
    }
    void prepForStyleReload() override
    {
        cache.clear();
        ++reloads;
    }
};
template <int Kind>
QString Styled<Kind>::cache;
template <int Kind>
int Styled<Kind>::reloads = 0;

using StyledA = Styled<0>;
using StyledB = Styled<1>;

QString WriteSheet(const QString& text)
{
    static int count = 0;
    const QString path = QString::fromStdString(VelmarTest::makeTempDir("sheets")) +
                         QStringLiteral("/sheet%1.qss").arg(++count);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
    return path;
}

QString SubstitutedFor(const QString& element, const QString& sub)
{
    return StyledA::load(WriteSheet(kPlaceholders), element, sub);
}

// Replaces the toolkit's description by a test's own (a compiled resource file).
void UseDescription(const char* tree)
{
    CommonUI::initCommonControls();
    RemoveToolkitTree();
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/VelmarCommonControls/LangDescription/langdescription.xml")));
    ASSERT_TRUE(QResource::registerResource(QStringLiteral(STYLE_FIXTURE_DIR "/%1.rcc").arg(tree)));
}

// Runs the case again in a process of its own; true in that process.
bool InFreshProcess()
{
    if (VelmarTest::inFreshProcess())
        return true;
    std::string output;
    EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
    return false;
}

// English and the four languages whose script Open Sans lacks: each of those has the English rows
// with a face of its script (a system face standing in for the product's own) after Open Sans.
TEST(StyleEngineDescription, TheShippedDescriptionIsValidXmlWithEighteenRowsPerLanguage)
{
    const QString source = qEnvironmentVariable("VELMAR_SOURCE_DIR") +
                           QStringLiteral("/UIToolkit/VelmarCommonControls/LangDescription/langdescription.xml");
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), source});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().constData();

    CommonUI::initCommonControls();
    CommonUI::changeCurrentLang(QStringLiteral("en_US"));
    QStringList languages = VelmarUIBase::m_langDescHash.keys();
    languages.sort();
    ASSERT_EQ(languages, (QStringList {"en_US", "ja_JP", "ko_KR", "th_TH", "zh_TW"}));
    const auto& fonts = VelmarUIBase::m_langDescHash.value(QStringLiteral("en_US"))->widgetFonts;
    EXPECT_EQ(fonts.size(), 18);
    for (auto* font : fonts)
        EXPECT_EQ(font->fontFamily, QStringLiteral("Open Sans, sans-serif")) << font->className.toStdString();
    const struct {
        const char* lang;
        const char* face;
    } scripts[] = {{"ja_JP", "Noto Sans CJK JP"}, {"ko_KR", "Noto Sans CJK KR"}, {"th_TH", "Loma"}, {"zh_TW", "Noto Sans CJK TC"}};
    for (const auto& script : scripts) {
        const auto& own = VelmarUIBase::m_langDescHash.value(QLatin1String(script.lang))->widgetFonts;
        EXPECT_EQ(own.size(), 18) << script.lang;
        for (auto* english : fonts) {
            const Velmar::UIToolkit::widgetFontDescription* font = own.value(english->className);
            ASSERT_NE(font, nullptr) << script.lang << " " << english->className.toStdString();
            EXPECT_EQ(font->fontFamily, QStringLiteral("Open Sans, %1, sans-serif").arg(QLatin1String(script.face)));
            EXPECT_EQ(font->fontSize, english->fontSize);
            EXPECT_EQ(font->fontWeight, english->fontWeight);
        }
    }

    struct Row {
        const char* element;
        const char* sub;
        QString expected;
    };
    const QString family = QStringLiteral("Open Sans, sans-serif");
    const Row rows[] = {
        {"VelmarPushButton", "ButtonPrimary", Filled(family, "14px", "400")},
        {"VelmarTooltip", "", Filled(family, "12px", "normal")},
        {"VelmarLabel", "DialogTitle", Filled(family, "22px", "300")},
        {"VelmarLabel", "DialogStatus", Filled(family, "11px", "bold")},
        {"VelmarTitlebarWin", "", Filled(family, "11px", "400")},
        // The four push-button types without a row keep their placeholders.
        {"VelmarPushButton", "ButtonAccept", kPlaceholders},
        {"VelmarPushButton", "ButtonGameDecline", kPlaceholders},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SubstitutedFor(row.element, row.sub), row.expected) << row.element << "_" << row.sub;
}

TEST(StyleEngineDescription, LookupsFallBackToEnglishAndUnknownKeysKeepTheirPlaceholders)
{
    if (!InFreshProcess())
        return;
    UseDescription("two_langs");
    // Nothing is described before the first language switch.
    EXPECT_EQ(SubstitutedFor("VelmarCheckButton", ""), kPlaceholders);

    StyledA a(QStringLiteral("VelmarCheckButton"), QString());
    StyledB b(QStringLiteral("VelmarPushButton"), QStringLiteral("ButtonPrimary"));
    StyledA::cache = QStringLiteral("cached");
    StyledB::cache = QStringLiteral("cached");
    CommonUI::changeCurrentLang(QStringLiteral("de_DE"));
    EXPECT_EQ(VelmarUIBase::m_currentLang, QStringLiteral("de_DE"));
    EXPECT_EQ(VelmarUIBase::m_langDescHash.size(), 2);

    struct Row {
        const char* element;
        const char* sub;
        QString expected;
    };
    const Row rows[] = {
        {"VelmarCheckButton", "", Filled("Tahoma", "15px", "bold")},
        // No German row: the English one, the later of two entries of its key.
        {"VelmarPushButton", "ButtonPrimary", Filled("Open Sans, sans-serif", "14px", "400")},
        {"VelmarCheckButton", "Small", kPlaceholders},
        {"VelmarTooltip", "", kPlaceholders},
        {"VelmarPushButton", "", kPlaceholders},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SubstitutedFor(row.element, row.sub), row.expected) << row.element << "_" << row.sub;

    // An undescribed language falls back to English and still empties every cache.
    StyledA::cache = QStringLiteral("cached");
    StyledB::cache = QStringLiteral("cached");
    CommonUI::changeCurrentLang(QStringLiteral("fr_FR"));
    EXPECT_EQ(VelmarUIBase::m_currentLang, QStringLiteral("en_US"));
    EXPECT_TRUE(StyledA::cache.isEmpty());
    EXPECT_TRUE(StyledB::cache.isEmpty());
    EXPECT_EQ(StyledA::reloads, 2);
    EXPECT_EQ(StyledB::reloads, 2);
    EXPECT_EQ(SubstitutedFor("VelmarCheckButton", ""), Filled("Open Sans, sans-serif", "16px", "300"));
}

TEST(StyleEngineDescription, AMalformedDescriptionChangesNothing)
{
    if (!InFreshProcess())
        return;
    UseDescription("malformed");
    StyledA a(QStringLiteral("VelmarCheckButton"), QString());
    StyledA::cache = QStringLiteral("cached");
    VelmarUIBase::m_currentLang = QStringLiteral("de_DE");
    for (const char* lang : {"en_US", "de_DE"}) {
        CommonUI::changeCurrentLang(QString::fromLatin1(lang));
        EXPECT_TRUE(VelmarUIBase::loadLanguages().isEmpty());
        EXPECT_EQ(VelmarUIBase::m_currentLang, QStringLiteral("de_DE"));
        EXPECT_EQ(StyledA::cache, QStringLiteral("cached"));
        EXPECT_EQ(StyledA::reloads, 0);
        EXPECT_EQ(SubstitutedFor("VelmarCheckButton", ""), kPlaceholders);
    }
}

TEST(StyleEngineElements, TheSheetPathFollowsTheElementAndMissingSheetsAreEmpty)
{
    CommonUI::initCommonControls();
    StyledA base(QStringLiteral("VelmarUIBase"), QStringLiteral("Anything"));
    EXPECT_EQ(base.sheetPath(), QStringLiteral(":/VelmarCommonControls/VelmarUIBase/style.qss"));
    EXPECT_TRUE(QFile::exists(base.sheetPath()));
    EXPECT_EQ(StyledA::load(base.sheetPath(), QStringLiteral("VelmarUIBase"), QString()), QString());
    EXPECT_EQ(StyledA::load(QStringLiteral(":/VelmarCommonControls/VelmarChromeBase/style.qss"),
                            QStringLiteral("VelmarChromeBase"), QString()),
              QString());
}

TEST(StyleEngineElements, InstancesOfAClassShareOneLoadUntilTheNextSwitch)
{
    const QString path = WriteSheet(QStringLiteral("QWidget { color: red; }"));
    StyledA::cache.clear();
    StyledA first(QStringLiteral("VelmarTest"), QString());
    StyledA second(QStringLiteral("VelmarTest"), QString());
    first.useSheet(path);
    second.useSheet(path);
    first.ensurePolished();
    EXPECT_EQ(first.styleSheet(), QStringLiteral("QWidget { color: red; }"));
    ASSERT_TRUE(QFile::remove(path));
    second.ensurePolished();
    EXPECT_EQ(second.styleSheet(), QStringLiteral("QWidget { color: red; }"));

    // After a switch the next LanguageChange reads the file again, which is gone now.
    CommonUI::changeCurrentLang(QStringLiteral("en_US"));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&second, &change);
    EXPECT_EQ(second.styleSheet(), QString());
}

TEST(StyleEngineElements, ADestroyedElementLeavesTheRegistry)
{
    const int before = VelmarUIBase::m_children.size();
    auto first = std::make_unique<StyledA>(QStringLiteral("VelmarTest"), QString());
    StyledB second(QStringLiteral("VelmarTest"), QString());
    ASSERT_EQ(VelmarUIBase::m_children.size(), before + 2);
    first.reset();
    EXPECT_EQ(VelmarUIBase::m_children.size(), before + 1);
    EXPECT_EQ(VelmarUIBase::m_children.last(), static_cast<VelmarUIBase*>(&second));
    // The switch reaches the survivor only (AddressSanitizer would see a touch of the other).
    const int reloadsA = StyledA::reloads;
    const int reloadsB = StyledB::reloads;
    CommonUI::changeCurrentLang(QStringLiteral("en_US"));
    EXPECT_EQ(StyledA::reloads, reloadsA);
    EXPECT_EQ(StyledB::reloads, reloadsB + 1);
}

TEST(StyleEngineElements, TheSheetBackgroundIsPaintedOnAPlainWidget)
{
    StyledB::cache.clear();
    StyledB widget(QStringLiteral("VelmarTest"), QString());
    widget.useSheet(WriteSheet(QStringLiteral("background-color: rgb(0, 0, 255);")));
    widget.resize(12, 12);
    const QImage image = widget.grab().toImage();
    EXPECT_EQ(image.pixelColor(6, 6), QColor(0, 0, 255));
}

TEST(StyleEngineFonts, TheShippedFontsAreRegisteredOnce)
{
    CommonUI::initCommonControls();
    CommonUI::initCommonControls();
    CommonUI::initFonts();
    EXPECT_TRUE(QFontDatabase().families().contains(QStringLiteral("Open Sans")));
    // A second registration added nothing: one removal takes the tree away.
    RemoveToolkitTree();
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/VelmarCommonControls/Fonts/OpenSans-Regular.ttf")));
    CommonUI::initCommonControls();
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/VelmarCommonControls/Fonts/OpenSans-Regular.ttf")));
}

// ---- drawing helpers ----

// Six one-pixel columns of distinct colours.
QPixmap Columns()
{
    QImage image(6, 2, QImage::Format_ARGB32);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 2; ++y)
            image.setPixelColor(x, y, QColor(40 * (x + 1), 0, 0));
    return QPixmap::fromImage(image);
}

QColor Column(int x) { return QColor(40 * (x + 1), 0, 0); }

TEST(CommonUIUtils, DrawImageSlicesOnlyAcrossAndClipsANarrowTarget)
{
    QPixmap pixmap = Columns();
    struct Case {
        const char* name;
        QRect target;
        QMargins slices;
        // Expected colour of each column of the first row of a 10-pixel image; invalid = untouched.
        std::vector<QColor> row;
    };
    const QColor none;
    const Case cases[] = {
        {"whole pixmap stretched", QRect(0, 0, 6, 2), QMargins(0, 0, 0, 0),
         {Column(0), Column(1), Column(2), Column(3), Column(4), Column(5), none, none, none, none}},
        {"top margin draws nothing", QRect(0, 0, 10, 2), QMargins(2, 1, 2, 0), std::vector<QColor>(10, none)},
        {"bottom margin draws nothing", QRect(0, 0, 10, 2), QMargins(2, 0, 2, 1), std::vector<QColor>(10, none)},
        {"three slices", QRect(1, 0, 8, 2), QMargins(2, 0, 2, 0),
         {none, Column(0), Column(1), Column(2), Column(2), Column(3), Column(3), Column(4), Column(5), none}},
        {"narrow target clipped", QRect(1, 0, 2, 2), QMargins(3, 0, 2, 0),
         {none, Column(0), Column(1), none, none, none, none, none, none, none}},
    };
    for (const Case& c : cases) {
        QImage image(10, 2, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setClipRect(QRect(0, 0, 10, 1));
            Utils::DrawImageSlices(painter, pixmap, c.target, c.slices);
            // The call's own clip is gone again.
            EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 10, 1)) << c.name;
        }
        for (int x = 0; x < 10; ++x) {
            const QColor pixel = image.pixelColor(x, 0);
            if (c.row[x].isValid())
                EXPECT_EQ(pixel, c.row[x]) << c.name << " x=" << x;
            else
                EXPECT_EQ(pixel.alpha(), 0) << c.name << " x=" << x;
        }
    }
}

TEST(CommonUIUtils, DrawRoundCornerRoundsTheTopOnlyWhenAsked)
{
    for (const bool squareTop : {false, true}) {
        QWidget widget;
        widget.resize(20, 20);
        EXPECT_TRUE(Utils::DrawRoundCorner(&widget, 5, squareTop));
        const QRegion mask = widget.mask();
        EXPECT_TRUE(mask.contains(QPoint(10, 10)));
        EXPECT_TRUE(mask.contains(QPoint(5, 0)));
        EXPECT_TRUE(mask.contains(QPoint(0, 5)));
        EXPECT_FALSE(mask.contains(QPoint(0, 19))) << squareTop;
        EXPECT_FALSE(mask.contains(QPoint(19, 19))) << squareTop;
        EXPECT_EQ(mask.contains(QPoint(0, 0)), squareTop);
        EXPECT_EQ(mask.contains(QPoint(19, 0)), squareTop);
    }
}

} // namespace
