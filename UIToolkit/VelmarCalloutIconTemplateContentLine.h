#pragma once
// One line of a callout icon template's content: an icon beside a wrapped text.

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace Velmar {
namespace UIToolkit {

class VelmarLabel;

class VelmarCalloutIconTemplateContentLine : public QWidget {
    Q_OBJECT

public:
    // An empty icon path hides the icon.
    VelmarCalloutIconTemplateContentLine(const QString& iconPath, const QString& text);

private:
    QHBoxLayout* mLayout = nullptr;
    QLabel* mLineIcon = nullptr;
    VelmarLabel* mLineText = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
