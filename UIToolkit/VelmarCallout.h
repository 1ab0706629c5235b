#pragma once
// A speech-bubble panel inside the window of the widget it points at (its bound widget): below
// the widget, or above it when there is no room below, with its carrot moved to an end of the
// bubble when the bubble would leave the window. It follows the window's size and hides when the
// bound widget is clicked.

#include "UIToolkit/VelmarUIBase.h"

#include <QDialog>
#include <QList>
#include <QPointer>

namespace Velmar {
namespace UIToolkit {

class VelmarCalloutIconTemplateContentLine;
struct VelmarCalloutForm;

class VelmarCallout : public QDialog, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(CalloutTemplate calloutTemplate READ calloutTemplate WRITE setCalloutTemplate)
    Q_PROPERTY(QString bindWidget READ bindWidgetName WRITE setBindWidget)

public:
    enum CalloutTemplate { Callout_Plain = 1, Callout_BlueBorder = 2, Callout_Grey = 3 };
    Q_ENUM(CalloutTemplate)

    explicit VelmarCallout(const CalloutTemplate& calloutTemplate);
    VelmarCallout(const QString& bindWidgetName, const CalloutTemplate& calloutTemplate);
    VelmarCallout(QWidget* bindWidget, const CalloutTemplate& calloutTemplate);
    ~VelmarCallout() override;

    void setCalloutTemplate(const CalloutTemplate& calloutTemplate);
    CalloutTemplate calloutTemplate() const { return mTemplate; }
    void setBindWidget(QWidget* widget);
    // Binds the first descendant of the application's windows with this object name; none found
    // leaves the callout unbound.
    void setBindWidget(const QString& objectName);
    QString bindWidgetName() const;
    QWidget* bindWidget() const { return mBindWidget; }
    void positionToBinded();

    // Null is ignored; a previous content is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return mContent; }
    void removeContent();
    // Gives the content back to the caller, without parent.
    QWidget* takeContent();

    static QString formatTitleForBlue(const QString& title, const QString& suffix);
    static VelmarCallout* calloutIconTemplate(const QString& bindWidgetName, const QString& title,
                                              const QString& suffix, QWidget* content);
    static VelmarCallout* calloutIconTemplate(QWidget* bindWidget, const QString& title, const QString& suffix,
                                              QWidget* content);
    static VelmarCallout* calloutIconTemplate(const QString& bindWidgetName, const QString& title,
                                              const QString& suffix,
                                              const QList<VelmarCalloutIconTemplateContentLine*>& content);
    static VelmarCallout* calloutIconTemplate(QWidget* bindWidget, const QString& title, const QString& suffix,
                                              const QList<VelmarCalloutIconTemplateContentLine*>& content);
    static VelmarCallout* infoTipTemplate(QWidget* bindWidget, const QString& text);
    static VelmarCallout* infoTipTemplate(QWidget* bindWidget, QWidget* content);

signals:
    void dyingFromParent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    void construct(const CalloutTemplate& calloutTemplate);
    void unwatch();
    // Where the bubble goes and which way its carrot points.
    struct Placement {
        QPoint position;
        QString direction;
        QString level;
        bool leftFixed;
        bool rightFixed;
    };
    Placement placementFor(QWidget* bound, QWidget* window) const;
    void applyPlacement(const Placement& placement);

    static QString mPrivateStyleSheet;

    // The bound widget belongs to the caller and may die first.
    QPointer<QWidget> mBindWidget;
    QPointer<QWidget> mBindWindow;
    QWidget* mContent = nullptr;
    VelmarCalloutForm* mUi = nullptr;
    CalloutTemplate mTemplate = Callout_Plain;
};

} // namespace UIToolkit
} // namespace Velmar
