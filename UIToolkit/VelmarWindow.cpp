#include "UIToolkit/VelmarWindow.h"

#include "services/log/Logger.h"

namespace Velmar {
namespace UIToolkit {

void VelmarWindow::alert(VelmarMsgBox::IconType, const QString& title, const QString& text, const QString&,
                         const QString&, const QPoint&)
{
    LOG_ERROR << "VelmarWindow::alert is not available in this build; not shown: " << title << ": " << text;
}

} // namespace UIToolkit
} // namespace Velmar
