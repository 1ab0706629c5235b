#pragma once

#include "UIToolkit/VelmarMsgBox.h"

#include <QPoint>
#include <QString>

namespace Velmar {
namespace UIToolkit {

// The frameless product-styled window. Only its modal alert is part of this build, and it shows
// nothing yet: it logs its title and text.
class VelmarWindow {
public:
    static void alert(VelmarMsgBox::IconType icon, const QString& title, const QString& text,
                      const QString& buttonText, const QString& titleBarText, const QPoint& pos);
};

} // namespace UIToolkit
} // namespace Velmar
