#include "UIToolkit/WebViewDropdownHandler.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWidget>

namespace Velmar {
namespace UIToolkit {

WebViewDropdownHandler::WebViewDropdownHandler()
    : QObject(nullptr)
{
}

void WebViewDropdownHandler::init(QWebEnginePage*) {}

void WebViewDropdownHandler::shutdown(QWebEnginePage* page)
{
    if (page)
        disconnect(page, nullptr, this, nullptr);
}

void WebViewDropdownHandler::onRWHVQtDelegateWidgetCreated(QWidget* popup) { mPopup = popup; }

bool WebViewDropdownHandler::handleMouseButtonPress()
{
    if (!mPopup)
        return false;
    QWidget* popup = mPopup;
    const QPoint outside(popup->width(), popup->height());
    mPopup = nullptr;
    QMouseEvent press(QEvent::MouseButtonPress, outside, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(popup, &press);
    return true;
}

} // namespace UIToolkit
} // namespace Velmar
