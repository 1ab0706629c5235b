#include "UIToolkit/VelmarSpinner.h"

#include <QUrl>

namespace Velmar {
namespace UIToolkit {

VelmarSpinner::VelmarSpinner(QWidget* parent)
    : VelmarWebEngineView(parent)
{
    setPage(new QWebEnginePage(this));
}

void VelmarSpinner::startSpinner()
{
    // Shown first: a page that starts loading in a hidden view is not drawn when the view shows.
    show();
    load(QUrl(QStringLiteral("qrc:/VelmarCommonControls/VelmarSpinner/spinner.html")));
}

void VelmarSpinner::stopSpinner() { hide(); }

} // namespace UIToolkit
} // namespace Velmar
