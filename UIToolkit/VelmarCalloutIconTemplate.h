#pragma once
// A callout's ready-made content: an icon, a title and a close button above an optional content
// area.

#include "UIToolkit/VelmarUIBase.h"

#include <QList>
#include <QWidget>

namespace Velmar {
namespace UIToolkit {

class VelmarCalloutIconTemplateContentLine;
struct VelmarCalloutIconTemplateForm;

class VelmarCalloutIconTemplate : public QWidget, public VelmarUIBase {
    Q_OBJECT

public:
    VelmarCalloutIconTemplate();
    ~VelmarCalloutIconTemplate() override;

    void setTitle(const QString& title);
    // Replaces the content; null leaves the template without one.
    void setContent(QWidget* content);
    // The lines, in order, in one new content widget.
    void setContent(const QList<VelmarCalloutIconTemplateContentLine*>& lines);
    void removeContent();
    QWidget* content() const { return mContent; }

signals:
    void closeClicked();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString mPrivateStyleSheet;

    VelmarCalloutIconTemplateForm* mUi = nullptr;
    QWidget* mContent = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
