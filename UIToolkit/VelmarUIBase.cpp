#include "UIToolkit/VelmarUIBase.h"

#include <QDomDocument>
#include <QDomElement>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextStream>
#include <QWidget>

namespace Velmar {
namespace UIToolkit {

// Made before main runs, in this order: the current language starts as a copy of the default.
QHash<QString, langDescription*> VelmarUIBase::m_langDescHash;
QString VelmarUIBase::m_defaultLang = QStringLiteral("en_US");
QString VelmarUIBase::m_currentLang = VelmarUIBase::m_defaultLang;
QList<VelmarUIBase*> VelmarUIBase::m_children;

namespace {

const char kLangDescriptionPath[] = ":/VelmarCommonControls/LangDescription/langdescription.xml";
// Fonts of the operating system on the machines the toolkit was made for. On this platform they
// are not part of the system, and a relative "C:/..." path would be looked up below whatever
// folder the process runs in, so they are not registered.
const char kSystemFontPrefix[] = "C:/Windows/Fonts/";

const char* const kFontFiles[] = {
    "C:/Windows/Fonts/tahoma.ttf",
    "C:/Windows/Fonts/msjh.ttc",
    "C:/Windows/Fonts/msjh.ttf",
    "C:/Windows/Fonts/malgun.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-Bold.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-BoldItalic.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-ExtraBold.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-ExtraBoldItalic.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-Italic.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-Light.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-LightItalic.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-Regular.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-Semibold.ttf",
    ":/VelmarCommonControls/Fonts/OpenSans-SemiboldItalic.ttf",
    ":/VelmarCommonControls/Fonts/DFG-HeiSeiGothic-W5.ttf",
    ":/VelmarCommonControls/Fonts/Kdnrm.ttf",
};

widgetFontDescription* ParseWidget(const QDomElement& widget)
{
    auto* font = new widgetFontDescription;
    font->className = widget.attribute(QStringLiteral("class"));
    font->fontFamily = widget.attribute(QStringLiteral("font-family"));
    font->fontWeight = widget.attribute(QStringLiteral("font-weight"));
    font->fontSize = widget.attribute(QStringLiteral("font-size"));
    return font;
}

langDescription* ParseLang(const QDomElement& lang)
{
    auto* description = new langDescription;
    description->langName = lang.attribute(QStringLiteral("name"));
    for (QDomElement widget = lang.firstChildElement(); !widget.isNull(); widget = widget.nextSiblingElement()) {
        if (widget.tagName() != QLatin1String("widget"))
            continue;
        widgetFontDescription* font = ParseWidget(widget);
        // A later entry of the same key wins; nothing else refers to the one it replaces.
        delete description->widgetFonts.value(font->className);
        description->widgetFonts.insert(font->className, font);
    }
    return description;
}

void ParseDescription(QHash<QString, langDescription*>& hash)
{
    QFile file(QString::fromLatin1(kLangDescriptionPath));
    QDomDocument document;
    if (!document.setContent(&file))
        return;
    const QDomElement root = document.documentElement();
    for (QDomElement lang = root.firstChildElement(); !lang.isNull(); lang = lang.nextSiblingElement()) {
        if (lang.tagName() != QLatin1String("lang"))
            continue;
        langDescription* description = ParseLang(lang);
        if (langDescription* earlier = hash.value(description->langName)) {
            qDeleteAll(earlier->widgetFonts);
            delete earlier;
        }
        hash.insert(description->langName, description);
    }
}

const widgetFontDescription* FontOf(const QString& lang, const QString& key)
{
    const langDescription* description = VelmarUIBase::m_langDescHash.value(lang);
    return description ? description->widgetFonts.value(key) : nullptr;
}

} // namespace

VelmarUIBase::VelmarUIBase() = default;

VelmarUIBase::VelmarUIBase(const VelmarUIBase& other) = default;

VelmarUIBase& VelmarUIBase::operator=(const VelmarUIBase& other) = default;

VelmarUIBase::~VelmarUIBase() = default;

void VelmarUIBase::setVelmarElementName(const QString& elementName, const QString& subElementName)
{
    mElementName = elementName;
    mSubElementName = subElementName;
    mStyleSheetPath = QStringLiteral(":/VelmarCommonControls/%1/style.qss").arg(elementName);
}

void VelmarUIBase::removeElementFromChildList(VelmarUIBase* element) { m_children.removeAll(element); }

QString VelmarUIBase::loadPrivateStyleSheet(const QString& path, const QString& elementName,
                                            const QString& subElementName)
{
    QString sheet;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QTextStream stream(&file);
        sheet = stream.readAll();
        file.close();
    }
    loadLangIntoStyleSheet(sheet, elementName, subElementName);
    return sheet;
}

void VelmarUIBase::loadLangIntoStyleSheet(QString& sheet, const QString& elementName, const QString& subElementName)
{
    const QString key = subElementName.isEmpty() ? elementName
                                                 : QStringLiteral("%1_%2").arg(elementName, subElementName);
    const widgetFontDescription* font = FontOf(m_currentLang, key);
    if (!font)
        font = FontOf(m_defaultLang, key);
    if (!font)
        return;
    sheet.replace(QLatin1String("__FONT_FAMILY__"), font->fontFamily);
    sheet.replace(QLatin1String("__FONT_SIZE__"), font->fontSize);
    sheet.replace(QLatin1String("__FONT_WEIGHT__"), font->fontWeight);
}

QHash<QString, langDescription*> VelmarUIBase::loadLanguages()
{
    // The descriptions live until the process ends.
    static QHash<QString, langDescription*> languages;
    if (languages.isEmpty())
        ParseDescription(languages);
    return languages;
}

void VelmarUIBase::changeCurrentLang(QString lang)
{
    m_langDescHash = loadLanguages();
    if (!m_langDescHash.contains(lang))
        lang = m_defaultLang;
    if (!m_langDescHash.contains(lang))
        return;
    m_currentLang = lang;
    // Each element picks up its new sheet on its next Polish or LanguageChange.
    for (VelmarUIBase* child : qAsConst(m_children)) {
        if (child)
            child->prepForStyleReload();
    }
}

void VelmarUIBase::initFonts()
{
    for (const char* path : kFontFiles) {
        if (qstrncmp(path, kSystemFontPrefix, sizeof kSystemFontPrefix - 1) == 0)
            continue;
        QFontDatabase::addApplicationFont(QString::fromLatin1(path));
    }
}

void VelmarUIBase::paintEvent(QPaintEvent*)
{
    QWidget* self = getSelf();
    if (!self)
        return;
    QStyleOption option;
    option.initFrom(self);
    QPainter painter(self);
    self->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, self);
}

bool VelmarUIBase::event(QEvent* event)
{
    if (event && (event->type() == QEvent::Polish || event->type() == QEvent::LanguageChange)) {
        if (QWidget* self = getSelf())
            self->setStyleSheet(getElementStyleSheet());
    }
    return false;
}

QString& VelmarUIBase::getCurrentLang() { return m_currentLang; }

} // namespace UIToolkit
} // namespace Velmar
