#pragma once
// The styling mixin of the toolkit. Every styled widget inherits it beside its Qt widget class: it
// names the element, reads and caches the element's style sheet from the toolkit's resource tree,
// fills the sheet's font placeholders for the current language and keeps the list of live elements
// that a language switch restyles. GUI thread only: the static data is not locked.

#include <QHash>
#include <QList>
#include <QString>

class QEvent;
class QPaintEvent;
class QWidget;

namespace Velmar {
namespace UIToolkit {

// The fonts of one widget key in one language, verbatim from the description (units included).
struct widgetFontDescription {
    QString className;
    QString fontFamily;
    QString fontWeight;
    QString fontSize;
};

// One language of the description, its fonts keyed by widget key ("Element" or "Element_Sub").
struct langDescription {
    QString langName;
    QHash<QString, widgetFontDescription*> widgetFonts;
};

class VelmarUIBase {
public:
    VelmarUIBase();
    VelmarUIBase(const VelmarUIBase& other);
    VelmarUIBase& operator=(const VelmarUIBase& other);
    // Does not unregister: each styled class's destructor calls removeElementFromChildList.
    virtual ~VelmarUIBase();

    // The language description of the resource tree, parsed once per process; empty when it
    // cannot be read or parsed.
    static QHash<QString, langDescription*> loadLanguages();
    // Makes `lang` (or the default language when `lang` is not described) the current language
    // and empties the sheet cache of every live element; changes nothing when neither is described.
    static void changeCurrentLang(QString lang);
    // Registers the toolkit's fonts; a font that cannot be registered is skipped.
    static void initFonts();

    // The language description in use, keyed by language code.
    static QHash<QString, langDescription*> m_langDescHash;
    // The default language and the fallback of every font lookup ("en_US").
    static QString m_defaultLang;
    // The language whose fonts are used now.
    static QString m_currentLang;
    // Every styled element that exists now, in order of construction.
    static QList<VelmarUIBase*> m_children;

protected:
    // Stores both names; the sheet path becomes ":/VelmarCommonControls/<elementName>/style.qss".
    void setVelmarElementName(const QString& elementName, const QString& subElementName);
    // Removes every occurrence of `element` from m_children.
    void removeElementFromChildList(VelmarUIBase* element);

    // The sheet at `path` (empty when it cannot be read) with its font placeholders filled.
    static QString loadPrivateStyleSheet(const QString& path, const QString& elementName,
                                         const QString& subElementName);
    // Replaces the font placeholders of `sheet` with the fonts of the element's widget key in the
    // current language, else in the default language; leaves the sheet unchanged without either.
    static void loadLangIntoStyleSheet(QString& sheet, const QString& elementName, const QString& subElementName);

    // Paints the style-sheet background (PE_Widget) of the element's widget.
    virtual void paintEvent(QPaintEvent* event);
    // Re-applies the element's sheet on Polish and LanguageChange; returns false.
    virtual bool event(QEvent* event);
    virtual QWidget* getSelf() = 0;
    // The element's finished sheet, loaded into its class-wide cache when that is empty.
    virtual QString& getElementStyleSheet() = 0;
    virtual QString& getCurrentLang();
    // Forgets the cached sheet.
    virtual void prepForStyleReload() = 0;

    QString mStyleSheetPath;
    QString mElementName;
    QString mSubElementName;
};

} // namespace UIToolkit
} // namespace Velmar
